// Tests of the url unit: parsing, canonical text and link lists.
#include "url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host.h"
#include "init.h"
#include "log.h"
#include "test_support.h"
#include "utils.h"

namespace {

// Fresh settings for every test, as a run without startup file would have them.
void reset_settings() {
  defaults();
  opt.debug = 0;
}

// Every test runs in its own empty directory with HOME pointing there.
class UrlTest : public test_support::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    reset_settings();
  }
  void TearDown() override {
    clean_hosts();
    temp_dir_test::TearDown();
  }
};

using test_support::is_dir;
using test_support::read_file;
using test_support::write_file;

struct parse_case {
  const char *text;
  int strict;
  int proto;
  const char *host;
  unsigned short port;
  const char *dir;
  const char *file;
  const char *path;
  const char *url;
  char ftp_type;
};

const parse_case parse_cases[] = {
    {"srv/a/b.html", 0, URLHTTP, "srv", 80, "a", "b.html", "/a/b.html", "http://srv:80/a/b.html", 0},
    {"srv:81", 0, URLHTTP, "srv", 81, "", "", "/", "http://srv:81/", 0},
    {"srv:pub/x", 0, URLFTP, "srv", 21, "pub", "x", "/pub/x", "ftp://srv:21/pub/x", 'I'},
    {"srv:/pub/x", 0, URLFTP, "srv", 21, "/pub", "x", "%2Fpub/x", "ftp://srv:21/%2Fpub/x", 'I'},
    {"ftp://h/pub/x", 0, URLFTP, "h", 21, "pub", "x", "/pub/x", "ftp://h:21/pub/x", 'I'},
    {"ftp://h:2121//pub/x", 0, URLFTP, "h", 2121, "/pub", "x", "%2Fpub/x", "ftp://h:2121/%2Fpub/x", 'I'},
    {"http://h:65535/", 0, URLHTTP, "h", 65535, "", "", "/", "http://h:65535/", 0},
    {"http://h:000443/x", 0, URLHTTP, "h", 443, "", "x", "/x", "http://h:443/x", 0},
    {"HTTP://H/x", 0, URLHTTP, "H", 80, "", "x", "/x", "http://H:80/x", 0},
    {"URL: http://h/", 1, URLHTTP, "h", 80, "", "", "/", "http://h:80/", 0},
    {"url:http://h/", 0, URLHTTP, "h", 80, "", "", "/", "http://h:80/", 0},
    {"http://h//a/./b/../c.html", 0, URLHTTP, "h", 80, "a", "c.html", "/a/c.html", "http://h:80/a/c.html", 0},
    {"http://h/../x", 0, URLHTTP, "h", 80, "", "x", "/x", "http://h:80/x", 0},
    {"http://h/a/..", 0, URLHTTP, "h", 80, "", "", "/", "http://h:80/", 0},
    {"http://h/a%20b/%7Efile", 0, URLHTTP, "h", 80, "a b", "~file", "/a%20b/%7Efile",
     "http://h:80/a%20b/%7Efile", 0},
    {"http://h/100%25", 0, URLHTTP, "h", 80, "", "100%", "/100%25", "http://h:80/100%25", 0},
    {"http://h/d/", 0, URLHTTP, "h", 80, "d", "", "/d/", "http://h:80/d/", 0},
    {"ftp://h/pub/f;type=a", 0, URLFTP, "h", 21, "pub", "f", "/pub/f", "ftp://h:21/pub/f", 'a'},
    {"ftp://h/pub/f;type=d", 0, URLFTP, "h", 21, "pub", "f", "/pub/f", "ftp://h:21/pub/f", 'I'},
    {"ftp://h/pub/f;type=A", 0, URLFTP, "h", 21, "pub", "f", "/pub/f", "ftp://h:21/pub/f", 'A'},
    {"http://h/f;type=a", 0, URLHTTP, "h", 80, "", "f;type=a", "/f;type=a", "http://h:80/f;type=a", 0},
    {"http://h/p.html#s", 0, URLHTTP, "h", 80, "", "p.html#s", "/p.html%23s", "http://h:80/p.html%23s", 0},
    {"http://h/q?a=b/c", 0, URLHTTP, "h", 80, "q?a=b", "c", "/q?a=b/c", "http://h:80/q?a=b/c", 0},
    {"http://%68ost/", 0, URLHTTP, "host", 80, "", "", "/", "http://host:80/", 0},
    // In an HTTP path "%2F" and "%3F" stay escapes: no directory, no query, no climb.
    {"http://h/%2E%2E%2F%2E%2E%2Fetc/passwd", 0, URLHTTP, "h", 80, "..%2F..%2Fetc", "passwd",
     "/..%2F..%2Fetc/passwd", "http://h:80/..%2F..%2Fetc/passwd", 0},
    {"http://h/a%3Fx", 0, URLHTTP, "h", 80, "", "a%3Fx", "/a%3Fx", "http://h:80/a%3Fx", 0},
    {"http://h/a?x", 0, URLHTTP, "h", 80, "", "a?x", "/a?x", "http://h:80/a?x", 0},
    {"http://h/d%2fe/f%3f", 0, URLHTTP, "h", 80, "d%2Fe", "f%3F", "/d%2Fe/f%3F", "http://h:80/d%2Fe/f%3F", 0},
    // A "%25" that would read as one of those once decoded stays too; other ones decode.
    {"http://h/a%252Fb%25c", 0, URLHTTP, "h", 80, "", "a%252Fb%c", "/a%252Fb%25c",
     "http://h:80/a%252Fb%25c", 0},
    {"http://h/%2525", 0, URLHTTP, "h", 80, "", "%2525", "/%2525", "http://h:80/%2525", 0},
    // FTP names decode whole, as the commands send them.
    {"ftp://h/a%3Fx", 0, URLFTP, "h", 21, "", "a?x", "/a?x", "ftp://h:21/a?x", 'I'},
    {"http://h/a/%2E%2E", 0, URLHTTP, "h", 80, "", "", "/", "http://h:80/", 0},
    // Control bytes never reach the request line raw.
    {"http://h/a%0D%0AX:%20y", 0, URLHTTP, "h", 80, "", "a\r\nX: y", "/a%0D%0AX%3A%20y",
     "http://h:80/a%0D%0AX%3A%20y", 0},
};

