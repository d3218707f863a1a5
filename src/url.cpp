// URLs: parsing and rebuilding, local file names and directories, plain-text link lists.
#include "url.h"

#include <sys/stat.h>

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host.h"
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
};

const proto_entry sup_protos[] = {
    {"http://", URLHTTP, 80},
    {"ftp://", URLFTP, 21},
};

const char *const protostrings[] = {
    "cid:",     "clsid:",  "file:",  "finger:", "ftp:",    "gopher:", "hdl:",    "http:",
    "https:",   "ilu:",    "ior:",   "irc:",    "java:",   "javascript:", "lifn:", "mailto:",
    "mid:",     "news:",   "nntp:",  "path:",   "prospero:", "rlogin:", "service:", "shttp:",
    "snews:",   "stanf:",  "telnet:", "tn3270:", "wais:",   "whois++:", nullptr,
};

const char *const default_file_name = "index.html";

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

const proto_entry *supported_entry(int proto) {
  for (const auto &e : sup_protos)
    if (e.code == proto)
      return &e;
  return nullptr;
}

// A decoded host goes raw into request headers and the proxy request line, so a host
// holding a control byte (a CR or LF from "%0D%0A") is refused rather than sent.
bool host_text_acceptable(const std::string &host) {
  for (unsigned char c : host)
    if (control_byte(c))
      return false;
  return true;
}

// An encoded host name made usable as one local directory name: a host that decodes to
// ".." or "." or holds "/" must not turn the host directory into a way out of the tree.
std::string host_component(const std::string &host) {
  if (safe_local_component_p(host))
    return host;
  const bool all_dots = host.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (char c : host) {
    if (c == '/')
      out += "%2F";
    else if (c == '.' && all_dots)
      out += "%2E";
    else
      out += c;
  }
  return out;
}

// The file part of a local name. Names that are not one plain component ("", ".",
// "..", anything holding "/") fall back to the default name.
std::string local_file_component(const parsed_url *u) {
  return safe_local_component_p(u->file) ? u->file : default_file_name;
}

// An encoded URL directory as a relative local path: components that would climb or stay
// put are left out, so normal simplified directories pass unchanged.
std::string local_dir_components(const std::string &dir) {
  std::string out;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos)
      slash = dir.size();
    std::string comp = dir.substr(i, slash - i);
    if (safe_local_component_p(comp)) {
      if (!out.empty())
        out += '/';
      out += comp;
    }
    i = slash + 1;
  }
  return out;
}

bool dirprefix_is_current() { return !opt.dirprefix || *opt.dirprefix == "."; }

