// Placeholder: being written.
#include "host.h"
#include <cstdlib>

int store_hostaddress(unsigned char *, const char *) { std::abort(); }
std::string realhost(const char *) { std::abort(); }
int same_host(const char *, const char *) { std::abort(); }
int accept_domain(const parsed_url *) { std::abort(); }
int sufmatch(const std::vector<std::string> &, const char *) { std::abort(); }
const char *ftp_getaddress() { std::abort(); }
const char *herrmsg(int) { std::abort(); }
struct hostent *ngethostbyname(const char *) { std::abort(); }
void clean_hosts() { std::abort(); }
