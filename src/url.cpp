// URLs: parsing and rebuilding, link lists of text and HTML files, and link conversion.
#include "url.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "html.h"
#include "init.h"
#include "log.h"
#include "utils.h"

namespace {

// Arguments of debug messages can cost a copy (the masked URL text); build them only
// when someone reads them.
#define URL_DEBUG(...)              \
  do {                              \
    if (opt.debug)                  \
      debug_logprintf(__VA_ARGS__); \
  } while (0)

struct proto_entry {
  const char *prefix;
  retr_code code;
  unsigned short port;
  bool tls;
};

// https is HTTP over TLS: it shares HTTP's protocol code, so every rule about HTTP links
// (robots, hosts, parents, conversion) holds for it, and only the connection differs.
const proto_entry sup_protos[] = {
    {"http://", URLHTTP, 80, false},
    {"https://", URLHTTP, 443, true},
    {"ftp://", URLFTP, 21, false},
};

const char *const protostrings[] = {
    "cid:",     "clsid:",  "file:",  "finger:", "ftp:",    "gopher:", "hdl:",    "http:",
    "https:",   "ilu:",    "ior:",   "irc:",    "java:",   "javascript:", "lifn:", "mailto:",
    "mid:",     "news:",   "nntp:",  "path:",   "prospero:", "rlogin:", "service:", "shttp:",
    "snews:",   "stanf:",  "telnet:", "tn3270:", "wais:",   "whois++:", nullptr,
};

// Case-insensitive test that s starts with the whole of prefix.
bool begins_with_nocase(const char *s, const char *prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// The 18 characters that are never written raw into a rebuilt URL, plus every control
// byte: CR and LF in a request path or a local name would end the request line or
// split a header, and a NUL would cut the name short where it meets the C library.
bool control_byte(unsigned char c) { return c < 32 || c == 127; }

bool unsafe_char(unsigned char c) {
  if (control_byte(c))
    return true;
  switch (c) {
    case ' ': case '<': case '>': case '"': case '#': case '%': case '{': case '}':
    case '|': case '\\': case '^': case '~': case '[': case ']': case '`': case '@':
    case ':':
      return true;
    default:
      return false;
  }
}

bool contains_unsafe(const std::string &s) {
  for (unsigned char c : s)
    if (unsafe_char(c))
      return true;
  return false;
}

std::string encode(const std::string &s) { return percent_encode(s, unsafe_char); }

// In the host and the credentials of a rebuilt URL a "/" would end the authority early,
// and the text would parse back to another host; there it is encoded as well.
bool unsafe_in_authority(unsigned char c) { return c == '/' || unsafe_char(c); }
std::string encode_authority(const std::string &s) { return percent_encode(s, unsafe_in_authority); }

const proto_entry *supported_entry(int proto, bool tls) {
  for (const auto &e : sup_protos)
    if (e.code == proto && e.tls == tls)
      return &e;
  return nullptr;
}

// The prefixes whose "//" skip_proto counts as part of them.
bool slashes_follow(const char *prefix) {
  return !strcasecmp(prefix, "http:") || !strcasecmp(prefix, "https:") || !strcasecmp(prefix, "ftp:");
}

// "[" ADDRESS "]" at p: the address in its canonical text and the character after "]", or
// null when the brackets do not hold an IPv6 address.
const char *parse_bracketed(const char *p, std::string *host) {
  const char *close = std::strchr(p, ']');
  if (!close || std::strcspn(p, "/") < static_cast<size_t>(close - p))
    return nullptr;
  std::string inside(p + 1, close);
  in6_addr a;
  if (inet_pton(AF_INET6, inside.c_str(), &a) != 1)
    return nullptr;
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof text);
  *host = text;
  return close + 1;
}

// A decoded host goes raw into request headers and the proxy request line, so a host
// holding a control byte (a CR or LF from "%0D%0A") is refused rather than sent.
bool host_text_acceptable(const std::string &host) {
  for (unsigned char c : host)
    if (control_byte(c))
      return false;
  return true;
}

}  // namespace

std::unique_ptr<parsed_url> newurl() { return std::make_unique<parsed_url>(); }

void freeurl(parsed_url *u) {
  if (u == nullptr)
    assertion_failed("url", "freeurl", "u != ((void *)0)");
  *u = parsed_url();
}

