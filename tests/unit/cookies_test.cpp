// The cookie store: what Set-Cookie stores, the Cookie line, dates, bounds, files, masking.
#include "cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// The tests pass this fixed time to the store as the current time, so expiry results do not depend
// on the real clock. Times in expected files derive from it: Max-Age=1000 gives 1700001000.
const time_t NOW = 1700000000;  // 2023-11-14 22:13:20 GMT

// Builds the URL a cookie comes from or goes to. The defaults mean the root path over plain http,
// so a test that needs https has to spell out the path as well.
cookie_url at(const char *host, const char *path = "/", bool secure = false) {
  return {host, path, secure};
}

// The weekday and the zone may be missing and the date parts may stand in several orders, but
// time, day, month and year must be there and valid. Failure is -1, because 0 is a real result:
// the first second of 1970.
TEST(CookieDate, FormsServersSend) {
  struct Case {
    const char *text;
    time_t want;
  } cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
      {"Wed, 09-Jun-2021 10:18:14 GMT", 1623233894},
      {"Wed Jun  9 10:18:14 2021", 1623233894},
      {"09 Jun 2021 10:18:14", 1623233894},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},  // "forever", past 2038
      {"Sun, 06 Nov 94 08:49:37 GMT", 784111777},       // two digits: 70-99 are 19xx
      {"Wed, 06 Nov 30 08:49:37 GMT", 1920185377},      // 0-69 are 20xx
      {"Wed, 09 Jun 2021", -1},                         // no time
      {"Wed, 09 Foo 2021 10:18:14 GMT", -1},            // no month
      {"Wed, 31 Feb 2021 10:18:14 GMT", -1},            // no such day
      {"Wed, 09 Jun 1600 10:18:14 GMT", -1},            // before the calendar the RFC knows
      {"Wed, 09 Jun 2021 10:61:14 GMT", -1},
      {"", -1},
      {"tomorrow", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(cookie_date(c.text), c.want) << c.text;
}

