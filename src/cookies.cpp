// Cookies: the RFC 6265 store, the Cookie line of a request, cookies.txt files, masking.
#include "cookies.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libpsl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base.h"
#include "cmpt.h"

namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's bytes, so the text behind s must outlive the result. A string
// of blanks alone comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, whatever the locale, and leaves other bytes as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequal(std::string_view a, const char *b) {
  // The sizes are compared first because a view has no terminating NUL; strncasecmp then never
  // reads past a.
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A control character (HTAB aside) would end or split the Cookie line it is sent in.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// An IPv6 address is recognised only without brackets, the form inet_pton takes. The 16 bytes of
// buf hold the larger of the two address kinds.
bool is_address(const std::string &host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// libpsl is loaded at the first Domain attribute that needs judging: like OpenSSL, most
// runs never need it, and it brings the IDN libraries with it.
struct psl_api {
  // decltype takes only the type from the libpsl header, so these pointers cause no link-time need
  // for the library. They stay null until psl_context fills them in.
  decltype(&::psl_latest) latest = nullptr;
  decltype(&::psl_builtin) builtin = nullptr;
  decltype(&::psl_is_public_suffix2) is_public_suffix2 = nullptr;
  decltype(&::psl_get_version) get_version = nullptr;
  const psl_ctx_t *ctx = nullptr;
  bool tried = false;
};
psl_api psl;

// The list: the newer of the library's own and Debian's file (publicsuffix), as libpsl
// chooses with psl_latest; null when there is neither.
const psl_ctx_t *psl_context() {
  if (psl.tried) return psl.ctx;
  // Set before the attempt, so that a missing library or list is looked for once and the null
  // answer is then remembered.
  psl.tried = true;
  void *lib = dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  psl.latest = reinterpret_cast<decltype(psl.latest)>(dlsym(lib, "psl_latest"));
  psl.builtin = reinterpret_cast<decltype(psl.builtin)>(dlsym(lib, "psl_builtin"));
  psl.is_public_suffix2 =
      reinterpret_cast<decltype(psl.is_public_suffix2)>(dlsym(lib, "psl_is_public_suffix2"));
  psl.get_version = reinterpret_cast<decltype(psl.get_version)>(dlsym(lib, "psl_get_version"));
  // Leaving here keeps ctx null, so a context that is not null guarantees that is_public_suffix2
  // can be called. public_suffix_p relies on this.
  if (!psl.is_public_suffix2) return nullptr;
  // The context of psl_latest lives as long as the process, as the built-in one does.
  if (psl.latest) psl.ctx = psl.latest(nullptr);
  // The built-in list is the fallback when psl_latest is missing from the library or finds
  // nothing.
  if (!psl.ctx && psl.builtin) psl.ctx = psl.builtin();
  return psl.ctx;
}

// Reads a run of 1 to max_digits digits at the start of s; the rest must not begin with a
// digit. -1 when s does not start that way.
long leading_number(std::string_view s, size_t min_digits, size_t max_digits) {
  size_t n = 0;
  long v = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    // One digit too many fails the whole call and is not cut off: with max_digits 2, "06" gives 6
    // but "1994" gives -1. That is how cookie_date keeps a four-digit year from being taken for
    // the day.
    if (++n > max_digits) return -1;
    v = v * 10 + (s[n - 1] - '0');
  }
  if (n < min_digits) return -1;
  return v;
}