int skip_url(const char *url) {
  if (!(std::toupper(static_cast<unsigned char>(url[0])) == 'U' &&
        std::toupper(static_cast<unsigned char>(url[1])) == 'R' &&
        std::toupper(static_cast<unsigned char>(url[2])) == 'L' && url[3] == ':'))
    return 0;
  int i = 4;
  while (url[i] && std::isspace(static_cast<unsigned char>(url[i])))
    i++;
  return i;
}

int has_proto(const char *url) {
  url += skip_url(url);
  for (int i = 0; protostrings[i]; i++)
    if (begins_with_nocase(url, protostrings[i]))
      return 1;
  return 0;
}

int skip_proto(const char *url) {
  int skip = skip_url(url);
  const char *s = url + skip;
  for (int i = 0; protostrings[i]; i++) {
    const char *p = protostrings[i];
    if (!begins_with_nocase(s, p))
      continue;
    int len = static_cast<int>(std::strlen(p));
    // The "//" of "http:", "https:" and "ftp:" belongs to the prefix; it is only counted
    // where it is really there, so a bare "http:" at the end of a text is not overrun.
    if (slashes_follow(p) && s[len] == '/' && s[len + 1] == '/')
      len += 2;
    return skip + len;
  }
  return 0;
}

int skip_uname(const char *url) {
  for (const char *p = url; *p && *p != '/'; p++)
    if (*p == '@')
      return static_cast<int>(p - url) + 1;
  return 0;
}

retr_code parse_uname(const char *url, opt_string *user, opt_string *passwd) {
  user->reset();
  passwd->reset();
  if (!has_proto(url))
    return URLBADPROTO;
  const char *s = url + skip_proto(url);
  const char *at = nullptr;
  for (const char *p = s; *p && *p != '/'; p++)
    if (*p == '@') {
      at = p;
      break;
    }
  if (!at)
    return URLOK;
  const char *start = s;
  for (const char *p = s; p < at; p++)
    if (*p == ':' && !user->has_value()) {
      *user = std::string(start, p);
      start = p + 1;
    }
  if (user->has_value())
    *passwd = std::string(start, at);
  else
    *user = std::string(start, at);
  return URLOK;
}

// A decoded path may hold a NUL ("%00"), so the split works on the counted text.
static void split_dir(std::string_view p, std::string *dir, std::string *file) {
  size_t last = p.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    std::string_view rest = p.substr(last + 1);
    if (rest == "." || rest == "..") {
      *dir = p;
      file->clear();
    } else {
      *dir = p.substr(0, last);
      *file = rest;
    }
  } else if (!p.empty() && p[0] == '/') {
    if (p == "/." || p == "/..") {
      *dir = p;
      file->clear();
    } else {
      *dir = "/";
      *file = p.substr(1);
    }
  } else if (p == "." || p == "..") {
    *dir = p;
    file->clear();
  } else {
    dir->clear();
    *file = p;
  }
}

void parse_dir(const char *path, std::string *dir, std::string *file) {
  split_dir(path, dir, file);
}

char process_ftp_type(std::string &path) {
  size_t n = path.size();
  if (n > 6 && path.compare(n - 7, 6, ";type=") == 0) {
    char type = path[n - 1];
    path.erase(n - 7);
    return type;
  }
  return 0;
}

std::string encode_string(const char *s) { return encode(s); }
std::string encode_string(const std::string &s) { return encode(s); }

static int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

void decode_string(std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  s = std::move(out);
}

int contains_unsafe(const char *s) { return contains_unsafe(std::string(s)) ? 1 : 0; }

namespace {

// In an HTTP path "%2F" and "%3F" are not "/" and "?": decoded, "a%2Fb" would be a
// directory and "a%3Fx" a query, other resources than the server named. They stay
// escapes in the decoded directory and file, and so does a "%25" that would read as the
// start of one of them once decoded; every other "%" there is a literal one.
// s holds "2F", "3F" or "25" (either case) at i.
bool reads_as_kept(const std::string &s, size_t i) {
  if (i + 1 >= s.size()) return false;
  const char a = s[i], b = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])));
  return (a == '2' && (b == 'F' || b == '5')) || (a == '3' && b == 'F');
}

bool kept_escape(const std::string &s, size_t i) { return s[i] == '%' && reads_as_kept(s, i + 1); }

