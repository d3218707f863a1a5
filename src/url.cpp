// Placeholder: being written.
#include "url.h"
#include <cstdlib>

std::unique_ptr<parsed_url> newurl() { std::abort(); }
void freeurl(parsed_url *) { std::abort(); }
retr_code parseurl(const char *, parsed_url *, int) { std::abort(); }
opt_string str_url(const parsed_url *, int) { std::abort(); }
int url_equal(const char *, const char *) { std::abort(); }
retr_code urlproto(const char *) { std::abort(); }
int has_proto(const char *) { std::abort(); }
int skip_url(const char *) { std::abort(); }
int skip_proto(const char *) { std::abort(); }
int skip_uname(const char *) { std::abort(); }
retr_code parse_uname(const char *, opt_string *, opt_string *) { std::abort(); }
void parse_dir(const char *, std::string *, std::string *) { std::abort(); }
char process_ftp_type(std::string &) { std::abort(); }
std::string encode_string(const char *) { std::abort(); }
void decode_string(std::string &) { std::abort(); }
int contains_unsafe(const char *) { std::abort(); }
void opt_url(parsed_url *) { std::abort(); }
opt_string getproxy(int) { std::abort(); }
int no_proxy_match(const char *, const string_list &) { std::abort(); }
std::string url_filename(const parsed_url *) { std::abort(); }
std::string mkstruct(const parsed_url *) { std::abort(); }
int mkalldirs(const std::string &) { std::abort(); }
void rotate_backups(const char *) { std::abort(); }
urlpos_list get_urls_file(const char *) { std::abort(); }
urlpos_list get_urls_html(const char *, const char *, int) { std::abort(); }
std::string construct(const char *, const char *, int, int) { std::abort(); }
void add_url(urlpos_list &, const char *, const char *) { std::abort(); }