// The ranges leave out digits, letters and ":" (0x3a), so "08:49:37" stays one token while
// "06-Nov-94" falls into three.
bool date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
         (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

// "TRUE" and "FALSE" of cookies.txt; -1 for anything else.
int file_flag(std::string_view s) {
  if (iequal(s, "TRUE")) return 1;
  if (iequal(s, "FALSE")) return 0;
  return -1;
}

// Gives one view more than there are separators: "a;;b" yields "a", "" and "b", and an empty s
// yields one empty view. The views point into the bytes of s and must not outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The attributes of one Set-Cookie value, as section 5.2 reads them; the last of each wins.
struct cookie_attributes {
  // The flags are needed beside the times because 0 is a real expiry, the one a Max-Age of zero or
  // less sets.
  bool have_max_age = false, have_expires = false;
  time_t max_age_expiry = 0, expires = 0;
  bool have_domain = false;
  std::string domain;
  // Empty when no usable Path was given; set_cookie then derives the path from the request.
  std::string path;
  bool secure = false, http_only = false;
};

// false when an attribute is too long to be anything but abuse.
bool read_attributes(std::string_view rest, time_t now, cookie_attributes *a) {
  for (std::string_view av : split(rest, ';')) {
    size_t eq = av.find('=');
    std::string_view name = trim(av.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(av.substr(eq + 1));
    // Checked before the name is looked at, so an overlong value in an unknown attribute refuses
    // the cookie too.
    if (value.size() > COOKIE_ATTRIBUTE_MAX) return false;
    if (iequal(name, "Expires")) {
      time_t t = cookie_date(value);
      // A date that cannot be read is passed over, and an earlier valid Expires keeps its effect.
      if (t != -1) {
        a->have_expires = true;
        a->expires = t;
      }
    } else if (iequal(name, "Max-Age")) {
      bool negative = !value.empty() && value[0] == '-';
      std::string_view digits = negative ? value.substr(1) : value;
      // Only digits after an optional "-" count. "+5", "1.5" and a lone "-" are ignored, leaving
      // any earlier Max-Age in force.
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        continue;
      long delta = 0;
      for (char c : digits) {
        // A delta past any clock is as good as forever.
        if (delta > (LONG_MAX - 9) / 10) break;
        delta = delta * 10 + (c - '0');
      }
      a->have_max_age = true;
      if (negative || delta == 0)
        a->max_age_expiry = 0;  // the earliest time there is: expired
      else
        a->max_age_expiry = delta > LONG_MAX - now ? LONG_MAX : now + delta;
    } else if (iequal(name, "Domain")) {
      // An empty Domain leaves an earlier one standing, whereas an unusable Path below clears the
      // earlier path.
      if (value.empty()) continue;
      if (value[0] == '.') value.remove_prefix(1);
      a->have_domain = true;
      a->domain = lower(value);
    } else if (iequal(name, "Path")) {
      // A tab is refused here because the path becomes one field of a tab-separated cookies.txt
      // line.
      bool usable = !value.empty() && value[0] == '/' && value.find('\t') == std::string_view::npos;
      a->path = usable ? std::string(value) : std::string();
    } else if (iequal(name, "Secure")) {
      a->secure = true;
    } else if (iequal(name, "HttpOnly")) {
      a->http_only = true;
    }
  }
  return true;
}

// Leaves the verdict as cookie_outcome initialises it; set_cookie assigns one only where the
// cookie was stored or had expired.
cookie_outcome refused(std::string name, const char *reason) {
  cookie_outcome o;
  o.name = std::move(name);
  o.reason = reason;
  return o;
}

// These three fields identify a cookie in the jar. host_only is not among them, so a host-only
// cookie and a domain cookie with equal name, domain and path replace each other.
bool same_slot(const cookie &a, const cookie &b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// A session cookie never expires here, whatever its expiry field holds. A persistent one is
// already gone in the second its expiry names.
bool expired(const cookie &c, time_t now) { return c.persistent && c.expiry <= now; }

// Least recently used first, then the older.
bool used_earlier(const cookie &a, const cookie &b) {
  return a.last_access != b.last_access ? a.last_access < b.last_access : a.order < b.order;
}

}  // namespace

// Cuts the text into tokens and gives each to the first kind still missing that it fits: time,
// day, month, year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" fits nothing, "06" is the day, "Nov"
// month 10 (counted from 0), and "1994" is too long for a day and becomes the year; "GMT" is
// ignored. The result is read as UTC, and -1 means no date.
time_t cookie_date(std::string_view text) {
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0;
  long year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    if (start == i) continue;
    const std::string token(text.substr(start, i - start));
    struct tm t {};
    const char *end;
    // The two tests after strptime hold the token to at most two characters before the first colon
    // and no further digit after the seconds, so "08:49:371" is not a time.
    if (!have_time && (end = cmpt::strptime(token.c_str(), "%H:%M:%S", &t)) &&
        !(*end >= '0' && *end <= '9') && token.find(':') <= 2) {
      have_time = true;
      hour = t.tm_hour;
      minute = t.tm_min;
      second = t.tm_sec;
    } else if (long v; !have_day && (v = leading_number(token, 1, 2)) != -1) {
      have_day = true;
      day = static_cast<int>(v);
    } else if (!have_month && token.size() >= 3 &&
               (end = cmpt::strptime(token.substr(0, 3).c_str(), "%b", &t)) && !*end) {
      have_month = true;
      month = t.tm_mon;
    } else if (long y; !have_year && (y = leading_number(token, 2, 4)) != -1) {
      have_year = true;
      year = y;
    }
  }
  if (!have_time || !have_day || !have_month || !have_year) return -1;
  // Two-digit years: 94 becomes 1994, 70 becomes 1970, and 69 becomes 2069. A three-digit year
  // such as 100 is left alone and then fails the 1601 limit.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return -1;
  struct tm t {};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm normalises t in place, which is what lets the comparison below detect a day the month
  // does not have.
  time_t result = timegm(&t);
  // 31 February and its like are no dates: timegm would carry them into March.
  if (t.tm_mday != day || t.tm_mon != month) return -1;
  return result;
}

// Compares bytes exactly, so both sides must already be in the same case; read_attributes and load
// lower the cookie's domain.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size()) return false;
  if (host.substr(host.size() - domain.size()) != domain) return false;
  if (host[host.size() - domain.size() - 1] != '.') return false;
  return !is_address(std::string(host));
}