void decode_http_path(std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    const bool escape = s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0;
    if (!escape) {
      out += s[i];
      continue;
    }
    const int byte = hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]);
    if (byte == '/' || byte == '?' || (byte == '%' && reads_as_kept(s, i + 3))) {
      out += '%';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
    } else {
      out += static_cast<char>(byte);
    }
    i += 2;
  }
  s = std::move(out);
}

// The encoded form of an HTTP directory or file decoded so: its kept escapes as they stand.
std::string encode_http_path(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (kept_escape(s, i)) {
      out.append(s, i, 3);
      i += 3;
      continue;
    }
    size_t next = s.find('%', i + 1);
    if (next == std::string::npos) next = s.size();
    out += encode(s.substr(i, next - i));
    i = next;
  }
  return out;
}

// The encoded form of a directory or file of u.
std::string encode_part(const parsed_url *u, const std::string &s) {
  return u->proto == URLHTTP ? encode_http_path(s) : encode(s);
}

}  // namespace

retr_code parseurl(const char *url, parsed_url *u, int strict) {
  URL_DEBUG("parseurl (\"%s\") -> ", printable(hide_password(url)).c_str());
  // The dispatcher hangs the requested URL's record in `proxy` before parsing the proxy
  // into the outer record, so only the parsed fields start afresh.
  std::unique_ptr<parsed_url> proxy = std::move(u->proxy);
  opt_string referer = std::move(u->referer), local = std::move(u->local);
  *u = parsed_url();
  u->proxy = std::move(proxy);
  u->referer = std::move(referer);
  u->local = std::move(local);

  url += skip_url(url);
  const int recognised = has_proto(url);
  if (strict && !recognised)
    return URLBADPROTO;

  const char *p = url;
  const proto_entry *entry = nullptr;
  for (const auto &e : sup_protos)
    if (begins_with_nocase(url, e.prefix)) {
      entry = &e;
      break;
    }
  if (recognised && !entry)
    return URLBADPROTO;
  if (entry) {
    u->proto = entry->code;
    u->tls = entry->tls;
    p += std::strlen(entry->prefix);
  }

  if (recognised)
    p += skip_uname(p);

  bool literal = false;
  if (*p == '[') {
    // An IPv6 address: its colons are not a port separator.
    const char *after = parse_bracketed(p, &u->host);
    if (!after || (*after && *after != ':' && *after != '/'))
      return URLBADHOSTNAME;
    p = after;
    literal = true;
  } else {
    const char *host_end = p + std::strcspn(p, ":/");
    if (host_end == p)
      return URLBADHOSTNAME;
    u->host.assign(p, host_end);
    p = host_end;
  }
  URL_DEBUG("host %s -> ", printable(u->host).c_str());

  if (*p == ':') {
    p++;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      if (u->proto == URLBADPROTO)
        u->proto = URLHTTP;
      // Counted past 16 bits, so that a port too large is refused instead of wrapping
      // round to some other port (99999 would connect to 34463).
      long port = 0;
      for (; *p && *p != '/'; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
          return URLBADPORTNUM;
        if (port <= 65535)
          port = port * 10 + (*p - '0');
      }
      if (port == 0 || port > 65535)
        return URLBADPORTNUM;
      u->port = static_cast<unsigned short>(port);
      URL_DEBUG("port %hu -> ", u->port);
    } else if (u->proto != URLBADPROTO) {
      return URLBADPORTNUM;
    } else {
      // 'host:path' names an FTP file; p already points just behind the ":".
      u->proto = URLFTP;
    }
  } else if (u->proto == URLBADPROTO) {
    u->proto = URLHTTP;
  }

  if (u->port == 0)
    u->port = supported_entry(u->proto, u->tls)->port;

  if (*p == '/' && p[-1] != ':') {
    p++;
    if (u->proto == URLHTTP)
      while (*p == '/')
        p++;
  }

  u->path = p;
  if (u->proto == URLFTP) {
    char type = process_ftp_type(u->path);
    u->ftp_type = (type == 0 || type == 'D' || type == 'd') ? 'I' : type;
  }
  URL_DEBUG("opath %s -> ", printable(u->path).c_str());

  // A URL without user information leaves both unset, which is no failure here.
  (void)parse_uname(url, &u->user, &u->passwd);

  if (!literal) {
    decode_string(u->host);
    // A host that decodes to an IPv6 address is kept as the bracketed form keeps it, so the
    // canonical text, which writes it in brackets, parses back to the same host.
    if (ipv6_literal_p(u->host))
      parse_bracketed(("[" + u->host + "]").c_str(), &u->host);
  }
  if (!host_text_acceptable(u->host))
    return URLBADHOSTNAME;
  if (u->proto == URLHTTP)
    decode_http_path(u->path);
  else
    decode_string(u->path);
  if (u->user)
    decode_string(*u->user);
  if (u->passwd)
    decode_string(*u->passwd);

  split_dir(u->path, &u->dir, &u->file);
  URL_DEBUG("dir %s -> file %s -> ", printable(u->dir).c_str(), printable(u->file).c_str());

  path_simplify(u->dir);
  if (u->proto == URLHTTP && !u->dir.empty() && u->dir[0] == '/')
    u->dir.erase(0, 1);
  URL_DEBUG("ndir %s\n", printable(u->dir).c_str());
  if (!u->dir.empty() && u->dir.back() == '/')
    u->dir.pop_back();

  // The "%2F" that marks an absolute FTP directory is already encoded; only what follows
  // it is, or its "%" would come out as "%25".
  bool absolute = u->proto == URLFTP && !u->dir.empty() && u->dir[0] == '/';
  std::string rest = absolute ? u->dir.substr(1) : u->dir;
  if (!u->dir.empty())
    rest += '/';
  rest += u->file;
  u->path = (absolute ? "%2F" : "/") + encode_part(u, rest);

  u->url = *str_url(u, 0);
  return URLOK;
}

