// Placeholder: being written.
#include "http.h"
#include <cstdlib>

int http_process_type(const char *, void *) { std::abort(); }
int http_process_none(const char *, void *) { std::abort(); }
int http_process_range(const char *, void *) { std::abort(); }
int parse_http_status_line(const char *, const char **) { std::abort(); }
retr_code gethttp(parsed_url *, http_result *, int *) { std::abort(); }
retr_code http_loop(parsed_url *, opt_string *, int *) { std::abort(); }
time_t http_atotm(const char *) { std::abort(); }
int known_authentication_scheme_p(const char *) { std::abort(); }
opt_string create_authorization_line(const char *, const char *, const char *, const char *, const char *) { std::abort(); }
std::string basic_authentication_encode(const char *, const char *, const char *) { std::abort(); }
opt_string digest_authentication_encode(const char *, const char *, const char *, const char *, const char *) { std::abort(); }
int extract_header_attr(const char *, const char *, opt_string *) { std::abort(); }