TEST_F(UrlTest, ParseTable) {
  for (const auto &c : parse_cases) {
    SCOPED_TRACE(std::string("url '") + c.text + "' strict " + std::to_string(c.strict));
    auto u = newurl();
    ASSERT_EQ(parseurl(c.text, u.get(), c.strict), URLOK);
    EXPECT_EQ(u->proto, c.proto);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->dir, c.dir);
    EXPECT_EQ(u->file, c.file);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->url, c.url);
    EXPECT_EQ(u->ftp_type, c.ftp_type);
    EXPECT_FALSE(u->user);
    EXPECT_FALSE(u->passwd);
  }
}

// https is HTTP with TLS, to port 443 unless told otherwise; an IPv6 address stands in
// brackets in every text built from the record, in its canonical form.
TEST_F(UrlTest, SecureAndIPv6Urls) {
  struct {
    const char *text;
    bool tls;
    const char *host;
    unsigned short port;
    const char *url;
  } cases[] = {
      {"https://h/a/b.html", true, "h", 443, "https://h:443/a/b.html"},
      {"HTTPS://h:8443/", true, "h", 8443, "https://h:8443/"},
      {"https://u:p@h/x", true, "h", 443, "https://u:p@h:443/x"},
      {"URL:https://h", true, "h", 443, "https://h:443/"},
      {"http://h/", false, "h", 80, "http://h:80/"},
      {"http://[::1]:8080/x", false, "::1", 8080, "http://[::1]:8080/x"},
      {"http://[::1]/", false, "::1", 80, "http://[::1]:80/"},
      {"https://[0:0::1]/d/", true, "::1", 443, "https://[::1]:443/d/"},
      {"http://[2001:DB8:0:0:0:0:0:1]/", false, "2001:db8::1", 80, "http://[2001:db8::1]:80/"},
      {"http://u@[::ffff:10.0.0.1]:81/f", false, "::ffff:10.0.0.1", 81, "http://u@[::ffff:10.0.0.1]:81/f"},
      {"[::1]:81/x", false, "::1", 81, "http://[::1]:81/x"},
      {"ftp://[::1]/pub/f", false, "::1", 21, "ftp://[::1]:21/pub/f"},
      // A host that only decodes to an address takes the same canonical form.
      {"http://A%3a%3a/", false, "a::", 80, "http://[a::]:80/"},
      {"%3A%3A3A", false, "::3a", 80, "http://[::3a]:80/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto u = newurl();
    ASSERT_EQ(parseurl(c.text, u.get(), 0), URLOK);
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->url, c.url);
    EXPECT_EQ(urlproto(c.text), u->proto);
    EXPECT_TRUE(url_equal(c.text, c.url));
  }
  EXPECT_FALSE(url_equal("https://h/x", "http://h:443/x")) << "the scheme tells them apart";
  EXPECT_EQ(skip_proto("https://u:p@h/"), 8);
  EXPECT_EQ(hide_password("https://u:pw@h/"), "https://u:xx@h/");
}