opt_string str_url(const parsed_url *u, int hide) {
  const proto_entry *entry = supported_entry(u->proto, u->tls);
  if (!entry)
    return std::nullopt;
  std::string host = ipv6_literal_p(u->host) ? bracketed_host(u->host) : encode_authority(u->host);
  std::string dir = encode_part(u, u->dir);
  std::string file = encode_part(u, u->file);
  if (u->proto == URLFTP && !dir.empty() && dir[0] == '/')
    dir.replace(0, 1, "%2F");

  std::string out = entry->prefix;
  if (u->user) {
    out += encode_authority(*u->user);
    if (u->passwd) {
      std::string pw = encode_authority(*u->passwd);
      if (hide)
        pw.assign(pw.size(), 'x');
      out += ':';
      out += pw;
    }
    out += '@';
  }
  out += host;
  out += ':';
  out += std::to_string(u->port);
  out += '/';
  out += dir;
  if (!dir.empty())
    out += '/';
  out += file;
  // An FTP text that ends like ";type=X" loses that ending to the type when parsed again;
  // a name that merely ends so keeps its ";" encoded.
  size_t n = out.size();
  if (u->proto == URLFTP && out.compare(n - 7, 6, ";type=") == 0)
    out.replace(n - 7, 1, "%3B");
  return out;
}

int url_equal(const char *u1, const char *u2) {
  auto a = newurl();
  auto b = newurl();
  if (parseurl(u1, a.get(), 0) != URLOK || parseurl(u2, b.get(), 0) != URLOK)
    return 0;
  return a->url == b->url;
}

retr_code urlproto(const char *url) {
  url += skip_url(url);
  if (begins_with_nocase(url, "http://") || begins_with_nocase(url, "https://"))
    return URLHTTP;
  if (begins_with_nocase(url, "ftp://"))
    return URLFTP;
  const char *p = url;
  // The colons of an IPv6 address in brackets are not a port separator.
  if (*p == '[' && std::strchr(p, ']'))
    p = std::strchr(p, ']') + 1;
  p += std::strcspn(p, ":/");
  if (*p != ':')
    return URLHTTP;
  p++;
  const char *digits = p;
  for (; *p && *p != '/'; p++)
    if (!std::isdigit(static_cast<unsigned char>(*p)))
      return URLBADPORTNUM;
  return p == digits ? URLFTP : URLHTTP;
}

opt_string getproxy(int proto, bool tls) {
  const opt_string *setting;
  const char *variable;
  if (proto == URLHTTP && tls) {
    setting = &opt.httpsproxy;
    variable = "https_proxy";
  } else if (proto == URLHTTP) {
    setting = &opt.httpproxy;
    variable = "http_proxy";
  } else if (proto == URLFTP) {
    setting = &opt.ftpproxy;
    variable = "ftp_proxy";
  } else {
    return std::nullopt;
  }
  if (*setting)
    return *setting;
  if (const char *env = std::getenv(variable))
    return std::string(env);
  return std::nullopt;
}

