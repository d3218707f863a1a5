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
  std::string host_name;     // as a caller gave it, any case
  std::string address_text;  // dotted quad
  int canonical;             // first entry made for its address
};

// Kept in ascending strcmp order of address_text; among equal addresses, oldest first,
// so the first match for an address is its canonical name.
std::vector<host_entry> hlist;

// The anonymous FTP password, built once for the life of the process.
std::string address;
bool address_built = false;

void add_hlist(const char *name, const std::string &addr, int canonical) {
  auto it = hlist.begin();
  while (it != hlist.end() && strcmp(it->address_text.c_str(), addr.c_str()) <= 0) ++it;
  hlist.insert(it, host_entry{name, addr, canonical});
}

const host_entry *search_name(const char *name) {
  for (const host_entry &e : hlist)
    if (!strcasecmp(e.host_name.c_str(), name)) return &e;
  return nullptr;
}

const host_entry *search_address(const std::string &addr) {
  for (const host_entry &e : hlist) {
    int cmp = strcmp(e.address_text.c_str(), addr.c_str());
    if (cmp == 0) return &e;
    if (cmp > 0) break;
  }
  return nullptr;
}

// Strict dotted quad only; anything else is a name for the resolver.
bool parse_dotted(const char *text, unsigned char *where) {
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  memcpy(where, &a, 4);
  return true;
}

std::string dotted(const void *addr4) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, addr4, buf, sizeof(buf));
  return buf;
}

// The first IPv4 address of a resolver answer, or nullptr.
const char *first_ipv4(const hostent *h) {
  if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list ||
      !h->h_addr_list[0])
    return nullptr;
  return h->h_addr_list[0];
}

// The host part of a URL text: after "URL:", the scheme and any user part, up to the
// first "/" or ":".
std::string url_host(const char *u) {
  u += skip_url(u);
  u += skip_proto(u);
  u += skip_uname(u);
  return std::string(u, strcspn(u, "/:"));
}

}  // namespace

struct hostent *ngethostbyname(const char *name) {
  in_addr a;
  if (inet_pton(AF_INET, name, &a) == 1) return gethostbyaddr(&a, 4, AF_INET);
  return gethostbyname(name);
}

int store_hostaddress(unsigned char *where, const char *hostname) {
  if (parse_dotted(hostname, where)) return 1;
  if (const host_entry *e = search_name(hostname))
    if (parse_dotted(e->address_text.c_str(), where)) return 1;
  // gethostbyname leaves its reason in h_errno, which is what herrmsg expects.
  const char *a = first_ipv4(gethostbyname(hostname));
  if (!a) {
    if (h_errno == NETDB_SUCCESS) h_errno = HOST_NOT_FOUND;
    return 0;
  }
  memcpy(where, a, 4);
  std::string text = dotted(a);
  add_hlist(hostname, text, search_address(text) ? 0 : 1);
  return 1;
}

std::string realhost(const char *host) {
  DEBUGP("Checking for %s.\n", printable(host).c_str());
  std::string addr;
  if (const host_entry *e = search_name(host)) {
    if (e->canonical) {
      DEBUGP("%s was already used, by that name.\n", printable(host).c_str());
      return e->host_name;
    }
    DEBUGP("We've dealt with host %s, but under the name %s.\n", printable(host).c_str(),
           e->address_text.c_str());
    addr = e->address_text;
  } else {
    DEBUGP("This is the first time I hear about host %s by that name.\n", printable(host).c_str());
    // A reverse answer carries the queried address too, so both lookups yield the address.
    const char *a = first_ipv4(ngethostbyname(host));
    if (!a) return host;
    addr = dotted(a);
  }
  if (const host_entry *e = search_address(addr)) {
    std::string canon = e->host_name;  // add_hlist may move the entries
    add_hlist(host, addr, 0);
    return canon;
  }
  add_hlist(host, addr, 1);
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
