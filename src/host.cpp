// Host names: resolution with a process-wide cache, same-host tests, domain rules.
#include "host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "init.h"
#include "log.h"
#include "url.h"
#include "utils.h"

#define DEBUGP(...)                                   \
  do {                                                \
    if (opt.debug) debug_logprintf(__VA_ARGS__);      \
  } while (0)

namespace {

struct host_entry {
  std::string host_name;               // as a caller gave it, any case
  std::string address_text;            // the first of its addresses, as text
  std::vector<ip_address> addresses;   // all of them, in the system's order
  int canonical;                       // first entry made for its addresses
};

// Kept in ascending strcmp order of address_text; among equal addresses, oldest first,
// so the first match for an address is its canonical name.
std::vector<host_entry> hlist;

// The anonymous FTP password, built once for the life of the process.
std::string address;
bool address_built = false;

void add_hlist(const char *name, const std::vector<ip_address> &addrs, int canonical) {
  std::string text = address_text(addrs.front());
  auto it = hlist.begin();
  while (it != hlist.end() && strcmp(it->address_text.c_str(), text.c_str()) <= 0) ++it;
  hlist.insert(it, host_entry{name, text, addrs, canonical});
}

const host_entry *search_name(const char *name) {
  for (const host_entry &e : hlist)
    if (!strcasecmp(e.host_name.c_str(), name)) return &e;
  return nullptr;
}

// The first entry that shares an address with addrs. A host with addresses of both
// families is one machine under each of them, so two names are the same host when any
// address is common to both; for hosts of one address this is the plain comparison.
const host_entry *search_address(const std::vector<ip_address> &addrs) {
  for (const host_entry &e : hlist)
    for (const ip_address &a : e.addresses)
      for (const ip_address &b : addrs)
        if (a == b) return &e;
  return nullptr;
}

// A literal IPv4 or IPv6 address; anything else is a name for the resolver.
bool parse_literal(const char *text, ip_address *out) {
  ip_address a;
  if (inet_pton(AF_INET, text, a.bytes) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, text, a.bytes) == 1) {
    a.family = AF_INET6;
  } else {
    return false;
  }
  *out = a;
  return true;
}

// getaddrinfo's failures as the resolver error codes herrmsg knows.
int herrno_of(int eai) {
  switch (eai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return HOST_NOT_FOUND;
    case EAI_AGAIN:
      return TRY_AGAIN;
    case EAI_FAIL:
      return NO_RECOVERY;
    default:
      return NETDB_INTERNAL;
  }
}

