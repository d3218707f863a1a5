// Placeholder: being written.
#include "netrc.h"
#include <cstdlib>

void search_netrc(const char *, opt_string *, opt_string *, int) { std::abort(); }
std::vector<netrc_entry> parse_netrc(const char *) { std::abort(); }
void free_netrc() { std::abort(); }