TEST_F(UrlTest, ParseErrors) {
  struct {
    const char *text;
    int strict;
    retr_code code;
  } cases[] = {
      {"srv/a/b.html", 1, URLBADPROTO},
      {"ftp://h:/x", 0, URLBADPORTNUM},
      {"http://h:/", 0, URLBADPORTNUM},
      {"http://h:12a/", 0, URLBADPORTNUM},
      {"http://h:0/", 0, URLBADPORTNUM},
      // A port past 16 bits is refused, not wrapped round to another server's port.
      {"http://h:65536/", 0, URLBADPORTNUM},
      {"http://h:70000/", 0, URLBADPORTNUM},
      {"http://127.0.0.1:99999/", 0, URLBADPORTNUM},
      {"ftp://h:131093/x", 0, URLBADPORTNUM},
      {"h:99999", 0, URLBADPORTNUM},
      {"http://[::1]:65537/", 0, URLBADPORTNUM},
      {"http://h:99999999999999999999999/", 0, URLBADPORTNUM},
      {"", 0, URLBADHOSTNAME},
      {"/x", 0, URLBADHOSTNAME},
      {":80", 0, URLBADHOSTNAME},
      {"http://", 0, URLBADHOSTNAME},
      {"http://u:p@/x", 0, URLBADHOSTNAME},
      {"gopher://h/", 0, URLBADPROTO},
      {"shttp://h/", 1, URLBADPROTO},
      {"https:/h/", 0, URLBADPROTO},
      // Brackets hold an IPv6 address and nothing else.
      {"http://[::1/x", 0, URLBADHOSTNAME},
      {"http://[::1]x/", 0, URLBADHOSTNAME},
      {"http://[h]/", 0, URLBADHOSTNAME},
      {"http://[127.0.0.1]/", 0, URLBADHOSTNAME},
      {"http://[]/", 0, URLBADHOSTNAME},
      {"http://[::1]:/", 0, URLBADPORTNUM},
      {"http://[::1]:8o/", 0, URLBADPORTNUM},
      {"mailto:a@b", 0, URLBADPROTO},
      {"news:x", 1, URLBADPROTO},
      {"HTTP:/h/x", 0, URLBADPROTO},
      {"  URL: http://h/", 1, URLBADPROTO},
      // A host goes raw into request headers: one holding a control byte is refused.
      {"http://h%0D%0AX:1/", 0, URLBADHOSTNAME},
      {"http://h%00/", 0, URLBADHOSTNAME},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("url '") + c.text + "' strict " + std::to_string(c.strict));
    auto u = newurl();
    EXPECT_EQ(parseurl(c.text, u.get(), c.strict), c.code);
  }
}