bool path_match(std::string_view path, std::string_view cookie_path) {
  if (path == cookie_path) return true;
  if (path.size() <= cookie_path.size() || path.substr(0, cookie_path.size()) != cookie_path)
    return false;
  // The prefix must end at a path component: "/docs" covers "/docs/a" but not "/docsearch". back()
  // needs a cookie_path that is not empty; set_cookie and load both store paths that begin with
  // "/".
  return cookie_path.back() == '/' || path[cookie_path.size()] == '/';
}

// The directory of the request path without its last slash: "/a/b" and "/a/" both give "/a", while
// "/a" gives "/".
std::string default_cookie_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return "/";
  size_t last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

bool public_suffix_p(const std::string &domain) {
  const psl_ctx_t *ctx = psl_context();
  // Without a list every domain counts as a public suffix. set_cookie asks public_suffix_list_p
  // first, so that it can narrow the cookie to its host and need not refuse it.
  if (!ctx) return true;
  return psl.is_public_suffix2(ctx, domain.c_str(), PSL_TYPE_ANY) != 0;
}

bool public_suffix_list_p() { return psl_context() != nullptr; }

std::string psl_version() {
  // Called for its side effect, the loading of the library; get_version would otherwise still be
  // null.
  psl_context();
  // "0.21.2 (+libidn2/2.3.3)": the number alone.
  std::string v = psl.get_version ? psl.get_version() : "";
  return v.substr(0, v.find(' '));
}

