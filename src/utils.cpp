// Placeholder: being written.
#include "utils.h"
#include <cstdlib>

void *xmalloc(size_t) { std::abort(); }
void *xrealloc(void *, size_t) { std::abort(); }
char *xstrdup(const char *) { std::abort(); }
void install_new_handler() {}
std::string strdupdelim(const char *, const char *) { std::abort(); }
string_list sepstring(const char *) { std::abort(); }
string_list merge_vecs(string_list, string_list) { std::abort(); }
void add_slist(slist &, const std::string &, int) { std::abort(); }
int in_slist(const slist &, const std::string &) { std::abort(); }
int frontcmp(const char *, const char *) { std::abort(); }
opt_string suffix(const char *) { std::abort(); }
const char *legible(long) { std::abort(); }
int numdigit(long) { std::abort(); }
void long_to_string(char *, long) { std::abort(); }
const char *time_str(time_t *) { std::abort(); }
const char *uerrmsg(int) { std::abort(); }
const char *pwd_cuserid(char *) { std::abort(); }
void path_simplify(std::string &) { std::abort(); }
std::string unique_name(const std::string &) { std::abort(); }
int make_directory(const std::string &) { std::abort(); }
int file_exists_p(const char *) { std::abort(); }
int file_non_directory_p(const char *) { std::abort(); }
void touch(const char *, time_t) { std::abort(); }
int remove_link(const char *) { std::abort(); }
opt_string read_whole_line(FILE *) { std::abort(); }
std::string load_file(FILE *) { std::abort(); }
void fork_to_background() { std::abort(); }