TEST_F(UrlTest, CredentialsAndHiddenPassword) {
  struct {
    const char *text;
    const char *user;  // null: absent
    const char *passwd;
    const char *host;
    const char *shown;
    const char *hidden;
  } cases[] = {
      {"http://u:p@h/f", "u", "p", "h", "http://u:p@h:80/f", "http://u:x@h:80/f"},
      {"http://u:pass@h/f", "u", "pass", "h", "http://u:pass@h:80/f", "http://u:xxxx@h:80/f"},
      {"ftp://u@h/f", "u", nullptr, "h", "ftp://u@h:21/f", "ftp://u@h:21/f"},
      {"http://u:p:q@h/", "u", "p:q", "h", "http://u:p%3Aq@h:80/", "http://u:xxxxx@h:80/"},
      {"http://u:@h/", "u", "", "h", "http://u:@h:80/", "http://u:@h:80/"},
      {"http://@h/", "", nullptr, "h", "http://@h:80/", "http://@h:80/"},
      {"http://a%20b:c%40d@h/", "a b", "c@d", "h", "http://a%20b:c%40d@h:80/", "http://a%20b:xxxxx@h:80/"},
      {"URL:ftp://anon:me@h:2121/x", "anon", "me", "h", "ftp://anon:me@h:2121/x", "ftp://anon:xx@h:2121/x"},
      {"http://h/u@x", nullptr, nullptr, "h", "http://h:80/u%40x", "http://h:80/u%40x"},
      // A "/" in the credentials or the host stays encoded, or the text would end the
      // authority there and name another host.
      {"http://127.0.0.2%2F:secret@127.0.0.1:8080/start", "127.0.0.2/", "secret", "127.0.0.1",
       "http://127.0.0.2%2F:secret@127.0.0.1:8080/start", "http://127.0.0.2%2F:xxxxxx@127.0.0.1:8080/start"},
      {"http://user:pa%2Fss@h/", "user", "pa/ss", "h", "http://user:pa%2Fss@h:80/", "http://user:xxxxxxx@h:80/"},
      {"http://a%2Fb/x", nullptr, nullptr, "a/b", "http://a%2Fb:80/x", "http://a%2Fb:80/x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto u = newurl();
    ASSERT_EQ(parseurl(c.text, u.get(), 0), URLOK);
    EXPECT_EQ(u->user, c.user ? opt_string(c.user) : std::nullopt);
    EXPECT_EQ(u->passwd, c.passwd ? opt_string(c.passwd) : std::nullopt);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->url, c.shown);
    EXPECT_EQ(str_url(u.get(), 0), opt_string(c.shown));
    EXPECT_EQ(str_url(u.get(), 1), opt_string(c.hidden));
    EXPECT_EQ(hide_password(u->url.c_str()), c.hidden);
    auto again = newurl();
    ASSERT_EQ(parseurl(u->url.c_str(), again.get(), 1), URLOK);
    EXPECT_EQ(again->user, u->user);
    EXPECT_EQ(again->passwd, u->passwd);
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->url, u->url);
  }
}

TEST_F(UrlTest, StrUrlOfBuiltRecords) {
  parsed_url u;
  u.proto = URLHTTP;
  u.host = "Srv";
  u.port = 80;
  u.dir = "a b";
  u.file = "c.html";
  EXPECT_EQ(str_url(&u, 0), opt_string("http://Srv:80/a%20b/c.html"));
  u.proto = URLFTP;
  u.port = 21;
  u.dir = "/pub dir";
  u.file = "";
  EXPECT_EQ(str_url(&u, 0), opt_string("ftp://Srv:21/%2Fpub%20dir/"));
  u.proto = URLBADPROTO;
  EXPECT_EQ(str_url(&u, 0), std::nullopt);
  u.proto = URLFILE;
  EXPECT_EQ(str_url(&u, 0), std::nullopt);
}