bool is_directory(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int safe_local_component_p(const std::string &name) {
  if (name.empty() || name == "." || name == "..")
    return 0;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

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
    // The "//" of "http:" and "ftp:" belongs to the prefix; it is only counted where it
    // is really there, so a bare "http:" at the end of a text is not overrun.
    if ((!strcasecmp(p, "http:") || !strcasecmp(p, "ftp:")) && s[len] == '/' && s[len + 1] == '/')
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

retr_code parseurl(const char *url, parsed_url *u, int strict) {
  URL_DEBUG("parseurl (\"%s\") -> ", hide_password(url).c_str());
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
    p += std::strlen(entry->prefix);
  }

  if (recognised)
    p += skip_uname(p);

  const char *host_end = p + std::strcspn(p, ":/");
  if (host_end == p)
    return URLBADHOSTNAME;
  u->host.assign(p, host_end);
  URL_DEBUG("host %s -> ", u->host.c_str());
  p = host_end;

  if (*p == ':') {
    p++;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      if (u->proto == URLBADPROTO)
        u->proto = URLHTTP;
      unsigned short port = 0;
      for (; *p && *p != '/'; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
          return URLBADPORTNUM;
        port = static_cast<unsigned short>(port * 10 + (*p - '0'));
      }
      if (port == 0)
        return URLBADPORTNUM;
      u->port = port;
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
    u->port = supported_entry(u->proto)->port;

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
  URL_DEBUG("opath %s -> ", u->path.c_str());

  parse_uname(url, &u->user, &u->passwd);

  decode_string(u->host);
  if (!host_text_acceptable(u->host))
    return URLBADHOSTNAME;
  decode_string(u->path);
  if (u->user)
    decode_string(*u->user);
  if (u->passwd)
    decode_string(*u->passwd);

  split_dir(u->path, &u->dir, &u->file);
  URL_DEBUG("dir %s -> file %s -> ", u->dir.c_str(), u->file.c_str());

  path_simplify(u->dir);
  if (u->proto == URLHTTP && !u->dir.empty() && u->dir[0] == '/')
    u->dir.erase(0, 1);
  URL_DEBUG("ndir %s\n", u->dir.c_str());
  if (!u->dir.empty() && u->dir.back() == '/')
    u->dir.pop_back();

  // The "%2F" that marks an absolute FTP directory is already encoded; only what follows
  // it is, or its "%" would come out as "%25".
  bool absolute = u->proto == URLFTP && !u->dir.empty() && u->dir[0] == '/';
  std::string rest = absolute ? u->dir.substr(1) : u->dir;
  if (!u->dir.empty())
    rest += '/';
  rest += u->file;
  u->path = (absolute ? "%2F" : "/") + encode(rest);

  u->url = *str_url(u, 0);
  return URLOK;
}

opt_string str_url(const parsed_url *u, int hide) {
  const proto_entry *entry = supported_entry(u->proto);
  if (!entry)
    return std::nullopt;
  std::string host = encode_authority(u->host);
  std::string dir = encode(u->dir);
  std::string file = encode(u->file);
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
  if (begins_with_nocase(url, "http://"))
    return URLHTTP;
  if (begins_with_nocase(url, "ftp://"))
    return URLFTP;
  const char *p = url + std::strcspn(url, ":/");
  if (*p != ':')
    return URLHTTP;
  p++;
  const char *digits = p;
  for (; *p && *p != '/'; p++)
    if (!std::isdigit(static_cast<unsigned char>(*p)))
      return URLBADPORTNUM;
  return p == digits ? URLFTP : URLHTTP;
}

void opt_url(parsed_url *u) {
  u->host = realhost(u->host.c_str());
  u->url = *str_url(u, 0);
}

opt_string getproxy(int proto) {
  const opt_string *setting;
  const char *variable;
  if (proto == URLHTTP) {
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

int no_proxy_match(const char *host, const string_list &no_proxy) {
  if (!no_proxy)
    return 1;
  return !sufmatch(*no_proxy, host);
}

std::string url_filename(const parsed_url *u) {
  std::string name;
  if (opt.dirstruct) {
    name = mkstruct(u);
  } else {
    name = local_file_component(u);
    if (!dirprefix_is_current())
      name = *opt.dirprefix + "/" + name;
  }
  if (opt.noclobber || opt.alwaysrest || opt.timestamping || opt.dirstruct) {
    if (is_directory(name))
      return unique_name(name);
    return name;
  }
  return unique_name(name);
}

// Encoding works byte by byte, so the parts are encoded one by one: that gives the text
// the whole directory would encode to, and leaves the host check seeing final names.
std::string mkstruct(const parsed_url *u) {
  std::string dir = u->dir;
  if (!dir.empty() && dir[0] == '/')
    dir.erase(0, 1);
  dir = local_dir_components(encode(dir));

  if (opt.cutdirs > 0) {
    size_t pos = 0;
    for (long cut = 0; cut < opt.cutdirs && pos < dir.size(); cut++) {
      size_t slash = dir.find('/', pos);
      pos = slash == std::string::npos ? dir.size() : slash + 1;
    }
    dir.erase(0, pos);
  }

  std::string host = u->host;
  if (opt.addhostdir && !opt.simplehostcheck)
    host = realhost(host.c_str());

  std::string prefix;
  if (opt.addhostdir)
    prefix = (dirprefix_is_current() ? std::string() : encode(*opt.dirprefix) + "/") +
             host_component(encode(host));
  else if (!dirprefix_is_current())
    prefix = encode(*opt.dirprefix);

  if (!prefix.empty())
    dir = prefix + "/" + dir;
  if (!dir.empty() && dir.back() == '/')
    dir.pop_back();

  std::string name = dir;
  if (!name.empty())
    name += '/';
  name += local_file_component(u);
  return name;
}

int mkalldirs(const std::string &path) {
  size_t slash = path.rfind('/');
  // A name directly under the root has the root as its directory, which always exists.
  if (slash == std::string::npos || slash == 0)
    return 0;
  std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return 0;
    URL_DEBUG("Removing %s because of directory danger!\n", dir.c_str());
    unlink(dir.c_str());
  }
  int res = make_directory(dir);
  if (res != 0)
    logprintf(UNLESS_QUIET, "%s: %s", dir.c_str(), std::strerror(errno));
  return res;
}

void rotate_backups(const char *fname) {
  struct stat st;
  if (stat(fname, &st) == 0 && !S_ISREG(st.st_mode))
    return;
  for (long i = opt.backups; i > 1; i--) {
    std::string from = std::string(fname) + "." + std::to_string(i - 1);
    std::string to = std::string(fname) + "." + std::to_string(i);
    rename(from.c_str(), to.c_str());
  }
  rename(fname, (std::string(fname) + ".1").c_str());
}

namespace {

// Bytes that end a URL found in running text: they are where prose or markup resumes.
bool url_char(unsigned char c) {
  if (c < 32 || c > 126 || std::isspace(c))
    return false;
  return std::strchr("!\"#'(),<>`{}|", c) == nullptr;
}

}  // namespace

urlpos_list get_urls_file(const char *file) {
  urlpos_list list;
  const bool use_stdin = file == nullptr || std::strcmp(file, "-") == 0;
  const char *name = file ? file : "-";
  FILE *fp = use_stdin ? stdin : std::fopen(file, "rb");
  if (!fp) {
    logprintf(UNLESS_QUIET, "%s: %s\n", name, std::strerror(errno));
    return list;
  }
  // The whole input is in memory before the scan; every URL is a slice of it, so no
  // further limit is needed here.
  std::string text = load_file(fp);
  if (!use_stdin)
    std::fclose(fp);
  URL_DEBUG("Loaded %s (size %ld).\n", name, static_cast<long>(text.size()));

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

urlpos_list get_urls_html(const char *file, const char *this_url, int silent) {
  (void)silent;
  URL_DEBUG("Links of HTML file %s (document %s) are not read in this version.\n",
            file ? file : "-", this_url ? this_url : "(null)");
  return {};
}

std::string construct(const char *url, const char *sub, int subsize, int no_proto) {
  std::string link(sub, static_cast<size_t>(subsize > 0 ? subsize : 0));
  if (!no_proto)
    return link;
  std::string base = url;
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

std::string hide_password(const char *url) {
  std::string text = url;
  if (!has_proto(url))
    return text;
  size_t start = static_cast<size_t>(skip_proto(url));
  // skip_proto counts the "//" only after the two supported prefixes.
  if (text.compare(start, 2, "//") == 0)
    start += 2;
  size_t uname = static_cast<size_t>(skip_uname(url + start));
  if (uname == 0)
    return text;
  size_t at = start + uname - 1;
  size_t colon = text.find(':', start);
  if (colon != std::string::npos && colon < at)
    for (size_t i = colon + 1; i < at; i++)
      text[i] = 'x';
  return text;
}

void add_url(urlpos_list &l, const char *url, const char *file) {
  urlpos pos;
  pos.url = url;
  if (file)
    pos.local_name = file;
  l.insert(l.begin(), std::move(pos));
}
