// Placeholder: being written.
#include "text_main.h"
#include "vorn.h"
#include <cstdlib>

std::string exec_name = "vorn";
const char *const version_string = "1.5.2";
int text_main(int, char **) { std::abort(); }
void redirect_output_signal(int) { std::abort(); }