TEST_F(UrlTest, ParseUname) {
  struct {
    const char *text;
    retr_code code;
    const char *user;
    const char *passwd;
  } cases[] = {
      {"http://u:p@h/", URLOK, "u", "p"},
      {"http://u@h/", URLOK, "u", nullptr},
      {"ftp://u:p:q@h/", URLOK, "u", "p:q"},
      {"http://@h/", URLOK, "", nullptr},
      {"http://h/u:p@x", URLOK, nullptr, nullptr},
      {"http://h", URLOK, nullptr, nullptr},
      {"URL:  http://u:p@h", URLOK, "u", "p"},
      {"mailto:me@there", URLOK, "me", nullptr},
      {"u:p@h/", URLBADPROTO, nullptr, nullptr},
      {"http:", URLOK, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    opt_string user = "stale", passwd = "stale";
    EXPECT_EQ(parse_uname(c.text, &user, &passwd), c.code);
    EXPECT_EQ(user, c.user ? opt_string(c.user) : std::nullopt);
    EXPECT_EQ(passwd, c.passwd ? opt_string(c.passwd) : std::nullopt);
  }
}

TEST_F(UrlTest, Scanners) {
  struct {
    const char *text;
    int skip_url, has_proto, skip_proto;
  } cases[] = {
      {"http://h", 0, 1, 7},
      {"HTTP://h", 0, 1, 7},
      {"ftp://h", 0, 1, 6},
      {"mailto:x", 0, 1, 7},
      {"whois++:x", 0, 1, 8},
      {"foo:x", 0, 0, 0},
      {"srv/x", 0, 0, 0},
      {"URL:http://h", 4, 1, 11},
      {"url: \t ftp://h", 7, 1, 13},
      {"URL:", 4, 0, 0},
      {"  URL:http://h", 0, 0, 0},
      {"URLhttp://h", 0, 0, 0},
      {"http:", 0, 1, 5},
      {"http:/x", 0, 1, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(skip_url(c.text), c.skip_url);
    EXPECT_EQ(has_proto(c.text), c.has_proto);
    EXPECT_EQ(skip_proto(c.text), c.skip_proto);
  }
  EXPECT_EQ(skip_uname("u@h/x"), 2);
  EXPECT_EQ(skip_uname("u:p@h"), 4);
  EXPECT_EQ(skip_uname("h/u@x"), 0);
  EXPECT_EQ(skip_uname("h"), 0);
}

TEST_F(UrlTest, Urlproto) {
  struct {
    const char *text;
    retr_code code;
  } cases[] = {
      {"http://h/x", URLHTTP}, {"FTP://h/x", URLFTP},   {"URL:ftp://h", URLFTP},
      {"srv:pub/x", URLBADPORTNUM}, {"srv:/x", URLFTP}, {"srv:", URLFTP},
      {"srv:81/x", URLHTTP},   {"srv:81", URLHTTP},     {"srv/x", URLHTTP},
      {"srv", URLHTTP},        {"srv/a:b", URLHTTP},    {"mailto:x", URLBADPORTNUM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlproto(c.text), c.code);
  }
}

TEST_F(UrlTest, ParseDir) {
  struct {
    const char *path, *dir, *file;
  } cases[] = {
      {"a/b/c.html", "a/b", "c.html"}, {"c.html", "", "c.html"}, {"", "", ""},
      {"/c.html", "/", "c.html"},      {"/", "/", ""},           {"/a/b", "/a", "b"},
      {"a/", "a", ""},                 {"a/.", "a/.", ""},       {"a/b/..", "a/b/..", ""},
      {"/.", "/.", ""},                {"/..", "/..", ""},       {".", ".", ""},
      {"..", "..", ""},                {"a/...", "a", "..."},    {"..x", "", "..x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string dir = "stale", file = "stale";
    parse_dir(c.path, &dir, &file);
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(file, c.file);
  }
}

TEST_F(UrlTest, FtpType) {
  struct {
    const char *in;
    char type;
    const char *out;
  } cases[] = {
      {"f;type=a", 'a', "f"}, {";type=i", 'i', ""},        {"type=a", 0, "type=a"},
      {"f;TYPE=a", 0, "f;TYPE=a"}, {"f;type=", 0, "f;type="}, {"f;type=ab", 0, "f;type=ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = c.in;
    EXPECT_EQ(process_ftp_type(path), c.type);
    EXPECT_EQ(path, c.out);
  }
}

// A name that only looks like a type suffix after decoding is part of the name, also when
// the canonical text is parsed again.
TEST_F(UrlTest, EncodedTypeSuffixStaysInTheName) {
  struct {
    const char *in, *dir, *file, *url;
  } cases[] = {
      {"ftp://h/f%3Btype=a", "", "f;type=a", "ftp://h:21/f%3Btype=a"},
      {"ftp://h/d%3Btype=x/", "d;type=x", "", "ftp://h:21/d;type=x/"},
      {"ftp://h/d%3Btype=/", "d;type=", "", "ftp://h:21/d%3Btype=/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    auto u = newurl();
    ASSERT_EQ(parseurl(c.in, u.get(), 0), URLOK);
    EXPECT_EQ(u->dir, c.dir);
    EXPECT_EQ(u->file, c.file);
    EXPECT_EQ(u->url, c.url);
    auto again = newurl();
    ASSERT_EQ(parseurl(u->url.c_str(), again.get(), 0), URLOK);
    EXPECT_EQ(again->dir, c.dir);
    EXPECT_EQ(again->file, c.file);
    EXPECT_EQ(again->ftp_type, 'I');
  }
}

TEST_F(UrlTest, EncodeDecode) {
  EXPECT_EQ(encode_string(" <>\"#%{}|\\^~[]`@:\x1b"),
            "%20%3C%3E%22%23%25%7B%7D%7C%5C%5E%7E%5B%5D%60%40%3A%1B");
  EXPECT_EQ(encode_string("a/b.c-d_e?f=g&h;i+j\xe9"), "a/b.c-d_e?f=g&h;i+j\xe9");
  EXPECT_EQ(encode_string("a\r\nb\t"), "a%0D%0Ab%09");
  EXPECT_EQ(contains_unsafe("plain/name.html"), 0);
  EXPECT_EQ(contains_unsafe("\xe9t\xe9"), 0);
  EXPECT_EQ(contains_unsafe("a~b"), 1);
  EXPECT_EQ(contains_unsafe("a\nb"), 1);

  struct {
    const char *in, *out;
  } cases[] = {
      {"a%20b", "a b"}, {"%7e%7E", "~~"}, {"%4", "%4"}, {"x%", "x%"},
      {"%zz", "%zz"},   {"%2", "%2"},     {"%%41", "%A"}, {"100%25", "100%"},
      {"%e9", "\xe9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    decode_string(s);
    EXPECT_EQ(s, c.out);
  }
  std::string nul = "a%00b";
  decode_string(nul);
  EXPECT_EQ(nul, std::string("a\0b", 3));
}

TEST_F(UrlTest, UrlEqual) {
  struct {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"http://h/a/./b.html", "h:80/a/b.html", 1},
      {"http://h/%7Ex", "http://h/~x", 1},
      {"HTTP://h/x", "http://h:80/x", 1},
      {"http://H/x", "http://h/x", 0},
      {"http://h/x", "ftp://h/x", 0},
      {"http://h/x", "http://h:81/x", 0},
      {"http://h/x", "https://h/x", 0},
      {"https://h/x", "https://h:443/x", 1},
      {"", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(url_equal(c.a, c.b), c.equal);
  }
}

TEST_F(UrlTest, Getproxy) {
  EXPECT_EQ(getproxy(URLHTTP), std::nullopt);
  EXPECT_EQ(getproxy(URLFTP), std::nullopt);
  setenv("http_proxy", "http://env:3128/", 1);
  setenv("ftp_proxy", "http://fenv:3128/", 1);
  EXPECT_EQ(getproxy(URLHTTP), opt_string("http://env:3128/"));
  EXPECT_EQ(getproxy(URLFTP), opt_string("http://fenv:3128/"));
  EXPECT_EQ(getproxy(URLBADPROTO), std::nullopt);
  opt.httpproxy = "http://set:8080/";
  EXPECT_EQ(getproxy(URLHTTP), opt_string("http://set:8080/"));
  EXPECT_EQ(getproxy(URLFTP), opt_string("http://fenv:3128/"));
  opt.httpproxy = "";
  opt.ftpproxy = "";
  EXPECT_EQ(getproxy(URLHTTP), opt_string(""));
  EXPECT_EQ(getproxy(URLFTP), opt_string(""));
  // https has a proxy of its own: the http one is not asked to tunnel.
  EXPECT_EQ(getproxy(URLHTTP, true), std::nullopt);
  setenv("https_proxy", "http://senv:3128/", 1);
  EXPECT_EQ(getproxy(URLHTTP, true), opt_string("http://senv:3128/"));
  opt.httpsproxy = "http://sset:8080/";
  EXPECT_EQ(getproxy(URLHTTP, true), opt_string("http://sset:8080/"));
  unsetenv("https_proxy");
}

TEST_F(UrlTest, UrlsFromPlainText) {
  struct {
    const char *text;
    std::vector<std::string> urls;
  } cases[] = {
      {"see http://h/a.html, ftp://f/p (and HTTP://H/b#c)", {"http://h/a.html", "ftp://f/p", "HTTP://H/b"}},
      {"srv/x", {}},
      {"", {}},
      {"http://a/1 http://a/2\nhttp://a/3\r\n", {"http://a/1", "http://a/2", "http://a/3"}},
      {"<a href=\"http://h/q?x=1&y=2\">mailto:me@h</a>", {"http://h/q?x=1&y=2", "mailto:me@h"}},
      {"xhttp://h/y", {"http://h/y"}},
      {"'ftp://h/'`news:x`", {"ftp://h/", "news:x"}},
      {"http://a/1!http://a/2{http://a/3}http://a/4|http://a/5)http://a/6>x",
       {"http://a/1", "http://a/2", "http://a/3", "http://a/4", "http://a/5", "http://a/6"}},
      {"http://h/a;b=c&d~e@f:1[x]\\y^z", {"http://h/a;b=c&d~e@f:1[x]\\y^z"}},
      {"http://h/\xe9t\xe9 http://h/ok", {"http://h/", "http://h/ok"}},
      // The prefix must be followed by something: a bare prefix at the end is not a URL.
      {"ends with http:", {}},
      {"http:x", {"http:x"}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string name = "list" + std::to_string(n++) + ".txt";
    write_file(name, c.text);
    urlpos_list list = get_urls_file(name.c_str());
    std::vector<std::string> got;
    for (const auto &p : list) {
      got.push_back(p.url);
      EXPECT_FALSE(p.local_name);
      EXPECT_EQ(p.flags, 0);
    }
    EXPECT_EQ(got, c.urls);
  }
  opt.quiet = 1;
  EXPECT_TRUE(get_urls_file("no-such-file").empty());
}

TEST_F(UrlTest, UrlsFromStandardInput) {
  write_file("in.txt", "one http://h/a two ftp://h/b\n");
  FILE *saved = stdin;
  FILE *in = std::fopen("in.txt", "rb");
  ASSERT_NE(in, nullptr);
  stdin = in;
  urlpos_list list = get_urls_file("-");
  stdin = saved;
  std::fclose(in);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "http://h/a");
  EXPECT_EQ(list[1].url, "ftp://h/b");
}

TEST_F(UrlTest, Construct) {
  struct {
    const char *base, *link;
    int relative;
    const char *joined;
  } cases[] = {
      {"http://h:80/d/x.html", "y.html", 1, "http://h:80/d/y.html"},
      {"http://h", "y.html", 1, "http://h/y.html"},
      {"http://h/", "y.html", 1, "http://h/y.html"},
      {"http://h:80/d/x.html", "/z.html", 1, "http://h:80/z.html"},
      {"http://h", "/z.html", 1, "http://h/z.html"},
      {"http://h:80/d/x.html", "../up.html", 1, "http://h:80/d/../up.html"},
      {"http://h:80/d/", "sub/", 1, "http://h:80/d/sub/"},
      {"ftp://f/a/b", "/c", 1, "ftp://f/c"},
      {"x.html", "y.html", 1, "x.html/y.html"},
      {"http://h/d/", "http://o/c.html", 0, "http://o/c.html"},
      // A network-path reference names a host: only the scheme comes from the base.
      {"http://u:p@h:80/d/x.html", "//o:81/c.html", 1, "http://o:81/c.html"},
      {"https://h/d/", "//o/", 1, "https://o/"},
      {"ftp://f/a/b", "//g/c", 1, "ftp://g/c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.link);
    EXPECT_EQ(construct(c.base, c.link, static_cast<int>(std::strlen(c.link)), c.relative), c.joined);
  }
  // Only the given length of the link counts.
  EXPECT_EQ(construct("http://h/d/x", "a.html\" rest", 6, 1), "http://h/d/a.html");
  EXPECT_EQ(construct("http://h/d/x", "http://o/ rest", 9, 0), "http://o/");
}

TEST_F(UrlTest, AddUrlPutsNewestFirst) {
  urlpos_list l;
  add_url(l, "http://h/1", "h/1");
  add_url(l, "http://h/2", nullptr);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].url, "http://h/2");
  EXPECT_FALSE(l[0].local_name);
  EXPECT_EQ(l[1].url, "http://h/1");
  EXPECT_EQ(l[1].local_name, opt_string("h/1"));
  EXPECT_EQ(l[1].flags, 0);
}

// A record survives being released and reused; the proxy record goes with it.
TEST_F(UrlTest, FreeurlAndReuse) {
  auto u = newurl();
  EXPECT_EQ(u->proto, URLBADPROTO);
  ASSERT_EQ(parseurl("http://u:p@h/a/b", u.get(), 0), URLOK);
  u->proxy = newurl();
  u->referer = "http://r/";
  u->local = "b";
  freeurl(u.get());
  EXPECT_FALSE(u->proxy);
  EXPECT_FALSE(u->user);
  EXPECT_FALSE(u->local);
  ASSERT_EQ(parseurl("ftp://h2/c", u.get(), 0), URLOK);
  EXPECT_EQ(u->url, "ftp://h2:21/c");
  EXPECT_FALSE(u->user);
  EXPECT_FALSE(u->passwd);
}

// The dispatcher hangs the requested URL in `proxy` before it parses the proxy's own URL
// into the outer record; the parse must not drop it.
TEST_F(UrlTest, ParsingKeepsTheRecordsItDoesNotFill) {
  auto u = newurl();
  u->proxy = newurl();
  ASSERT_EQ(parseurl("http://target/f", u->proxy.get(), 0), URLOK);
  u->referer = "http://r/";
  ASSERT_EQ(parseurl("http://proxy:3128/", u.get(), 0), URLOK);
  EXPECT_EQ(u->url, "http://proxy:3128/");
  ASSERT_TRUE(u->proxy);
  EXPECT_EQ(u->proxy->url, "http://target:80/f");
  EXPECT_EQ(u->referer, opt_string("http://r/"));
}

// The debug trace of a parse shows the URL but never its password.
TEST_F(UrlTest, DebugTraceHidesPassword) {
  opt.debug = 1;
  log_init("debug.log", 0);
  auto u = newurl();
  ASSERT_EQ(parseurl("http://joe:s3cret@h/a/b.html", u.get(), 0), URLOK);
  log_close();
  opt.debug = 0;
  std::string log = read_file("debug.log");
  EXPECT_NE(log.find("parseurl (\"http://joe:xxxxxx@h/a/b.html\") -> host h -> opath a/b.html -> "
                     "dir a -> file b.html -> ndir a\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(UrlTest, FreeurlOfNullIsAProgrammingError) {
  EXPECT_DEATH(freeurl(nullptr), "u != \\(\\(void \\*\\)0\\)");
}

}  // namespace
