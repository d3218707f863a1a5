// Host name resolution, canonical names from the cache, same-host tests and domain rules.
// The names used resolve through the machine's hosts file: localhost, vm and runsc all
// stand for 127.0.0.1 here; the tests skip when that is not so.
#include "host.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "init.h"
#include "url.h"
#include "test_support.h"

namespace {

const auto *const temp_home = test_support::install_temp_home("host");

bool is_loopback(const char *name) {
  hostent *h = gethostbyname(name);
  return h && h->h_addrtype == AF_INET && h->h_addr_list[0] &&
         static_cast<unsigned char>(h->h_addr_list[0][0]) == 127 &&
         static_cast<unsigned char>(h->h_addr_list[0][3]) == 1;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    opt = engine_options{};
    clean_hosts();
    if (!is_loopback("localhost") || !is_loopback("vm") || !is_loopback("runsc"))
      GTEST_SKIP() << "needs localhost, vm and runsc as 127.0.0.1 in the hosts file";
  }
  void TearDown() override {
    clean_hosts();
    opt = engine_options{};
  }
};

TEST_F(Host, StoreAddress) {
  struct row {
    const char *name;
    int want;
    unsigned char addr[4];
  } rows[] = {
      {"10.1.2.3", 1, {10, 1, 2, 3}},
      {"127.0.0.1", 1, {127, 0, 0, 1}},
      {"localhost", 1, {127, 0, 0, 1}},
      {"LocalHost", 1, {127, 0, 0, 1}},
      {"no-such-host.invalid", 0, {9, 9, 9, 9}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    unsigned char got[4] = {9, 9, 9, 9};
    EXPECT_EQ(store_hostaddress(got, r.name), r.want);
    EXPECT_EQ(0, memcmp(got, r.addr, 4));
    if (!r.want) {
      EXPECT_STREQ(herrmsg(h_errno), "Host not found");
    }
  }
}

TEST_F(Host, FirstNameMetIsCanonical) {
  unsigned char a[4];
  // A dotted address makes no cache entry, so it cannot become the canonical name.
  ASSERT_EQ(store_hostaddress(a, "127.0.0.1"), 1);
  EXPECT_EQ(realhost("runsc"), "runsc");
  EXPECT_EQ(realhost("vm"), "runsc");
  EXPECT_EQ(realhost("VM"), "runsc");
  EXPECT_EQ(realhost("Runsc"), "runsc") << "the stored spelling is returned";
  ASSERT_EQ(store_hostaddress(a, "localhost"), 1);
  EXPECT_EQ(realhost("localhost"), "runsc");
  EXPECT_EQ(realhost("127.0.0.1"), "runsc") << "a dotted address is looked up in reverse";
  EXPECT_EQ(realhost("no-such-host.invalid"), "no-such-host.invalid");

  clean_hosts();
  ASSERT_EQ(store_hostaddress(a, "vm"), 1);
  EXPECT_EQ(realhost("runsc"), "vm") << "store_hostaddress names addresses too";
}

TEST_F(Host, SameHost) {
  struct row {
    const char *u1, *u2;
    int simple;
    int want;
  } rows[] = {
      {"http://runsc/a", "ftp://user:pw@RUNSC:21/b", 1, 1},
      {"URL:http://vm", "http://vm:8080/x", 1, 1},
      {"http://runsc/", "http://vm/", 0, 1},
      {"http://runsc/", "http://vm/", 1, 0},
      {"http://runsc/", "http://no-such-host.invalid/", 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.u1) + " " + r.u2);
    clean_hosts();
    opt.simplehostcheck = r.simple;
    EXPECT_EQ(same_host(r.u1, r.u2), r.want);
  }
}

TEST_F(Host, LookupGivesEveryAddressAndCachesNames) {
  std::vector<ip_address> addrs;
  ASSERT_EQ(lookup_host("::1", &addrs), 1);
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0].family, AF_INET6);
  EXPECT_EQ(address_text(addrs[0]), "::1");
  ASSERT_EQ(lookup_host("127.0.0.1", &addrs), 1);
  EXPECT_EQ(address_text(addrs.at(0)), "127.0.0.1");
  EXPECT_EQ(realhost("vm"), "vm") << "literal addresses make no cache entry";

  clean_hosts();
  ASSERT_EQ(lookup_host("runsc", &addrs), 1);
  EXPECT_EQ(address_text(addrs.at(0)), "127.0.0.1");
  EXPECT_EQ(realhost("vm"), "runsc") << "a looked-up name is in the cache";
  EXPECT_EQ(lookup_host("no-such-host.invalid", &addrs), 0);
  EXPECT_STREQ(herrmsg(h_errno), "Host not found");

  unsigned char v4[4];
  EXPECT_EQ(store_hostaddress(v4, "::1"), 0) << "no IPv4 address to store";
}