// Every check that can refuse the cookie comes before the jar is touched, so a refused header
// changes nothing. A header that deletes a cookie passes the same checks as one that sets it.
cookie_outcome cookie_jar::set_cookie(std::string_view header, const cookie_url &from, time_t now) {
  if (header.size() > COOKIE_HEADER_MAX) return refused("", "the header is too long");
  size_t semi = header.find(';');
  std::string_view pair = header.substr(0, semi);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return refused("", "no name and value");
  std::string_view name = trim(pair.substr(0, eq)), value = trim(pair.substr(eq + 1));
  if (name.empty()) return refused("", "no name");
  // Covers the whole header, attributes included. Refusals up to the tab check carry an empty
  // name, so a name with such bytes does not reach the outcome.
  if (has_control(header)) return refused("", "control characters");
  // A tab inside would split the cookie's line of a cookies.txt file.
  if (name.find('\t') != std::string_view::npos || value.find('\t') != std::string_view::npos)
    return refused("", "a tab in its name or value");
  cookie c;
  c.name = name;
  if (name.size() + value.size() > COOKIE_MAX_BYTES) return refused(c.name, "it is too large");
  c.value = value;

  cookie_attributes a;
  if (!read_attributes(rest, now, &a)) return refused(c.name, "an attribute is too long");
  // Max-Age wins over Expires wherever they stand in the header. With neither, the cookie lasts
  // for the session.
  if (a.have_max_age) {
    c.persistent = true;
    c.expiry = a.max_age_expiry;
  } else if (a.have_expires) {
    c.persistent = true;
    c.expiry = a.expires;
  }

  std::string domain = a.have_domain ? a.domain : std::string();
  if (!domain.empty() && domain != from.host) {
    if (!domain_match(from.host, domain)) return refused(c.name, "its domain is another site's");
    if (!public_suffix_list_p()) {
      domain.clear();  // kept for this host alone
    } else if (public_suffix_p(domain)) {
      return refused(c.name, "its domain is a public suffix");
    }
  }
  if (domain.empty() || domain == from.host) {
    c.host_only = true;
    c.domain = from.host;
  } else {
    c.host_only = false;
    c.domain = domain;
  }
  c.path = a.path.empty() ? default_cookie_path(from.path) : a.path;
  c.secure = a.secure;
  c.http_only = a.http_only;
  if (c.secure && !from.secure) return refused(c.name, "it is Secure and came over http");
  // The prefixes promise the server that a cookie of that name was set over https, and,
  // for __Host-, for the whole of this host only.
  if (c.name.rfind("__Secure-", 0) == 0 && !c.secure) return refused(c.name, "the prefix needs Secure");
  if (c.name.rfind("__Host-", 0) == 0 && (!c.secure || !c.host_only || c.path != "/"))
    return refused(c.name, "the prefix needs Secure, no Domain and Path=/");
  if (!from.secure) {
    // Plain http may not replace, nor remove, a cookie that https set.
    for (const cookie &old : cookies_)
      if (old.secure && old.name == c.name && !expired(old, now) &&
          (domain_match(c.domain, old.domain) || domain_match(old.domain, c.domain)) &&
          path_match(c.path, old.path))
        return refused(c.name, "a Secure cookie of that name is stored");
  }

  cookie_outcome o;
  o.name = c.name;
  o.domain = c.domain;
  c.creation = now;
  c.last_access = now;
  // An expiry in the past is how a server deletes a cookie. The verdict is COOKIE_EXPIRED even
  // when the jar held no such cookie.
  if (expired(c, now)) {
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                  [&](const cookie &old) { return same_slot(old, c); }),
                   cookies_.end());
    o.verdict = COOKIE_EXPIRED;
    return o;
  }
  store(std::move(c), now);
  o.verdict = COOKIE_STORED;
  return o;
}

void cookie_jar::store(cookie c, time_t now) {
  // Expired cookies go first, so that they neither count towards the limits in evict nor pass
  // their creation time to a new cookie in their slot.
  drop_expired(now);
  auto old = std::find_if(cookies_.begin(), cookies_.end(),
                          [&](const cookie &o) { return same_slot(o, c); });
  if (old != cookies_.end()) {
    // A replaced cookie keeps its creation time and order, and with them its place in the Cookie
    // line; its last_access is the new one.
    c.creation = old->creation;
    c.order = old->order;
    *old = std::move(c);
    return;
  }
  c.order = next_order_++;
  // Copied because c is moved from before evict needs the domain.
  std::string domain = c.domain;
  cookies_.push_back(std::move(c));
  evict(domain);
}

