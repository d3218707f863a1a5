// The vorn command-line program.
#include "text_main.h"

int main(int argc, char **argv) { return text_main(argc, argv); }