TEST_F(Host, SameHostReadsBracketedAddresses) {
  opt.simplehostcheck = 1;
  EXPECT_EQ(same_host("http://[::1]:8080/a", "https://u@[::1]/b"), 1);
  EXPECT_EQ(same_host("http://[::1]/", "http://[::2]/"), 0);
  EXPECT_EQ(same_host("https://runsc/", "http://RUNSC:80/"), 1);
}

// Needs only localhost, which every machine resolves to 127.0.0.1.
TEST(CanonicalUrl, OptUrlUsesCanonicalHost) {
  opt = engine_options{};
  clean_hosts();
  auto first = newurl();
  ASSERT_EQ(parseurl("http://127.0.0.1/", first.get(), 0), URLOK);
  opt_url(first.get());
  auto u = newurl();
  ASSERT_EQ(parseurl("http://localhost/a/b.html", u.get(), 0), URLOK);
  opt_url(u.get());
  EXPECT_EQ(u->host, "127.0.0.1");
  EXPECT_EQ(u->url, "http://127.0.0.1:80/a/b.html");
  clean_hosts();
}

TEST(Domains, Sufmatch) {
  using list = std::vector<std::string>;
  struct row {
    list suffixes;
    const char *name;
    int want;
  } rows[] = {
      {{"com"}, "foo.COM", 1},
      {{"org", "com"}, "a.com", 1},
      {{"x.com"}, "ax.com", 1},  // purely textual: label boundaries do not matter
      {{""}, "anything", 1},
      {{"example.com"}, "example.com", 1},
      {{"www.example.com"}, "example.com", 0},
      {{"org"}, "a.com", 0},
      {{}, "a.com", 0},
  };
  for (const row &r : rows) EXPECT_EQ(sufmatch(r.suffixes, r.name), r.want) << r.name;
}

TEST(Domains, NoProxyMatch) {
  EXPECT_EQ(no_proxy_match("www.example.org", std::nullopt), 1);
  string_list list = std::vector<std::string>{".local", "Example.ORG"};
  EXPECT_EQ(no_proxy_match("www.example.org", list), 0);
  EXPECT_EQ(no_proxy_match("printer.local", list), 0);
  EXPECT_EQ(no_proxy_match("example.com", list), 1);
  EXPECT_EQ(no_proxy_match("h", std::vector<std::string>{}), 1);
}

TEST(Domains, AcceptDomain) {
  struct row {
    string_list domains, exclude;
    const char *host;
    int want;
  } rows[] = {
      {std::nullopt, std::nullopt, "any.where", 1},
      {std::vector<std::string>{"com"}, std::nullopt, "example.com", 1},
      {std::vector<std::string>{"com"}, std::nullopt, "examplecom", 1},
      {std::vector<std::string>{"com"}, std::nullopt, "example.org", 0},
      {std::nullopt, std::vector<std::string>{"bad.com"}, "www.BAD.com", 0},
      {std::nullopt, std::vector<std::string>{"bad.com"}, "good.com", 1},
      {std::vector<std::string>{"com"}, std::vector<std::string>{"bad.com"}, "www.bad.com", 0},
      {std::vector<std::string>{}, std::nullopt, "example.com", 0},
  };
  for (const row &r : rows) {
    opt = engine_options{};
    opt.domains = r.domains;
    opt.excludedomains = r.exclude;
    parsed_url u;
    u.host = r.host;
    EXPECT_EQ(accept_domain(&u), r.want) << r.host;
  }
  opt = engine_options{};
}

TEST(Resolver, Herrmsg) {
  for (int code : {HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA})
    EXPECT_STREQ(herrmsg(code), "Host not found") << code;
  for (int code : {0, 5, -1}) EXPECT_STREQ(herrmsg(code), "Unknown error") << code;
}

TEST(Resolver, FtpAddressStartsWithTheLogin) {
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string login(pw->pw_name, strnlen(pw->pw_name, 31));
  const char *first = ftp_getaddress();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first).substr(0, login.size() + 1), login + "@");
  EXPECT_EQ(ftp_getaddress(), first) << "built once";
}

}  // namespace
