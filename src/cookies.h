// Cookies: the store of RFC 6265 (what a Set-Cookie answer may store, what a request sends
// back), the Netscape cookies.txt file, and the masked form that the debug log shows.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The side of an exchange a cookie comes from or goes to: the requested server, not a proxy.
struct cookie_url {
  std::string host;     // lower case; an IPv6 address without brackets
  std::string path;     // the request path, beginning with "/", without its query
  bool secure = false;  // https
};

// One stored cookie.
struct cookie {
  std::string name, value;
  std::string domain;       // lower case, without a leading "."
  std::string path;
  time_t expiry = 0;        // persistent cookies only
  time_t creation = 0;
  time_t last_access = 0;
  long order = 0;           // creation order, for the request's sort and ties in eviction
  bool persistent = false;  // it has an expiry; session cookies end with the run
  bool host_only = true;    // sent to domain itself only, never to its subdomains
  bool secure = false;      // sent over https only
  bool http_only = false;   // kept for the files; everything here is HTTP
};

enum cookie_verdict {
  COOKIE_STORED,   // stored, or replaced one of the same name, domain and path
  COOKIE_EXPIRED,  // already expired: it only removed a stored one of the same name
  COOKIE_REFUSED,  // not stored; the outcome says why
};

struct cookie_outcome {
  cookie_verdict verdict = COOKIE_REFUSED;
  std::string name;    // the cookie's name, when the header got that far
  std::string domain;  // where it is stored
  const char *reason = "";  // why it was refused, as a message shows it
};

// Bounds of the store. A cookie (name and value) of 4096 bytes, 50 per domain and 3000 in
// all are the least the RFC asks a store to hold (section 6.1); anything past them is a
// server filling our memory and every later request. A Set-Cookie value and an attribute
// value longer than what any real cookie needs are refused whole.
constexpr size_t COOKIE_MAX_BYTES = 4096;
constexpr size_t COOKIE_ATTRIBUTE_MAX = 1024;
constexpr size_t COOKIE_HEADER_MAX = 8192;
constexpr size_t COOKIES_PER_DOMAIN = 50;
constexpr size_t COOKIES_MAX = 3000;

class cookie_jar {
 public:
  // Takes one Set-Cookie value received from `from` at time now.
  cookie_outcome set_cookie(std::string_view header, const cookie_url &from, time_t now);
  // The value of the Cookie header for a request to `to`, "" when no stored cookie goes
  // there: longer paths first, then older cookies first; Secure ones over https only. The
  // cookies sent are marked as used at now (eviction takes the least recently used).
  std::string header_for(const cookie_url &to, time_t now);
  // Adds the cookies of a Netscape cookies.txt file (expired ones skipped). false with
  // *error set when it cannot be read; lines that do not parse are skipped.
  bool load(const char *file, time_t now, std::string *error);
  // Writes the store as a Netscape cookies.txt file, with the session cookies too when
  // keep_session, through a temporary file in the same directory (mode 0600, as it holds
  // secrets) renamed over the name. false with *error set, the old file left as it was.
  bool save(const char *file, bool keep_session, time_t now, std::string *error) const;
  // The cookies as stored, expired ones included until the next change drops them.
  const std::vector<cookie> &all() const { return cookies_; }
  void clear() { cookies_.clear(); }
  // Becomes a copy of another store: its cookies as they are, and the creation order it
  // numbers new ones from (a worker's store, at the start of each of its jobs).
  void assign(std::vector<cookie> all, long next_order) {
    cookies_ = std::move(all);
    next_order_ = next_order;
  }
  long next_order() const { return next_order_; }

 private:
  // Stores c in place of one of the same name, domain and path, within the bounds.
  void store(cookie c, time_t now);
  void drop_expired(time_t now);
  void evict(const std::string &domain);

  std::vector<cookie> cookies_;
  long next_order_ = 0;
};

// Seconds since the epoch of a cookie's Expires date, or -1 when it does not parse.
time_t cookie_date(std::string_view text);
// True when the request host host domain-matches domain (section 5.1.3): the same name,
// or a name ending in "." and domain, host not being an address.
bool domain_match(std::string_view host, std::string_view domain);
// True when the request path path-matches the cookie path (section 5.1.4).
bool path_match(std::string_view path, std::string_view cookie_path);
// The path a cookie without a Path attribute gets: the request path's directory.
std::string default_cookie_path(std::string_view path);
// True when libpsl, with Debian's list, takes domain for a public suffix ("com", "co.uk").
bool public_suffix_p(const std::string &domain);
// True when libpsl and a list could be loaded. Without them a Domain attribute cannot be
// judged, and the cookie is kept for the host that set it alone, so that it is never
// shared between sites on a guess.
bool public_suffix_list_p();
// The version of libpsl loaded for public_suffix_p, or "" when there is none.
std::string psl_version();

// "name=<hidden>; ..." for the value of a Cookie header, values masked like passwords.
std::string masked_cookie_pairs(std::string_view value);
// A response or request head line as a log shows it: the value of a Set-Cookie or Cookie
// line masked, any other line unchanged.
std::string masked_header_line(std::string_view line);