unsigned short default_port(int proto, bool tls) {
  const proto_entry *entry = supported_entry(proto, tls);
  return entry ? entry->port : 0;
}

int ipv6_literal_p(const std::string &host) {
  in6_addr a;
  return host.find(':') != std::string::npos && inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

std::string bracketed_host(const std::string &host) {
  return ipv6_literal_p(host) ? "[" + host + "]" : host;
}

namespace {

// Bytes that end a URL found in running text: they are where prose or markup resumes.
bool url_char(unsigned char c) {
  if (c < 32 || c > 126 || std::isspace(c))
    return false;
  return std::strchr("!\"#'(),<>`{}|", c) == nullptr;
}

}  // namespace

// A plain-text list of URLs, the user's own input, is read whole: every URL found is a
// slice of it, so no further limit is needed. HTML documents are read in pieces instead
// (get_urls_html).
bool load_link_source(const char *file, std::string *text) {
  const bool use_stdin = file == nullptr || std::strcmp(file, "-") == 0;
  stdio_file fp(use_stdin ? stdin : std::fopen(file, "rb"));
  if (!fp) {
    logprintf(UNLESS_QUIET, "%s: %s\n", file ? file : "-", std::strerror(errno));
    return false;
  }
  *text = load_file(fp.get());
  return true;
}

urlpos_list get_urls_file(const char *file, bool *loaded) {
  urlpos_list list;
  const char *name = file ? file : "-";
  std::string text;
  const bool read = load_link_source(file, &text);
  if (loaded)
    *loaded = read;
  if (!read)
    return list;
  URL_DEBUG("Loaded %s (size %ld).\n", printable(name).c_str(), static_cast<long>(text.size()));

  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    bool matched = false;
    for (int k = 0; protostrings[k]; k++) {
      size_t len = std::strlen(protostrings[k]);
      if (n - i > len && strncasecmp(text.data() + i, protostrings[k], len) == 0) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < n && url_char(static_cast<unsigned char>(text[end])))
      end++;
    urlpos pos;
    pos.url = text.substr(i, end - i);
    list.push_back(std::move(pos));
    i = end;
  }
  return list;
}


std::string construct(const char *url, const char *sub, int subsize, int no_proto) {
  std::string link(sub, static_cast<size_t>(subsize > 0 ? subsize : 0));
  if (!no_proto)
    return link;
  std::string base = url;
  // "//host/x" is a network-path reference: it names another host, under the base's
  // scheme, never a path on the base's host.
  if (link.compare(0, 2, "//") == 0 && has_proto(url)) {
    size_t colon = base.find(':', static_cast<size_t>(skip_url(url)));
    if (colon != std::string::npos)
      return base.substr(0, colon + 1) + link;
  }
  if (link.empty() || link[0] != '/') {
    size_t last = base.rfind('/');
    if (last != std::string::npos && last > 0 && base[last - 1] != '/')
      return base.substr(0, last + 1) + link;
    return base + "/" + link;
  }
  size_t i = 0;
  while (i < base.size()) {
    if (base[i] == '/' && i + 1 < base.size() && base[i + 1] == '/') {
      i += 2;
    } else if (base[i] == '/') {
      return base.substr(0, i) + link;
    } else {
      i++;
    }
  }
  return base + link;
}