void cookie_jar::drop_expired(time_t now) {
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [now](const cookie &c) { return expired(c, now); }),
                 cookies_.end());
}

// The domain's own limit is applied before the total, so a crowded domain loses its own cookies
// first. Among equal access times the lower order goes, so a cookie just added outlasts others
// last used in the same second.
void cookie_jar::evict(const std::string &domain) {
  size_t in_domain = std::count_if(cookies_.begin(), cookies_.end(),
                                   [&](const cookie &c) { return c.domain == domain; });
  while (in_domain > COOKIES_PER_DOMAIN) {
    auto victim = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
      if (it->domain == domain && (victim == cookies_.end() || used_earlier(*it, *victim))) victim = it;
    cookies_.erase(victim);
    --in_domain;
  }
  while (cookies_.size() > COOKIES_MAX)
    cookies_.erase(std::min_element(cookies_.begin(), cookies_.end(), used_earlier));
}

std::string cookie_jar::header_for(const cookie_url &to, time_t now) {
  // Points into cookies_, which must not grow or shrink until the last loop has finished.
  std::vector<cookie *> chosen;
  for (cookie &c : cookies_) {
    if (expired(c, now)) continue;
    // A host-only cookie needs the exact host; the others go to subdomains as well.
    if (c.host_only ? to.host != c.domain : !domain_match(to.host, c.domain)) continue;
    if (!path_match(to.path, c.path)) continue;
    if (c.secure && !to.secure) continue;
    chosen.push_back(&c);
  }
  // Longer paths come first, so a cookie for "/docs" precedes one of the same name for "/".
  // Cookies read by a single load share one creation time, and order then keeps them in file
  // order.
  std::stable_sort(chosen.begin(), chosen.end(), [](const cookie *a, const cookie *b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (a->creation != b->creation) return a->creation < b->creation;
    return a->order < b->order;
  });
  std::string out;
  for (cookie *c : chosen) {
    if (!out.empty()) out += "; ";
    out += c->name;
    out += '=';
    out += c->value;
    // Only cookies actually sent count as used, which is what evict goes by.
    c->last_access = now;
  }
  return out;
}

