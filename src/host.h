// Host names: resolution with a process-wide cache, same-host tests, domain rules.
#pragma once

#include <netdb.h>

#include <string>
#include <vector>

#include "vorn.h"

struct parsed_url;

// One address of a host, IPv4 (4 bytes) or IPv6 (16 bytes), in network order.
struct ip_address {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};
  bool operator==(const ip_address &o) const;
};
// The address as text: dotted quad, or the canonical IPv6 form without brackets.
std::string address_text(const ip_address &a);

// Every address of a host name or literal address, IPv6 and IPv4, in the order the system
// prefers (getaddrinfo), from the cache when the name was resolved before. 1, or 0 when
// the name cannot be resolved (the resolver's error code is left in h_errno for herrmsg).
// The cache keeps every address; the -4 and -6 settings are for the caller to apply.
int lookup_host(const char *hostname, std::vector<ip_address> *out);
// 1 with the first IPv4 address in where[0..3], 0 when the name cannot be resolved to one.
int store_hostaddress(unsigned char *where, const char *hostname);
// Canonical name of a host: the first name under which its address was met.
std::string realhost(const char *host);
// Replaces a URL record's host by its canonical name and rebuilds its text.
void opt_url(parsed_url *u);
int same_host(const char *u1, const char *u2);
int accept_domain(const parsed_url *u);
// 1 when what ends with any of the suffixes (case-insensitive).
int sufmatch(const std::vector<std::string> &list, const char *what);
// 1 when a proxy may be used for host: no list, or no element is a suffix of host.
int no_proxy_match(const char *host, const string_list &no_proxy);
// "login@host" for anonymous FTP passwords, built once per process.
const char *ftp_getaddress();
const char *herrmsg(int error);
struct hostent *ngethostbyname(const char *name);
void clean_hosts();