std::string percent_encode(const std::string &s, bool (*needs_encoding)(unsigned char)) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (needs_encoding(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Where the user information of a URL text stands: *start its first byte, the result its
// length with the "@" (0 when there is none).
size_t userinfo_span(const char *url, size_t *start) {
  *start = 0;
  if (!has_proto(url))
    return 0;
  *start = static_cast<size_t>(skip_proto(url));
  // skip_proto counts the "//" only after the supported prefixes.
  if (std::strncmp(url + *start, "//", 2) == 0)
    *start += 2;
  return static_cast<size_t>(skip_uname(url + *start));
}

}  // namespace

std::string hide_password(const char *url) {
  std::string text = url;
  size_t start;
  size_t uname = userinfo_span(url, &start);
  if (uname == 0)
    return text;
  size_t at = start + uname - 1;
  size_t colon = text.find(':', start);
  if (colon != std::string::npos && colon < at)
    for (size_t i = colon + 1; i < at; i++)
      text[i] = 'x';
  return text;
}

std::string without_userinfo(const char *url) {
  std::string text = url;
  size_t start;
  size_t uname = userinfo_span(url, &start);
  text.erase(start, uname);
  return text;
}

void add_url(urlpos_list &l, const char *url, const char *file) {
  urlpos pos;
  pos.url = url;
  if (file)
    pos.local_name = file;
  l.insert(l.begin(), std::move(pos));
}

namespace {

bool c_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A link with a protocol of its own: it begins with a whole recognised prefix. A link that
// merely spells the start of one ('f', 'ftp', 'file') is a relative link to a file of that
// name, as a browser reads it. "http:" without "//" stays relative ('http:e.html').
bool link_has_proto(const char *link, long len) {
  for (int i = 0; protostrings[i]; i++) {
    long plen = static_cast<long>(std::strlen(protostrings[i]));
    if (len >= plen && strncasecmp(link, protostrings[i], static_cast<size_t>(plen)) == 0)
      return !(strcasecmp(protostrings[i], "http:") == 0 && (len < 7 || link[5] != '/' || link[6] != '/'));
  }
  return false;
}

bool link_supported(const char *link, long len) {
  for (const auto &e : sup_protos) {
    long plen = static_cast<long>(std::strlen(e.prefix));
    if (len >= plen && strncasecmp(link, e.prefix, static_cast<size_t>(plen)) == 0)
      return true;
  }
  return false;
}

// The base a relative link is joined to: the document's BASE (html_base, joined to its
// URL), else the document URL, else the base setting. nullopt after an error message
// when there is none.
opt_string link_base(const char *name, const char *html_base, const char *this_url,
                     const std::string &link, int silent) {
  const char *base = html_base;
  if (!base)
    base = this_url;
  if (!base && opt.base)
    base = opt.base->c_str();
  const bool tell = !opt.quiet && !silent;
  if (!base) {
    if (tell)
      logprintf(UNLESS_QUIET, "Error (%s): Link %s without a base provided.\n",
                printable(name).c_str(), printable(hide_password(link.c_str())).c_str());
    return std::nullopt;
  }
  if (this_url)
    return construct(this_url, base, static_cast<int>(std::strlen(base)), !has_proto(base));
  if (!has_proto(base)) {
    if (tell)
      logprintf(UNLESS_QUIET, "Error (%s): Base %s relative, without referer URL.\n",
                printable(name).c_str(), printable(hide_password(base)).c_str());
    return std::nullopt;
  }
  return std::string(base);
}

// The link list of one document, built from what its scanner finds, up to the bounds of
// one page.
class link_list_builder {
 public:
  link_list_builder(const char *name, const char *this_url, int silent)
      : name_(name), this_url_(this_url), silent_(silent) {
    debug_logprintf("Resetting a parser state.\n");
  }
  ~link_list_builder() { debug_logprintf("HTML parser ends here (state destroyed).\n"); }
  link_list_builder(const link_list_builder &) = delete;
  link_list_builder &operator=(const link_list_builder &) = delete;

  // Scans the next n bytes of the document; false once the page's bound is reached.
  bool scan(const char *p, long n) {
    while (n > 0 && !full_) {
      const long took = scanner_.scan(p, n, [this](long pos, std::string_view text) { return add(pos, text); });
      p += took;
      n -= took;
    }
    return !full_;
  }

  urlpos_list links;

 private:
  bool add(long pos, std::string_view text);

  const char *name_;
  const char *this_url_;
  int silent_;
  html_scanner scanner_;
  long bytes_ = 0;
  bool full_ = false;
};

bool link_list_builder::add(long pos, std::string_view text) {
  const char *link = text.data();
  long len = static_cast<long>(text.size());
  while (len > 0 && c_isspace(*link)) {
    ++link;
    --len;
    ++pos;
  }
  while (len > 0 && c_isspace(link[len - 1]))
    --len;
  if (len == 0)
    return true;

  urlpos l;
  if (link_has_proto(link, len)) {
    if (!link_supported(link, len))
      return true;
    l.url.assign(link, static_cast<size_t>(len));
  } else {
    if (len > 5 && strncasecmp(link, "http:", 5) == 0) {
      link += 5;
      len -= 5;
      pos += 5;
    }
    opt_string base = link_base(name_, scanner_.base(), this_url_,
                                std::string(link, static_cast<size_t>(len)), silent_);
    if (!base)
      return true;
    l.url = construct(base->c_str(), link, static_cast<int>(len), 1);
    l.flags = link[0] == '/' ? LINK_RELATIVE : LINK_RELATIVE | LINK_RELATIVE_DIR;
  }
  const long cost = static_cast<long>(l.url.size()) + len;
  if (static_cast<long>(links.size()) == MAX_PAGE_LINKS || bytes_ + cost > MAX_PAGE_LINK_BYTES) {
    if (!silent_) {
      // legible's buffer holds one number at a time.
      const std::string count = legible(MAX_PAGE_LINKS), bytes = legible(MAX_PAGE_LINK_BYTES);
      logprintf(UNLESS_QUIET,
                "%s: only the first %s links of the page are kept (or %s bytes of them); the rest "
                "are left out.\n",
                printable(name_).c_str(), count.c_str(), bytes.c_str());
    }
    full_ = true;
    return false;
  }
  bytes_ += cost;
  l.pos = pos;
  l.size = len;
  l.raw.assign(link, static_cast<size_t>(len));
  if (opt.debug) {
    const char *base = scanner_.base();
    logprintf(ALWAYS_SHOWN, "file %s; this_url %s; base %s\nlink: %s; constr: %s\n",
              printable(name_).c_str(),
              this_url_ ? printable(hide_password(this_url_)).c_str() : "(null)",
              base ? printable(hide_password(base)).c_str() : "(null)",
              printable(hide_password(l.raw.c_str())).c_str(),
              printable(hide_password(l.url.c_str())).c_str());
  }
  links.push_back(std::move(l));
  return true;
}


// A digest of the bytes read, piece by piece: it tells the walk whether a document is
// still the one whose links it follows.
void digest_more(uint64_t *digest, const char *p, size_t n) {
  const uint64_t piece = std::hash<std::string_view>{}(std::string_view(p, n));
  *digest = (*digest ^ piece) * 0x9E3779B97F4A7C15ULL + n;
}

}  // namespace

urlpos_list get_urls_html_text(const char *name, const char *buf, long n, const char *this_url,
                               int silent) {
  link_list_builder b(name, this_url, silent);
  if (buf && n > 0)
    b.scan(buf, n);
  return std::move(b.links);
}

bool get_urls_html_fd(const char *name, int fd, long offset, long length, const char *this_url,
                      int silent, urlpos_list *links, uint64_t *digest) {
  link_list_builder b(name, this_url, silent);
  uint64_t h = 0;
  char *const piece = scan_piece();
  // A file is read where the document stands in it; without an offset, as it comes.
  const bool seekable = offset >= 0;
  long done = 0;
  bool ok = true;
  while (length < 0 || done < length) {
    size_t want = SCAN_PIECE;
    if (length >= 0 && static_cast<long>(want) > length - done)
      want = static_cast<size_t>(length - done);
    ssize_t got = seekable ? pread(fd, piece, want, static_cast<off_t>(offset + done))
                           : read(fd, piece, want);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ok = got == 0 && (length < 0 || done == length);
      break;
    }
    digest_more(&h, piece, static_cast<size_t>(got));
    done += got;
    if (!b.scan(piece, got))
      break;
  }
  URL_DEBUG("Loaded HTML file %s (size %ld).\n", printable(name).c_str(), done);
  if (digest)
    *digest = h;
  *links = std::move(b.links);
  return ok;
}

urlpos_list get_urls_html(const char *file, const char *this_url, int silent, bool *loaded,
                          uint64_t *digest) {
  const char *name = file ? file : "-";
  const bool use_stdin = file == nullptr || std::strcmp(file, "-") == 0;
  int fd = use_stdin ? 0 : open(file, O_RDONLY | O_CLOEXEC);
  if (loaded)
    *loaded = fd >= 0;
  if (fd < 0) {
    logprintf(UNLESS_QUIET, "%s: %s\n", name, std::strerror(errno));
    return {};
  }
  urlpos_list links;
  get_urls_html_fd(name, fd, use_stdin ? -1 : 0, -1, this_url, silent, &links, digest);
  if (!use_stdin)
    close(fd);
  return links;
}

char *scan_piece() {
  static char piece[SCAN_PIECE];
  return piece;
}
