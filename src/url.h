// URLs: parsing and rebuilding, link lists, and link conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn.h"

// One parsed URL. With a proxy, the outer record describes the proxy server and `proxy`
// holds the record of the requested URL.
struct parsed_url {
  std::string url;            // canonical text, password shown
  int proto = URLBADPROTO;    // URLHTTP, URLFTP or URLBADPROTO
  bool tls = false;           // "https://": HTTP inside TLS, to port 443 by default
  std::string host;           // an IPv6 literal without its brackets ("::1")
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
[[nodiscard]] retr_code parseurl(const char *url, parsed_url *u, int strict);
// Canonical text; nullopt unless proto is URLHTTP or URLFTP. hide replaces password characters by "x".
opt_string str_url(const parsed_url *u, int hide);
int url_equal(const char *u1, const char *u2);
// The URL text as given, with the characters of a password replaced by "x", for messages:
// a log never carries a credential, also for a URL that does not parse.
std::string hide_password(const char *url);
// The URL text without its user name and password (and their "@"), for a Referer header.
std::string without_userinfo(const char *url);
[[nodiscard]] retr_code urlproto(const char *url);
int has_proto(const char *url);
int skip_url(const char *url);
int skip_proto(const char *url);
int skip_uname(const char *url);
[[nodiscard]] retr_code parse_uname(const char *url, opt_string *user, opt_string *passwd);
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
// Proxy text for a protocol (setting, else environment), or nullopt. tls asks for the proxy
// of https URLs (httpsproxy, else "https_proxy").
opt_string getproxy(int proto, bool tls = false);
// The port of a scheme when a URL names none: 80 for http, 443 for https, 21 for ftp; 0
// for anything else.
unsigned short default_port(int proto, bool tls);
// 1 when host is an IPv6 address, which URLs and Host lines write inside brackets.
int ipv6_literal_p(const std::string &host);
// host as it stands in a URL or a Host line: an IPv6 address in brackets, else host.
std::string bracketed_host(const std::string &host);

// One link found in a file or document.
enum { LINK_RELATIVE_DIR = 1, LINK_RELATIVE = 2, LINK_CONVERT = 4, LINK_NO_LOCAL = 8 };
struct urlpos {
  std::string url;
  opt_string local_name;
  int flags = 0;
  long pos = 0;
  long size = 0;
  // The link's bytes as they stood in the document at pos (links from HTML documents
  // only): conversion replaces a link only where these bytes still stand.
  std::string raw;
};
using urlpos_list = std::vector<urlpos>;

// What a document is read in: a piece of this size is all of it the scan holds at a time.
constexpr size_t SCAN_PIECE = 256 * 1024;
// The one buffer pieces of documents are read into, for their links and when they are
// rewritten (the two never at once): made once, so reading a page costs no allocation.
char *scan_piece();

// Reads a link source whole (null or "-": standard input); false after "%s: %s\n" when it
// cannot be opened.
bool load_link_source(const char *file, std::string *text);
// URLs found anywhere in a plain text file (null or "-": standard input), in order. With
// loaded, *loaded tells whether the file could be read at all (an empty list does not).
urlpos_list get_urls_file(const char *file, bool *loaded = nullptr);

// The most links kept from one HTML document, and the most bytes of their texts (the
// URLs and the bytes they stood for): a page of ten million links would otherwise keep
// gigabytes of them, and no page that is browsed has a hundred thousand. Past either, the
// rest of the page is not read for links, with "NAME: only the first 100,000 links of the
// page are kept (or 33,554,432 bytes of them); the rest are left out.\n" at UNLESS_QUIET
// unless silent.
enum : long { MAX_PAGE_LINKS = 100000, MAX_PAGE_LINK_BYTES = 32L << 20 };

// Absolute URLs of an HTML document's links (file null or "-": standard input), in document
// order, each with its position, length and bytes in the document and its LINK_RELATIVE*
// flags. Relative links are joined to the document's BASE, else this_url, else the base
// setting; a link without any base is left out with "Error (%s): Link %s without a base
// provided.\n" unless silent or quiet. A file that cannot be opened gives "%s: %s\n" and an
// empty list, and false in *loaded when that is given. The document is read in pieces of a
// fixed size, never whole, and *digest (when given) receives a digest of the bytes read.
urlpos_list get_urls_html(const char *file, const char *this_url, int silent,
                          bool *loaded = nullptr, uint64_t *digest = nullptr);
// The same for length bytes (-1: up to the end) of the open descriptor fd from offset on
// (-1: read as it comes, a pipe); name stands for the document in messages. false when a
// read fails or the document ends short of length (the links found before are in *links).
bool get_urls_html_fd(const char *name, int fd, long offset, long length, const char *this_url,
                      int silent, urlpos_list *links, uint64_t *digest = nullptr);
// The same for a document of n bytes already in memory.
urlpos_list get_urls_html_text(const char *name, const char *buf, long n, const char *this_url,
                               int silent);
// The link joined to the base.
std::string construct(const char *url, const char *sub, int subsize, int no_proto);
// Puts a new record in front of the list.
void add_url(urlpos_list &l, const char *url, const char *file);