// Adds to what the jar holds, and a line for an occupied slot replaces that cookie. Only a file
// that cannot be opened gives false; lines that do not parse are skipped silently.
bool cookie_jar::load(const char *file, time_t now, std::string *error) {
  stdio_file fp(fopen(file, "r"));
  if (!fp) {
    *error = strerror(errno);
    return false;
  }
  static const char http_only_prefix[] = "#HttpOnly_";
  bool overlong;
  while (opt_string line = read_whole_line(fp.get(), COOKIE_HEADER_MAX, &overlong)) {
    if (overlong) continue;
    std::string_view l = *line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    cookie c;
    // Tested before the comment rule, since these lines also begin with "#".
    if (l.rfind(http_only_prefix, 0) == 0) {
      c.http_only = true;
      l.remove_prefix(sizeof http_only_prefix - 1);
    } else if (l.empty() || l[0] == '#') {
      continue;
    }
    // The fields are domain, subdomain flag, path, secure flag, expiry, name and value. They are
    // views into line, so what is kept is copied into c before the next line is read.
    std::vector<std::string_view> f = split(l, '\t');
    // A cookie without a value is written with its last field missing by some exporters.
    if (f.size() == 6) f.emplace_back();
    if (f.size() != 7) continue;
    int subdomains = file_flag(f[1]), secure = file_flag(f[3]);
    long expiry = leading_number(f[4], 1, 19);
    // leading_number accepts text after the digits, so "123x" has to be caught by the separate
    // search.
    if (subdomains < 0 || secure < 0 || expiry < 0 || f[4].find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    std::string_view domain = f[0];
    if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
    if (domain.empty() || f[5].empty() || f[2].empty() || f[2][0] != '/') continue;
    if (f[5].size() + f[6].size() > COOKIE_MAX_BYTES || has_control(l)) continue;
    c.domain = lower(domain);
    // The flag alone decides this; the leading dot removed above has no say.
    c.host_only = subdomains == 0;
    c.path = f[2];
    c.secure = secure == 1;
    c.name = f[5];
    c.value = f[6];
    // 0 stands for a cookie of the session that wrote the file.
    c.persistent = expiry != 0;
    c.expiry = static_cast<time_t>(expiry);
    c.creation = c.last_access = now;
    if (expired(c, now)) continue;
    store(std::move(c), now);
  }
  return true;
}

bool cookie_jar::save(const char *file, bool keep_session, time_t now, std::string *error) const {
  std::string text =
      "# Netscape HTTP Cookie File\n"
      "# Written by Vorn. It holds the values of the cookies: keep it private.\n\n";
  for (const cookie &c : cookies_) {
    // Session cookies are left out unless keep_session asks for them. Those written get expiry 0,
    // which load turns back into a session cookie.
    if (expired(c, now) || (!c.persistent && !keep_session)) continue;
    if (c.http_only) text += "#HttpOnly_";
    if (!c.host_only) text += '.';
    text += c.domain;
    text += c.host_only ? "\tFALSE\t" : "\tTRUE\t";
    text += c.path;
    text += c.secure ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(c.persistent ? static_cast<long>(c.expiry) : 0L);
    text += '\t';
    text += c.name;
    text += '\t';
    text += c.value;
    text += '\n';
  }
  // mkstemp makes the file 0600 whatever the umask, and a name of its own beside the
  // target, so that the rename is atomic and a reader never sees half a file.
  std::string tmp = std::string(file) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  const char *p = text.data();
  size_t left = text.size();
  int err = 0;
  while (left > 0 && !err) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is treated as EIO, or the loop could go round without end.
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data is forced to disk before the rename, so that a crash cannot leave the final name on a
  // file whose contents were never written.
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmp.c_str(), file) != 0) err = errno;
  // err holds the first failure, since close and unlink may change errno. Until the rename
  // succeeds, the previous file stays as it was.
  if (err) {
    unlink(tmp.c_str());
    *error = strerror(err);
    return false;
  }
  return true;
}

// Turns "a=1; b=2" into "a=<hidden>; b=<hidden>"; empty pieces between semicolons are dropped.
std::string masked_cookie_pairs(std::string_view value) {
  std::string out;
  for (std::string_view pair : split(value, ';')) {
    pair = trim(pair);
    if (pair.empty()) continue;
    if (!out.empty()) out += "; ";
    out += pair.substr(0, pair.find('='));
    out += "=<hidden>";
  }
  return out;
}

// Changes only Cookie and Set-Cookie lines, matched in any case; other lines come back unaltered.
// "Set-Cookie: id=42; Path=/" becomes "Set-Cookie: id=<hidden>; Path=/".
std::string masked_header_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  std::string_view name = line.substr(0, colon);
  if (iequal(name, "Cookie")) return std::string(name) + ": " + masked_cookie_pairs(line.substr(colon + 1));
  if (!iequal(name, "Set-Cookie")) return std::string(line);
  // The value goes; the attributes stay, as they tell where the cookie goes.
  std::string_view rest = line.substr(colon + 1);
  // Only the text before the first semicolon is masked here. Passing all of it to
  // masked_cookie_pairs would hide the attribute values as well.
  size_t semi = rest.find(';');
  std::string out = std::string(name) + ": " + masked_cookie_pairs(rest.substr(0, semi));
  if (semi != std::string_view::npos) out += rest.substr(semi);
  return out;
}
