// Placeholder: being written.
#include "headers.h"
#include <cstdlib>

int header_get(rbuf *, std::string *, int) { std::abort(); }
int header_process(const char *, const char *, header_parser, void *) { std::abort(); }
int skip_lws(const char *) { std::abort(); }
int header_extract_number(const char *, void *) { std::abort(); }
int header_strdup(const char *, void *) { std::abort(); }
