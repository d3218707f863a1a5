// URLs: parsing and rebuilding, and link lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vorn.h"

// One parsed URL. With a proxy, the outer record describes the proxy server and `proxy`
// holds the record of the requested URL.
struct parsed_url {
  std::string url;            // canonical text, password shown
  int proto = URLBADPROTO;    // URLHTTP, URLFTP or URLBADPROTO
  std::string host;
  unsigned short port = 0;
  char ftp_type = 0;
  std::string path;           // request path, percent-encoded
  std::string dir;            // decoded, simplified, no trailing "/"
  std::string file;           // decoded last component
  opt_string user;
  opt_string passwd;
  std::unique_ptr<parsed_url> proxy;
  opt_string referer;
  opt_string local;           // local file name chosen by the protocol loops
};

std::unique_ptr<parsed_url> newurl();
// Releases every owned field (and the proxy record); u must not be null.
void freeurl(parsed_url *u);
// Fills a fresh record from text. URLOK or a parse error code.
retr_code parseurl(const char *url, parsed_url *u, int strict);
// Canonical text; nullopt unless proto is URLHTTP or URLFTP. hide replaces password characters by "x".
opt_string str_url(const parsed_url *u, int hide);
int url_equal(const char *u1, const char *u2);
// The URL text as given, with the characters of a password replaced by "x", for messages:
// a log never carries a credential, also for a URL that does not parse.
std::string hide_password(const char *url);
retr_code urlproto(const char *url);
int has_proto(const char *url);
int skip_url(const char *url);
int skip_proto(const char *url);
int skip_uname(const char *url);
retr_code parse_uname(const char *url, opt_string *user, opt_string *passwd);
void parse_dir(const char *path, std::string *dir, std::string *file);
// Cuts a trailing ";type=X" from path and returns X, or 0.
char process_ftp_type(std::string &path);
std::string encode_string(const char *s);
// The same for a counted text, which may hold a NUL (a decoded "%00").
std::string encode_string(const std::string &s);
// s with every byte for which needs_encoding is true written as "%" and two upper-case hex digits.
std::string percent_encode(const std::string &s, bool (*needs_encoding)(unsigned char));
void decode_string(std::string &s);
int contains_unsafe(const char *s);
// Proxy text for a protocol (setting, else environment), or nullopt.
opt_string getproxy(int proto);

// One link found in a file or document.
enum { LINK_RELATIVE_DIR = 1, LINK_RELATIVE = 2, LINK_CONVERT = 4, LINK_NO_LOCAL = 8 };
struct urlpos {
  std::string url;
  opt_string local_name;
  int flags = 0;
  long pos = 0;
  long size = 0;
};
using urlpos_list = std::vector<urlpos>;

// URLs found anywhere in a plain text file (null or "-": standard input), in order.
urlpos_list get_urls_file(const char *file);
// Absolute URLs of an HTML document's links, in document order.
urlpos_list get_urls_html(const char *file, const char *this_url, int silent);
// The link joined to the base.
std::string construct(const char *url, const char *sub, int subsize, int no_proto);
// Puts a new record in front of the list.
void add_url(urlpos_list &l, const char *url, const char *file);
