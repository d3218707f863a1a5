// Placeholder: being written.
#include "init.h"
#include <cstdlib>

engine_options opt;
void defaults() { std::abort(); }
void initialize() { std::abort(); }
void cleanup() { std::abort(); }
int parse_line(const char *, std::string &, std::string &) { std::abort(); }
int setval(const char *, const char *) { std::abort(); }
void run_vornrc(const char *) { std::abort(); }
opt_string vornrc_file_name() { std::abort(); }
opt_string home_dir() { std::abort(); }
long myatoi(const char *) { std::abort(); }
int check_user_specified_header(const char *) { std::abort(); }