TEST(CookieMatching, DomainsAndPaths) {
  struct Domain {
    const char *host, *domain;
    bool match;
  } domains[] = {
      {"example.com", "example.com", true},     {"www.example.com", "example.com", true},
      {"wwwexample.com", "example.com", false}, {"example.com", "www.example.com", false},
      {"a.b.example.com", "example.com", true}, {"127.0.0.1", "0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},         {"example.com", "", false},
  };
  for (const Domain &d : domains) EXPECT_EQ(domain_match(d.host, d.domain), d.match) << d.host << " " << d.domain;
  // A cookie path covers a request path that equals it or goes on below it at a slash. /a
  // therefore covers /a/b but not /ab, and /a/ does not cover /a, which is shorter than it.
  struct Path {
    const char *path, *cookie_path;
    bool match;
  } paths[] = {
      {"/", "/", true},          {"/a/b", "/a", true},   {"/a/b", "/a/", true},
      {"/ab", "/a", false},      {"/a", "/a/", false},   {"/a", "/a", true},
      {"/", "/a", false},        {"/a/b/c", "/a/b", true},
  };
  for (const Path &p : paths) EXPECT_EQ(path_match(p.path, p.cookie_path), p.match) << p.path << " " << p.cookie_path;
  // The default path is the URL path up to its last slash, without that slash: /a/b/f.html gives
  // /a/b and /a/ gives /a. When nothing is left, as for /f.html, or the path does not start with a
  // slash, it is "/".
  struct Default {
    const char *path, *want;
  } defaults[] = {{"", "/"}, {"x", "/"}, {"/", "/"}, {"/f.html", "/"}, {"/a/b/f.html", "/a/b"}, {"/a/", "/a"}};
  for (const Default &d : defaults) EXPECT_EQ(default_cookie_path(d.path), d.want) << d.path;
}

// What one Set-Cookie from one URL stores, or why it is refused.
TEST(SetCookie, StorageModel) {
  // One header, the URL it came from and the cookie expected in the store. The columns after the
  // verdict are compared for COOKIE_STORED rows alone; for the others they have no effect on the
  // result.
  struct Case {
    const char *header;
    cookie_url from;
    // COOKIE_EXPIRED is kept apart from COOKIE_REFUSED: the header was valid but asks for a cookie
    // whose time is over, so nothing is stored and no reason is demanded.
    cookie_verdict verdict;
    const char *domain, *path;
    bool host_only, persistent, secure, http_only;
    // Max-Age wins over Expires: with Max-Age=60 beside a 1970 date the expiry is NOW + 60. A
    // Max-Age or Expires that cannot be parsed is ignored, which leaves a session cookie rather
    // than a refusal; such rows have persistent false.
    time_t expiry;
  } cases[] = {
      {"sid=abc", at("www.example.com", "/d/f.html"), COOKIE_STORED, "www.example.com", "/d", true, false, false, false, 0},
      {"sid=abc; Path=/; Domain=example.com", at("www.example.com"), COOKIE_STORED, "example.com", "/", false, false, false, false, 0},
      {"sid=abc; Domain=.EXAMPLE.com", at("www.example.com"), COOKIE_STORED, "example.com", "/", false, false, false, false, 0},
      {"sid=abc; Domain=www.example.com", at("www.example.com"), COOKIE_STORED, "www.example.com", "/", true, false, false, false, 0},
      {"sid=abc; Path=relative", at("h.example", "/a/b"), COOKIE_STORED, "h.example", "/a", true, false, false, false, 0},
      {"sid=abc; Max-Age=60", at("h.example"), COOKIE_STORED, "h.example", "/", true, true, false, false, NOW + 60},
      {"sid=abc; Expires=Fri, 31 Dec 9999 23:59:59 GMT", at("h.example"), COOKIE_STORED, "h.example", "/", true, true, false, false, 253402300799},
      {"sid=abc; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", at("h.example"), COOKIE_STORED, "h.example", "/", true, true, false, false, NOW + 60},
      {"sid=abc; Expires=never", at("h.example"), COOKIE_STORED, "h.example", "/", true, false, false, false, 0},
      {"sid=abc; Max-Age=1x", at("h.example"), COOKIE_STORED, "h.example", "/", true, false, false, false, 0},
      {"sid=abc; Secure; HttpOnly", at("h.example", "/", true), COOKIE_STORED, "h.example", "/", true, false, true, true, 0},
      {"  sid = a b ; path=/x ", at("h.example"), COOKIE_STORED, "h.example", "/x", true, false, false, false, 0},
      {"sid=", at("h.example"), COOKIE_STORED, "h.example", "/", true, false, false, false, 0},
      {"sid=abc; Max-Age=0", at("h.example"), COOKIE_EXPIRED, "h.example", "", true, true, false, false, 0},
      {"sid=abc; Max-Age=-5", at("h.example"), COOKIE_EXPIRED, "h.example", "", true, true, false, false, 0},
      {"sid=abc; Expires=Thu, 01 Jan 1970 00:00:00 GMT", at("h.example"), COOKIE_EXPIRED, "h.example", "", true, true, false, false, 0},
      // Refused.
      {"sid=abc; Domain=com", at("www.example.com"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Domain=co.uk", at("www.example.co.uk"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Domain=github.io", at("me.github.io"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Domain=other.org", at("www.example.com"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Domain=ample.com", at("www.example.com"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Domain=www.example.com", at("example.com"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Domain=0.0.1", at("127.0.0.1"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=abc; Secure", at("h.example"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"__Secure-x=1", at("h.example", "/", true), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"__Host-x=1; Secure; Path=/a", at("h.example", "/", true), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"__Host-x=1; Secure; Path=/; Domain=example", at("h.example", "/", true), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"noequals", at("h.example"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"=abc", at("h.example"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=a\r\n b", at("h.example"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
      {"sid=a\x01", at("h.example"), COOKIE_REFUSED, "", "", true, false, false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    // A fresh jar for each row, so that the count of one below speaks for this header and no
    // earlier row can be replaced or protect its cookie.
    cookie_jar jar;
    cookie_outcome o = jar.set_cookie(c.header, c.from, NOW);
    EXPECT_EQ(o.verdict, c.verdict) << o.reason;
    if (c.verdict != COOKIE_STORED) {
      EXPECT_TRUE(jar.all().empty());
      if (c.verdict == COOKIE_REFUSED) {
        // The reason text itself is left open; a refusal just has to give one.
        EXPECT_STRNE(o.reason, "");
      }
      continue;
    }
    // Has to be an ASSERT, because the next line takes the first element and an empty store would
    // make that undefined.
    ASSERT_EQ(jar.all().size(), 1u);
    const cookie &k = jar.all()[0];
    EXPECT_EQ(k.domain, c.domain);
    EXPECT_EQ(k.path, c.path);
    EXPECT_EQ(k.host_only, c.host_only);
    EXPECT_EQ(k.persistent, c.persistent);
    EXPECT_EQ(k.secure, c.secure);
    EXPECT_EQ(k.http_only, c.http_only);
    // The expiry of a session cookie is not checked, since it has no end time to compare.
    if (c.persistent) {
      EXPECT_EQ(k.expiry, c.expiry);
    }
  }
}

TEST(SetCookie, BoundsOnSizeAndCount) {
  cookie_jar jar;
  // The bound covers name plus value without the equals sign. "n" with this value is one byte over
  // and refused; dropping one byte of the value brings the sum to exactly COOKIE_MAX_BYTES, which
  // is stored.
  const std::string big(COOKIE_MAX_BYTES, 'v');
  EXPECT_EQ(jar.set_cookie("n=" + big, at("h.example"), NOW).verdict, COOKIE_REFUSED);
  EXPECT_EQ(jar.set_cookie("n=" + big.substr(1), at("h.example"), NOW).verdict, COOKIE_STORED);
  // The slash and COOKIE_ATTRIBUTE_MAX letters make an attribute value one byte over its bound.
  // The whole cookie is refused then, not just the attribute dropped.
  EXPECT_EQ(jar.set_cookie("n=1; Path=/" + std::string(COOKIE_ATTRIBUTE_MAX, 'p'), at("h.example"), NOW).verdict,
            COOKIE_REFUSED);
  // The filler sits in an attribute with no meaning to the store, so length alone has to bring the
  // refusal.
  EXPECT_EQ(jar.set_cookie("n=1; X=" + std::string(COOKIE_HEADER_MAX, 'p'), at("h.example"), NOW).verdict,
            COOKIE_REFUSED);

  // One domain keeps its 50 most recently used; the first one set, used since, stays.
  jar.clear();
  jar.set_cookie("c0=x", at("one.example"), NOW);
  // Sixty names go into a store that keeps 50 for a domain. The limit is first passed at i = 50,
  // where c1 is the least recently used, and by i = 59 c1 to c10 have gone, leaving c0 and c11 to
  // c59.
  for (int i = 1; i < 60; ++i) {
    jar.set_cookie("c" + std::to_string(i) + "=x", at("one.example"), NOW + i);
    // Moves the last use of c0 to NOW + 30, before the limit is reached. Without it c0 would be
    // the oldest and the first one dropped.
    if (i == 30) jar.set_cookie("c0=x", at("one.example"), NOW + i);
  }
  EXPECT_EQ(jar.all().size(), COOKIES_PER_DOMAIN);
  std::string sent = jar.header_for(at("one.example"), NOW + 100);
  EXPECT_NE(sent.find("c0=x"), std::string::npos);
  // The equals sign is part of the search, so c11=x, which is still stored, does not count as a
  // find.
  EXPECT_EQ(sent.find("c1=x"), std::string::npos);
  EXPECT_NE(sent.find("c59=x"), std::string::npos);

  // And the store as a whole holds 3000.
  jar.clear();
  // 70 hosts with 50 cookies make 3500, and no host passes its own limit, so it is the total bound
  // that drops 500. The times are equal throughout, so this also fixes that cookies stored first
  // go first: h0 ends empty while h69 is kept.
  for (int d = 0; d < 70; ++d)
    for (int i = 0; i < 50; ++i)
      jar.set_cookie("c" + std::to_string(i) + "=x", at(("h" + std::to_string(d) + ".example").c_str()), NOW);
  EXPECT_EQ(jar.all().size(), COOKIES_MAX);
  EXPECT_TRUE(jar.header_for(at("h0.example"), NOW).empty());
  EXPECT_FALSE(jar.header_for(at("h69.example"), NOW).empty());
}

// A later Set-Cookie of the same name, domain and path takes the old one's place (and its
// creation time, so the order of the Cookie line keeps); an expired one removes it.
TEST(SetCookie, ReplacementAndExpiry) {
  cookie_jar jar;
  jar.set_cookie("a=1", at("h.example"), NOW);
  jar.set_cookie("b=2", at("h.example"), NOW + 1);
  jar.set_cookie("a=3", at("h.example"), NOW + 2);
  EXPECT_EQ(jar.header_for(at("h.example"), NOW + 3), "a=3; b=2");
  jar.set_cookie("a=x; Max-Age=0", at("h.example"), NOW + 4);
  EXPECT_EQ(jar.header_for(at("h.example"), NOW + 5), "b=2");
  // Another path is another cookie.
  jar.set_cookie("b=4; Path=/d", at("h.example"), NOW + 6);
  // The longer path comes first although that cookie was created later, and both are sent because
  // /d/f lies under /d as well as under /.
  EXPECT_EQ(jar.header_for(at("h.example", "/d/f"), NOW + 7), "b=4; b=2");
  // A persistent cookie ends at its time.
  jar.set_cookie("t=1; Max-Age=10", at("h.example"), NOW + 10);
  // Set at NOW + 10 for 10 seconds, t ends at NOW + 20. It is still sent one second earlier and
  // already gone in the expiry second itself. The search looks for t alone because b=2 is also in
  // the line.
  EXPECT_NE(jar.header_for(at("h.example"), NOW + 19).find("t=1"), std::string::npos);
  EXPECT_EQ(jar.header_for(at("h.example"), NOW + 20).find("t=1"), std::string::npos);

  // Plain http neither replaces nor removes what https set.
  jar.clear();
  jar.set_cookie("s=secret; Secure", at("h.example", "/", true), NOW);
  EXPECT_EQ(jar.set_cookie("s=forged", at("h.example"), NOW).verdict, COOKIE_REFUSED);
  // The verdict is COOKIE_REFUSED, not COOKIE_EXPIRED: the protection of the Secure cookie comes
  // before the removal that Max-Age=0 would bring.
  EXPECT_EQ(jar.set_cookie("s=x; Max-Age=0", at("h.example"), NOW).verdict, COOKIE_REFUSED);
  // Asked over https, as a Secure cookie would be missing from a plain http line even if it were
  // still stored.
  EXPECT_EQ(jar.header_for(at("h.example", "/", true), NOW), "s=secret");
}

// The Cookie line: which cookies go where, in the RFC's order.
TEST(CookieHeader, WhatGoesWhere) {
  cookie_jar jar;
  // Has no Domain attribute and so belongs to this host alone, which is why example.com and
  // sub.example.com receive dom=2 without it.
  jar.set_cookie("host=1", at("www.example.com", "/"), NOW);
  jar.set_cookie("dom=2; Domain=example.com", at("www.example.com", "/"), NOW + 1);
  jar.set_cookie("deep=3; Path=/a/b", at("www.example.com", "/"), NOW + 2);
  jar.set_cookie("mid=4; Path=/a", at("www.example.com", "/"), NOW + 3);
  jar.set_cookie("sec=5; Secure; Path=/", at("www.example.com", "/", true), NOW + 4);
  // Set last but with the earliest creation time. Longer paths go first and equal paths are
  // ordered by creation, so early=6 comes before mid=4 yet after deep=3; sorting by order of
  // insertion would fail here.
  jar.set_cookie("early=6; Path=/a", at("www.example.com", "/"), NOW - 10);
  struct Case {
    cookie_url to;
    const char *want;
  } cases[] = {
      {at("www.example.com", "/"), "host=1; dom=2"},
      {at("www.example.com", "/a/b/c.html"), "deep=3; early=6; mid=4; host=1; dom=2"},
      {at("www.example.com", "/a/b/c.html", true), "deep=3; early=6; mid=4; host=1; dom=2; sec=5"},
      {at("www.example.com", "/ab"), "host=1; dom=2"},
      {at("example.com", "/"), "dom=2"},
      {at("sub.example.com", "/a"), "dom=2"},
      {at("www.example.com.evil.org", "/"), ""},
      {at("other.org", "/a/b"), ""},
      {at("xexample.com", "/"), ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(jar.header_for(c.to, NOW + 5), c.want) << c.to.host << c.to.path << (c.to.secure ? " https" : "");
}

TEST(CookieFile, LoadsWhatCurlAndBrowsersWrite) {
  test_support::temp_dir dir("cookies");
  // Fields are separated by tabs: domain, subdomain flag, path, secure flag, expiry, name, value.
  // A line starting with # is a comment unless it starts with #HttpOnly_, a CR at the line end is
  // dropped, and expiry 0 marks a session cookie.
  write_file("in.txt",
             "# Netscape HTTP Cookie File\n"
             "# https://example/ a comment\n"
             "\n"
             ".example.com\tTRUE\t/\tFALSE\t0\tsession\ts1\n"
             "www.example.com\tFALSE\t/app\tTRUE\t2000000000\tsecure\ts2\r\n"
             "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t2000000000\thttponly\ts3\n"
             "example.com\tFALSE\t/\tFALSE\t2000000000\tnovalue\n"
             "old.example\tFALSE\t/\tFALSE\t1000\texpired\tx\n"
             "bad\tline\n"
             "example.com\tMAYBE\t/\tFALSE\t0\tflag\tx\n"
             "example.com\tFALSE\t/\tFALSE\t12abc\ttime\tx\n"
             "example.com\tFALSE\tnoslash\tFALSE\t0\tpath\tx\n");
  cookie_jar jar;
  std::string err;
  ASSERT_TRUE(jar.load("in.txt", NOW, &err)) << err;
  // Of nine cookie lines four are kept: session, secure, httponly and novalue. The expired one and
  // the four malformed ones are skipped without making the load fail.
  ASSERT_EQ(jar.all().size(), 4u);
  // The /app cookie leads because its path is longer. novalue is missing since its subdomain flag
  // is FALSE, which ties it to example.com itself.
  EXPECT_EQ(jar.header_for(at("www.example.com", "/app/x", true), NOW), "secure=s2; session=s1; httponly=s3");
  EXPECT_EQ(jar.header_for(at("example.com"), NOW), "session=s1; httponly=s3; novalue=");
  EXPECT_EQ(jar.header_for(at("www.example.com", "/app/x"), NOW), "session=s1; httponly=s3");
  EXPECT_FALSE(jar.load("missing.txt", NOW, &err));
  EXPECT_FALSE(err.empty());
}

TEST(CookieFile, SavedPrivatelyAndReadBack) {
  test_support::temp_dir dir("cookies");
  cookie_jar jar;
  // The Domain attribute makes this a cookie for subdomains too, which the file shows as a leading
  // dot and TRUE; the two cookies below are host-only and get neither.
  jar.set_cookie("keep=1; Max-Age=1000; Domain=example.com; Path=/p", at("www.example.com"), NOW);
  jar.set_cookie("sess=2; HttpOnly", at("www.example.com", "/", true), NOW);
  jar.set_cookie("sec=3; Secure; Max-Age=1000", at("www.example.com", "/", true), NOW);
  write_file("out.txt", "old contents\n");
  // Sets a wider mode explicitly, whatever the umask gave, so that the 0600 found afterwards must
  // come from save() and not from the file that was there.
  chmod("out.txt", 0644);
  std::string err;
  // With false as second argument session cookies stay out of the file, so sess must be missing;
  // the second save passes true and writes it with expiry 0.
  ASSERT_TRUE(jar.save("out.txt", false, NOW, &err)) << err;
  struct stat st;
  ASSERT_EQ(stat("out.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string text = read_file("out.txt");
  EXPECT_EQ(text.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
  EXPECT_NE(text.find(".example.com\tTRUE\t/p\tFALSE\t1700001000\tkeep\t1\n"), std::string::npos) << text;
  // The newline in front pins the start of the line: no leading dot for a host-only cookie and no
  // #HttpOnly_ prefix for one without that flag.
  EXPECT_NE(text.find("\nwww.example.com\tFALSE\t/\tTRUE\t1700001000\tsec\t3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("sess"), std::string::npos) << text;

  ASSERT_TRUE(jar.save("out.txt", true, NOW, &err)) << err;
  text = read_file("out.txt");
  EXPECT_NE(text.find("#HttpOnly_www.example.com\tFALSE\t/\tFALSE\t0\tsess\t2\n"), std::string::npos) << text;
  // Nothing is left beside it.
  int others = 0;
  // Any name other than out.txt in the directory would be a temporary file left by one of the two
  // saves.
  for (const auto &e : std::filesystem::directory_iterator("."))
    if (e.path().filename() != "out.txt") ++others;
  EXPECT_EQ(others, 0);

  cookie_jar back;
  ASSERT_TRUE(back.load("out.txt", NOW, &err));
  ASSERT_EQ(back.all().size(), 3u);
  EXPECT_EQ(back.header_for(at("www.example.com", "/p", true), NOW), "keep=1; sess=2; sec=3");
  // The Cookie line above cannot show these flags, so they are checked on the stored cookie. It is
  // looked up by name, which leaves the order of the store open.
  for (const cookie &c : back.all()) {
    if (c.name == "sess") {
      EXPECT_TRUE(c.http_only && !c.persistent && c.host_only);
    }
  }

  // A directory that cannot take the temporary file leaves an error, not a half file.
  EXPECT_FALSE(jar.save("no/such/dir/c.txt", true, NOW, &err));
  EXPECT_FALSE(err.empty());
}

TEST(CookieMasking, ValuesHiddenNamesAndAttributesShown) {
  // The header name must be Cookie or Set-Cookie in full, in either case, so Set-Cookie2 passes
  // unchanged. In Cookie the values of all pairs are hidden, in Set-Cookie just the first pair, as
  // the rest are attributes. A masked line gets one space after the colon even if it had none.
  struct Case {
    const char *line, *want;
  } cases[] = {
      {"Set-Cookie: sid=s3cr3t; Path=/; HttpOnly", "Set-Cookie: sid=<hidden>; Path=/; HttpOnly"},
      {"set-cookie:sid=s3cr3t", "set-cookie: sid=<hidden>"},
      {"Cookie: a=1; b=2", "Cookie: a=<hidden>; b=<hidden>"},
      {"Cookie: novalue", "Cookie: novalue=<hidden>"},
      {"Content-Type: text/html; charset=x", "Content-Type: text/html; charset=x"},
      {"Set-Cookie2: x=1", "Set-Cookie2: x=1"},
      {"no colon", "no colon"},
  };
  for (const Case &c : cases) EXPECT_EQ(masked_header_line(c.line), c.want) << c.line;
}

}  // namespace