// Every address of a name, without the cache. false with h_errno set.
bool resolve(const char *name, std::vector<ip_address> *out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int err = getaddrinfo(name, nullptr, &hints, &res);
  if (err != 0) {
    h_errno = herrno_of(err);
    return false;
  }
  out->clear();
  for (const addrinfo *ai = res; ai; ai = ai->ai_next) {
    ip_address a;
    if (ai->ai_family == AF_INET) {
      a.family = AF_INET;
      memcpy(a.bytes, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      a.family = AF_INET6;
      memcpy(a.bytes, &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    bool seen = false;
    for (const ip_address &b : *out) seen = seen || b == a;
    if (!seen) out->push_back(a);
  }
  freeaddrinfo(res);
  if (out->empty()) {
    h_errno = NO_DATA;
    return false;
  }
  return true;
}

// The host part of a URL text: after "URL:", the scheme and any user part, up to the
// first "/" or ":"; an IPv6 address in brackets without them.
std::string url_host(const char *u) {
  u += skip_url(u);
  u += skip_proto(u);
  u += skip_uname(u);
  if (*u == '[') {
    const char *close = strchr(u, ']');
    if (close && strcspn(u, "/") > static_cast<size_t>(close - u))
      return std::string(u + 1, close);
  }
  return std::string(u, strcspn(u, "/:"));
}

}  // namespace

bool ip_address::operator==(const ip_address &o) const {
  return family == o.family && memcmp(bytes, o.bytes, family == AF_INET6 ? 16 : 4) == 0;
}

std::string address_text(const ip_address &a) {
  char buf[INET6_ADDRSTRLEN] = "?";
  inet_ntop(a.family, a.bytes, buf, sizeof(buf));
  return buf;
}

struct hostent *ngethostbyname(const char *name) {
  in_addr a;
  if (inet_pton(AF_INET, name, &a) == 1) return gethostbyaddr(&a, 4, AF_INET);
  in6_addr a6;
  if (inet_pton(AF_INET6, name, &a6) == 1) return gethostbyaddr(&a6, 16, AF_INET6);
  return gethostbyname(name);
}

int lookup_host(const char *hostname, std::vector<ip_address> *out) {
  ip_address literal;
  if (parse_literal(hostname, &literal)) {
    *out = {literal};
    return 1;
  }
  if (const host_entry *e = search_name(hostname)) {
    *out = e->addresses;
    return 1;
  }
  if (!resolve(hostname, out)) return 0;
  add_hlist(hostname, *out, search_address(*out) ? 0 : 1);
  return 1;
}

int store_hostaddress(unsigned char *where, const char *hostname) {
  std::vector<ip_address> addrs;
  if (!lookup_host(hostname, &addrs)) return 0;
  for (const ip_address &a : addrs) {
    if (a.family == AF_INET) {
      memcpy(where, a.bytes, 4);
      return 1;
    }
  }
  h_errno = NO_DATA;
  return 0;
}

std::string realhost(const char *host) {
  DEBUGP("Checking for %s.\n", printable(host).c_str());
  std::vector<ip_address> addrs;
  if (const host_entry *e = search_name(host)) {
    if (e->canonical) {
      DEBUGP("%s was already used, by that name.\n", printable(host).c_str());
      return e->host_name;
    }
    DEBUGP("We've dealt with host %s, but under the name %s.\n", printable(host).c_str(),
           e->address_text.c_str());
    addrs = e->addresses;
  } else {
    DEBUGP("This is the first time I hear about host %s by that name.\n", printable(host).c_str());
    ip_address literal;
    if (parse_literal(host, &literal)) {
      // A literal address is looked up in reverse; one without a name stays as it is.
      if (!ngethostbyname(host)) return host;
      addrs = {literal};
    } else if (!resolve(host, &addrs)) {
      return host;
    }
  }
  if (const host_entry *e = search_address(addrs)) {
    std::string canon = e->host_name;  // add_hlist may move the entries
    add_hlist(host, addrs, 0);
    return canon;
  }
  add_hlist(host, addrs, 1);
  return host;
}

int same_host(const char *u1, const char *u2) {
  std::string p1 = url_host(u1), p2 = url_host(u2);
  DEBUGP("Comparing hosts %s and %s...\n", printable(p1).c_str(), printable(p2).c_str());
  if (!strcasecmp(p1.c_str(), p2.c_str())) {
    DEBUGP("They are quite alike.\n");
    return 1;
  }
  if (opt.simplehostcheck) {
    DEBUGP("Since checking is simple, I'd say they are not the same.\n");
    return 0;
  }
  std::string r1 = realhost(p1.c_str()), r2 = realhost(p2.c_str());
  if (!strcasecmp(r1.c_str(), r2.c_str())) {
    DEBUGP("They are alike, after realhost()->%s.\n", printable(r1).c_str());
    return 1;
  }
  DEBUGP("They are not the same (%s, %s).\n", printable(r1).c_str(), printable(r2).c_str());
  return 0;
}

int accept_domain(const parsed_url *u) {
  const char *host = u->host.c_str();
  if (opt.domains && !sufmatch(*opt.domains, host)) return 0;
  if (opt.excludedomains && sufmatch(*opt.excludedomains, host)) return 0;
  return 1;
}

int sufmatch(const std::vector<std::string> &list, const char *what) {
  size_t lw = strlen(what);
  for (const std::string &suf : list) {
    size_t ls = suf.size();
    if (ls > lw) continue;
    if (!strncasecmp(suf.c_str(), what + lw - ls, ls)) return 1;
  }
  return 0;
}

const char *ftp_getaddress() {
  if (address_built) return address.c_str();

  const char *login = pwd_cuserid(nullptr);
  if (!login) {
    logprintf(ALWAYS_SHOWN, "%s: Cannot determine user-id.\n", exec_name.c_str());
    exit(1);
  }
  // The password is only a courtesy to the server; a longer login is cut at 31 bytes.
  char user[32];
  snprintf(user, sizeof(user), "%s", login);

  std::string host;
  utsname ubuf;
  if (uname(&ubuf) < 0) {
    logprintf(ALWAYS_SHOWN, "%s: Warning: uname failed: %s\n", exec_name.c_str(),
              strerror(errno));
  } else if (strchr(ubuf.nodename, '.')) {
    host = ubuf.nodename;
  } else {
    const hostent *hp = gethostbyname(ubuf.nodename);
    if (!hp || !hp->h_addr_list || !hp->h_addr_list[0]) {
      logprintf(ALWAYS_SHOWN, "%s: Warning: cannot determine local IP address.\n",
                exec_name.c_str());
    } else {
      // Copied out: the reverse lookup reuses the resolver's static answer.
      std::string first(hp->h_addr_list[0], hp->h_length);
      int family = hp->h_addrtype;
      hp = gethostbyaddr(first.data(), static_cast<socklen_t>(first.size()), family);
      if (!hp || !hp->h_name) {
        logprintf(ALWAYS_SHOWN, "%s: Warning: cannot reverse-lookup local IP address.\n",
                  exec_name.c_str());
      } else if (!strchr(hp->h_name, '.')) {
        logprintf(ALWAYS_SHOWN,
                  "%s: Warning: reverse-lookup of local address did not yield FQDN!\n",
                  exec_name.c_str());
      } else {
        host = hp->h_name;
      }
    }
  }
  address = std::string(user) + "@" + host;
  address_built = true;
  return address.c_str();
}

const char *herrmsg(int error) {
  if (error == HOST_NOT_FOUND || error == NO_RECOVERY || error == NO_DATA || error == TRY_AGAIN)
    return "Host not found";
  return "Unknown error";
}

void clean_hosts() { hlist.clear(); }

void opt_url(parsed_url *u) {
  u->host = realhost(u->host.c_str());
  u->url = *str_url(u, 0);
}

int no_proxy_match(const char *host, const string_list &no_proxy) {
  if (!no_proxy)
    return 1;
  return !sufmatch(*no_proxy, host);
}
