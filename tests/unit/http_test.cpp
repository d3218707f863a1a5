// The HTTP client: value parsers, dates, the request on the wire, and the exchange and
// retry loop against a scripted server on 127.0.0.1.
#include "http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "body-decode.h"
#include "fake_http.h"
#include "init.h"
#include "retr.h"
#include "run.h"
#include "share.h"
#include "url.h"
#include "zlib_support.h"

namespace {

TEST(StatusLine, CodeAndReasonOrMinusOne) {
  struct Case {
    const char *line;
    int code;
    const char *reason;
  } cases[] = {
      {"HTTP/1.0 200 OK", 200, "OK"},
      {"HTTP/1.1 404", 404, ""},
      {"HTTP/1.1 301 Moved Permanently", 301, "Moved Permanently"},
      {"HTTP/2.0 503 x y", 503, "x y"},
      {"HTTP/1.0 200OK", -1, nullptr},
      {"http/1.0 200 OK", -1, nullptr},
      {"HTTP/1 200 OK", -1, nullptr},
      {"HTTP/1.0  200 OK", -1, nullptr},
      {"HTTP/0.9 200 OK", -1, nullptr},
      {"HTTP/1.0 20 OK", -1, nullptr},
      {"HTTP/1.", -1, nullptr},
      {"", -1, nullptr},
      {"HTTP/99999999999999999999.0 200 OK", 200, "OK"},
  };
  for (const Case &c : cases) {
    const char *reason = "unset";
    EXPECT_EQ(parse_http_status_line(c.line, &reason), c.code) << c.line;
    if (c.reason)
      EXPECT_STREQ(reason, c.reason) << c.line;
    else
      EXPECT_EQ(reason, nullptr) << c.line;
  }
}

TEST(ContentRange, FullSyntaxOnly) {
  struct Case {
    const char *value;
    int ok;
    long first, last, total;
  } cases[] = {
      {"bytes 100-199/1000", 1, 100, 199, 1000},
      {"100-199/1000", 1, 100, 199, 1000},
      {"BYTES   0-0/1", 1, 0, 0, 1},
      {"bytes 3221225000-3221225471/3221225472", 1, 3221225000, 3221225471, 3221225472},
      {"bytes 1-2/3 trailing", 1, 1, 2, 3},
      {"bytes 100-199/*", 0, 0, 0, 0},
      {"bytes=100-199/1000", 0, 0, 0, 0},
      {"bytes ", 0, 0, 0, 0},
      {"bytes 100/1000", 0, 0, 0, 0},
      {"bytes 100-/1000", 0, 0, 0, 0},
      {"bytes 99999999999999999999-1/2", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    content_range cr;
    ASSERT_EQ(http_process_range(c.value, &cr), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(cr.range_first, c.first) << c.value;
      EXPECT_EQ(cr.range_last, c.last) << c.value;
      EXPECT_EQ(cr.range_total, c.total) << c.value;
    }
  }
}

TEST(HeaderValues, AcceptRangesNoneAndMediaType) {
  int flag = -1;
  EXPECT_EQ(http_process_none("none", &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(http_process_none("bytes", &flag), 1);
  EXPECT_EQ(flag, 0);
  struct Case {
    const char *value, *want;
  } types[] = {{"text/html; charset=x", "text/html"}, {"text/html ;a;b", "text/html ;a"}, {"image/png", "image/png"}};
  for (const Case &c : types) {
    opt_string t;
    EXPECT_EQ(http_process_type(c.value, &t), 1);
    EXPECT_EQ(t, c.want);
  }
}

TEST(HttpDate, ThreeFormsAndTheirTails) {
  struct Case {
    const char *text;
    time_t want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 -0500", 784111777},
      {"Sun, 06 Nov 1994 08:49:37", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 PST", -1},
      {"yesterday", -1},
      {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(http_atotm(c.text), c.want) << c.text;
}

class HttpTest : public engine_test {
 protected:
  static std::unique_ptr<parsed_url> parse(const std::string &url) {
    auto u = newurl();
    EXPECT_EQ(parseurl(url.c_str(), u.get(), 0), URLOK) << url;
    return u;
  }
  // http_loop on url; the result, and the new location in *loc when given.
  static retr_code loop(const std::string &url, int *dt = nullptr, opt_string *loc = nullptr) {
    auto u = parse(url);
    opt_string l;
    int d = 0;
    retr_code r = http_loop(u.get(), &l, dt ? dt : &d);
    if (loc) *loc = l;
    return r;
  }
  static long file_size(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
};

// Each request carries the Range line given for it, or none where that is "".
void expect_ranges(const std::vector<std::string> &reqs, const std::vector<const char *> &ranges) {
  ASSERT_EQ(reqs.size(), ranges.size());
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (*ranges[i])
      EXPECT_NE(reqs[i].find(ranges[i]), std::string::npos) << i;
    else
      EXPECT_EQ(reqs[i].find("Range:"), std::string::npos) << i;
  }
}

const char ok_empty[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";

// The whole request head, byte for byte, for the combinations that matter.
TEST_F(HttpTest, RequestOnTheWire) {
  struct Case {
    const char *name;
    void (*setup)(parsed_url *u, http_result *hs, int *dt, unsigned short port);
    std::string (*want)(unsigned short port);
  };
  static const auto host = [](unsigned short port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; };
  const Case cases[] = {
      {"plain GET of /", [](parsed_url *, http_result *, int *, unsigned short) {},
       [](unsigned short p) {
         return "GET / HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n" + host(p) + "Accept: */*\r\n\r\n";
       }},
      {"HEAD", [](parsed_url *, http_result *, int *dt, unsigned short) { *dt |= DT_HEAD_ONLY; },
       [](unsigned short p) {
         return "HEAD / HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n" + host(p) + "Accept: */*\r\n\r\n";
       }},
      {"referer, range, pragma and user headers in order",
       [](parsed_url *u, http_result *hs, int *dt, unsigned short) {
         u->referer = "http://ref.example/page.html";
         hs->restart_at = 1000;
         *dt |= DT_NO_CACHE;
         opt.header = "X-One: 1\r\nX-Two: 2\r\n";
       },
       [](unsigned short p) {
         return "GET / HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n" + host(p) +
                "Accept: */*\r\nReferer: http://ref.example/page.html\r\nRange: bytes=1000-\r\n"
                "Pragma: no-cache\r\nX-One: 1\r\nX-Two: 2\r\n\r\n";
       }},
      {"a referring page's user information stays out of the Referer",
       [](parsed_url *u, http_result *, int *, unsigned short) {
         u->referer = "http://joe:sekrit@ref.example:8080/d/p.html";
       },
       [](unsigned short p) {
         return "GET / HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n" + host(p) +
                "Accept: */*\r\nReferer: http://ref.example:8080/d/p.html\r\n\r\n";
       }},
      {"-U", [](parsed_url *, http_result *, int *, unsigned short) { opt.useragent = "Agent/9 (test)"; },
       [](unsigned short p) {
         return "GET / HTTP/1.0\r\nUser-Agent: Agent/9 (test)\r\n" + host(p) + "Accept: */*\r\n\r\n";
       }},
      {"decoded line breaks in a URL stay inside the request line",
       [](parsed_url *u, http_result *, int *, unsigned short) { u->path = "/a\r\nX-Injected: 1"; },
       [](unsigned short p) {
         return "GET /a%0D%0AX-Injected: 1 HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n" + host(p) +
                "Accept: */*\r\n\r\n";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    opt.verbose = 1;
    opt.keepalive = 0;  // the request exactly as without kept connections
    fake_http_server srv({ok_empty});
    auto u = parse(srv.base() + "/");
    u->local = "out";
    http_result hs;
    int dt = 0;
    c.setup(u.get(), &hs, &dt, srv.port());
    if (hs.restart_at) write_file("out", std::string(static_cast<size_t>(hs.restart_at), 'x'));
    (void)gethttp(u.get(), &hs, &dt);
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0], c.want(srv.port()));
  }
}

// The request head as the builder returns it, byte for byte, and its masked debug copy.
TEST_F(HttpTest, RequestHeadWithoutASocket) {
  const std::string top = "User-Agent: Vorn/1.5.2\r\nHost: srv.example:8080\r\nAccept: */*\r\n";
  struct Case {
    const char *name;
    const char *url;
    const char *proxy;  // the connection record's URL, or null for none
    int dt;
    long restart_at;
    opt_string wwwauth;
    void (*setup)();
    std::string head, shown;
  } cases[] = {
      {"GET of a path", "http://srv.example:8080/d/f.html", nullptr, 0, 0, std::nullopt, [] {},
       "GET /d/f.html HTTP/1.0\r\n" + top + "\r\n", ""},
      {"HEAD, range, no-cache and user headers", "http://srv.example:8080/f", nullptr,
       DT_HEAD_ONLY | DT_NO_CACHE, 5000000000L, std::nullopt, [] { opt.header = "X-A: 1\r\n"; },
       "HEAD /f HTTP/1.0\r\n" + top + "Range: bytes=5000000000-\r\nPragma: no-cache\r\nX-A: 1\r\n\r\n", ""},
      {"Basic answer to a challenge", "http://u:p@srv.example:8080/f", nullptr, 0, 0,
       std::string("Basic realm=\"r\""), [] {},
       "GET /f HTTP/1.0\r\n" + top + "Authorization: Basic dTpw\r\n\r\n",
       "GET /f HTTP/1.0\r\n" + top + "Authorization: Basic <hidden>\r\n\r\n"},
      {"no answer without a password", "http://u@srv.example:8080/f", nullptr, 0, 0,
       std::string("Basic realm=\"r\""), [] {}, "GET /f HTTP/1.0\r\n" + top + "\r\n", ""},
      {"settings' credentials", "http://srv.example:8080/f", nullptr, 0, 0, std::string("Basic x"),
       [] {
         opt.httpuser = "hu";
         opt.httppasswd = "hp";
       },
       "GET /f HTTP/1.0\r\n" + top + "Authorization: Basic aHU6aHA=\r\n\r\n",
       "GET /f HTTP/1.0\r\n" + top + "Authorization: Basic <hidden>\r\n\r\n"},
      {"through a proxy with its credentials", "http://tu:tp@srv.example:8080/d/f", "http://pu:pp@proxy.example:3128/",
       DT_NO_CACHE, 10, std::nullopt, [] {},
       "GET http://srv.example:8080/d/f HTTP/1.0\r\n" + top +
           "Proxy-Authorization: Basic cHU6cHA=\r\nRange: bytes=10-\r\nPragma: no-cache\r\n\r\n",
       "GET http://srv.example:8080/d/f HTTP/1.0\r\n" + top +
           "Proxy-Authorization: Basic <hidden>\r\nRange: bytes=10-\r\nPragma: no-cache\r\n\r\n"},
      {"kept connections add one line, before the user's headers", "http://srv.example:8080/f",
       nullptr, DT_NO_CACHE, 0, std::nullopt,
       [] {
         opt.keepalive = 1;
         opt.header = "X-A: 1\r\n";
       },
       "GET /f HTTP/1.0\r\n" + top + "Pragma: no-cache\r\nConnection: Keep-Alive\r\nX-A: 1\r\n\r\n", ""},
      {"the user's own Connection line wins", "http://srv.example:8080/f", nullptr, 0, 0,
       std::nullopt,
       [] {
         opt.keepalive = 1;
         opt.header = "connection: close\r\n";
       },
       "GET /f HTTP/1.0\r\n" + top + "connection: close\r\n\r\n", ""},
      // The codings and the cookies change the request only when asked for or set.
      {"compression offers the codings", "http://srv.example:8080/f", nullptr, 0, 0, std::nullopt,
       [] { opt.compression = COMPRESSION_AUTO; },
       "GET /f HTTP/1.0\r\n" + top + "Accept-Encoding: " + offered_codings() + "\r\n\r\n", ""},
      {"gzip offers the same", "http://srv.example:8080/f", nullptr, 0, 0, std::nullopt,
       [] { opt.compression = COMPRESSION_GZIP; },
       "GET /f HTTP/1.0\r\n" + top + "Accept-Encoding: " + offered_codings() + "\r\n\r\n", ""},
      {"a continuation asks for the stored bytes", "http://srv.example:8080/f", nullptr, 0, 77, std::nullopt,
       [] { opt.compression = COMPRESSION_AUTO; },
       "GET /f HTTP/1.0\r\n" + top + "Accept-Encoding: identity\r\nRange: bytes=77-\r\n\r\n", ""},
      {"a time-stamp check asks for the length of the stored bytes", "http://srv.example:8080/f", nullptr,
       DT_HEAD_ONLY, 0, std::nullopt, [] { opt.compression = COMPRESSION_AUTO; },
       "HEAD /f HTTP/1.0\r\n" + top + "Accept-Encoding: identity\r\n\r\n", ""},
      {"stored cookies that match, masked in the debug copy", "http://srv.example:8080/d/f?q=1", nullptr,
       DT_NO_CACHE, 0, std::nullopt,
       [] {
         const time_t now = time(nullptr);
         run.cookies.set_cookie("a=1; Path=/d", {"srv.example", "/", false}, now);
         run.cookies.set_cookie("b=2", {"srv.example", "/", false}, now);
         run.cookies.set_cookie("other=3", {"other.example", "/", false}, now);
         run.cookies.set_cookie("deeper=4; Path=/d/f/g", {"srv.example", "/", false}, now);
         opt.header = "X-A: 1\r\n";
       },
       "GET /d/f?q=1 HTTP/1.0\r\n" + top + "Pragma: no-cache\r\nCookie: a=1; b=2\r\nX-A: 1\r\n\r\n",
       "GET /d/f?q=1 HTTP/1.0\r\n" + top + "Pragma: no-cache\r\nCookie: a=<hidden>; b=<hidden>\r\nX-A: 1\r\n\r\n"},
      {"no Cookie line with cookies off", "http://srv.example:8080/f", nullptr, 0, 0, std::nullopt,
       [] {
         run.cookies.set_cookie("a=1", {"srv.example", "/", false}, time(nullptr));
         opt.cookies = 0;
       },
       "GET /f HTTP/1.0\r\n" + top + "\r\n", ""},
      {"a Secure cookie stays off plain http", "http://srv.example:8080/f", nullptr, 0, 0, std::nullopt,
       [] { run.cookies.set_cookie("s=1; Secure", {"srv.example", "/", true}, time(nullptr)); },
       "GET /f HTTP/1.0\r\n" + top + "\r\n", ""},
      {"proxy settings win over the proxy URL's", "http://srv.example:8080/f", "http://pu:pp@proxy.example:3128/",
       0, 0, std::nullopt,
       [] {
         opt.proxyuser = "su";
         opt.proxypasswd = "sp";
       },
       "GET http://srv.example:8080/f HTTP/1.0\r\n" + top + "Proxy-Authorization: Basic c3U6c3A=\r\n\r\n",
       "GET http://srv.example:8080/f HTTP/1.0\r\n" + top + "Proxy-Authorization: Basic <hidden>\r\n\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    opt.keepalive = 0;
    run.cookies.clear();
    c.setup();
    auto u = parse(c.url);
    u->referer.reset();
    if (c.proxy) {
      auto p = parse(c.proxy);
      p->proxy = std::move(u);
      u = std::move(p);
    }
    http_request r = build_http_request(u.get(), c.dt, c.restart_at, c.wwwauth);
    EXPECT_EQ(r.head, c.head);
    EXPECT_EQ(r.shown, c.shown.empty() ? c.head : c.shown);
  }
}

// Through a proxy: the full URL in the request line (without the credentials written in
// it), the target in Host, and proxy credentials only when both user and password are known.
TEST_F(HttpTest, RequestThroughAProxy) {
  struct Case {
    opt_string user, passwd;
    std::string auth_line;
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"pu", std::nullopt, ""},
      {"pu", "pp", "Proxy-Authorization: Basic cHU6cHA=\r\n"},
  };
  opt.keepalive = 0;
  for (const Case &c : cases) {
    opt.proxyuser = c.user;
    opt.proxypasswd = c.passwd;
    fake_http_server srv({ok_empty});
    auto target = parse("http://tu:tp@target.example:8080/x/y.html");
    auto u = parse(srv.base() + "/");
    u->proxy = std::move(target);
    u->local = "y.html";
    http_result hs;
    int dt = DT_NO_CACHE;
    EXPECT_EQ(gethttp(u.get(), &hs, &dt), TRANSFERDONE);
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0],
              "GET http://target.example:8080/x/y.html HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n"
              "Host: target.example:8080\r\nAccept: */*\r\n" +
                  c.auth_line + "Pragma: no-cache\r\n\r\n");
  }
  EXPECT_NE(log_text().find("Proxy request sent, awaiting response... "), std::string::npos);
}

// A proxy may hold a stale copy: a retry, or every request with the cache off, asks it
// not to answer from its cache. Without a proxy there is no cache to ask.
TEST_F(HttpTest, NoCacheOnRetriesThroughAProxy) {
  struct Case {
    const char *name;
    bool proxy;
    int cache;
    bool first_pragma, second_pragma;
  } cases[] = {
      {"proxy, cache on", true, 1, false, true},
      {"proxy, cache off", true, 0, true, true},
      {"no proxy", false, 0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opt.cache = c.cache;
    fake_http_server srv({"HTTP/1.0 200 OK\r\nA", http_reply("200 OK", "", "x")});
    auto u = parse(srv.base() + "/n.txt");
    if (c.proxy) u->proxy = parse("http://target.example/n.txt");
    opt_string loc;
    int dt = 0;
    EXPECT_EQ(http_loop(u.get(), &loc, &dt), RETRDONE);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].find("\r\nPragma: no-cache\r\n") != std::string::npos, c.first_pragma);
    EXPECT_EQ(reqs[1].find("\r\nPragma: no-cache\r\n") != std::string::npos, c.second_pragma);
    unlink("n.txt");
  }
}

TEST_F(HttpTest, CutBodyIsContinuedWithARange) {
  std::string body(10000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  fake_http_server srv({
      "HTTP/1.0 200 OK\r\nContent-Length: 10000\r\n\r\n" + body.substr(0, 5000),
      "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5000-9999/10000\r\nContent-Length: 5000\r\n\r\n" +
          body.substr(5000),
  });
  EXPECT_EQ(loop(srv.base() + "/file.bin"), RETRDONE);
  EXPECT_EQ(read_file("file.bin"), body);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].find("Range:"), std::string::npos);
  EXPECT_NE(reqs[1].find("\r\nRange: bytes=5000-\r\n"), std::string::npos);
  std::string log = log_text();
  EXPECT_NE(log.find("Connection closed at byte 5000. Retrying.\n\n"), std::string::npos);
  EXPECT_NE(log.find("(try: 2)"), std::string::npos);
  EXPECT_NE(log.find("Length: 10,000 (5,000 to go)\n"), std::string::npos);
  EXPECT_NE(log.find("`file.bin' saved [10000/10000]\n\n"), std::string::npos);
  EXPECT_EQ(download_state->server_supports_resume.load(), 1);
  EXPECT_EQ(run.downloaded, 10000);
}

// A server that does not do ranges: the whole body again, from the start of the file.
TEST_F(HttpTest, RangeAnsweredWithTheWholeDocument) {
  struct Case {
    const char *name;
    std::string second;
    bool ranged;  // the retry asks for a range
  } cases[] = {
      {"200 to a Range request", http_reply("200 OK", "", "0123456789"), true},
      {"Accept-Ranges none", http_reply("200 OK", "", "0123456789"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    begin_run();  // each case is a run of its own: the same name for another server
    download_state->server_supports_resume.store(1);
    std::string first = std::string("HTTP/1.0 200 OK\r\n") + (c.ranged ? "" : "Accept-Ranges: none\r\n") +
                        "Content-Length: 10\r\n\r\n01234";
    fake_http_server srv({first, c.second});
    EXPECT_EQ(loop(srv.base() + "/d.txt"), RETRDONE);
    EXPECT_EQ(read_file("d.txt"), "0123456789");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].find("Range: bytes=5-") != std::string::npos, c.ranged);
    EXPECT_EQ(download_state->server_supports_resume.load(), 0);
    unlink("d.txt");
  }
}

TEST_F(HttpTest, ContinueOfAnExistingFile) {
  write_file("c.txt", "abc");
  opt.alwaysrest = 1;
  fake_http_server srv({"HTTP/1.0 206 Partial\r\nContent-Range: bytes 3-5/6\r\nContent-Length: 3\r\n\r\ndef"});
  EXPECT_EQ(loop(srv.base() + "/c.txt"), RETRDONE);
  EXPECT_EQ(read_file("c.txt"), "abcdef");
  EXPECT_NE(srv.requests()[0].find("Range: bytes=3-\r\n"), std::string::npos);
  EXPECT_NE(log_text().find("`c.txt' saved [6/6]"), std::string::npos);
}

TEST_F(HttpTest, WrongRangeStartIsRangeFailAndWritesNothing) {
  write_file("w.txt", "abc");
  fake_http_server srv({"HTTP/1.0 206 Partial\r\nContent-Range: bytes 0-5/6\r\nContent-Length: 6\r\n\r\nabcdef"});
  auto u = parse(srv.base() + "/w.txt");
  u->local = "w.txt";
  http_result hs;
  hs.restart_at = 3;
  int dt = DT_ACCEPT_RANGES;
  EXPECT_EQ(gethttp(u.get(), &hs, &dt), RANGEFAIL);
  EXPECT_EQ(read_file("w.txt"), "abc");
}

// An old file under the name that the first attempt never reached is not continued.
TEST_F(HttpTest, RetryDoesNotContinueAFileItDidNotWrite) {
  opt.dirstruct = 1;
  fake_http_server srv({"HTTP/1.0 200 OK\r\nContent-Le", http_reply("200 OK", "", "new content")});
  std::string dir = "127.0.0.1:" + std::to_string(srv.port());
  mkdir(dir.c_str(), 0777);
  write_file(dir + "/f.txt", "OLD");
  EXPECT_EQ(loop(srv.base() + "/f.txt"), RETRDONE);
  EXPECT_EQ(read_file(dir + "/f.txt"), "new content");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].find("Range:"), std::string::npos);
  EXPECT_NE(log_text().find("End of file while parsing headers.\n"), std::string::npos);
}

TEST_F(HttpTest, HugeLengthsAreShownAndContinued) {
  opt.tries = 2;
  fake_http_server srv({
      "HTTP/1.0 200 OK\r\nContent-Length: 3221225472\r\n\r\n0123456789",
      "HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-3221225471/3221225472\r\n"
      "Content-Length: 3221225462\r\n\r\nabcde",
  });
  EXPECT_EQ(loop(srv.base() + "/big"), TRIESEXHAUSTED);
  EXPECT_EQ(read_file("big"), "0123456789abcde");
  ASSERT_EQ(srv.requests().size(), 2u);
  EXPECT_NE(srv.requests()[1].find("Range: bytes=10-\r\n"), std::string::npos);
  std::string log = log_text();
  EXPECT_NE(log.find("Length: 3,221,225,472\n"), std::string::npos);
  EXPECT_NE(log.find("Length: 3,221,225,472 (3,221,225,462 to go)\n"), std::string::npos);
  EXPECT_NE(log.find("Connection closed at byte 10. Retrying."), std::string::npos);
  EXPECT_NE(log.find("Connection closed at byte 15. Giving up."), std::string::npos);
}

TEST_F(HttpTest, ContinuationPastFourGigabytes) {
  const long have = 5000000000L;
  {
    FILE *f = fopen("huge", "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(truncate("huge", have), 0);  // sparse: no disk space needed
  opt.alwaysrest = 1;
  fake_http_server srv({"HTTP/1.0 206 Partial\r\nContent-Range: bytes 5000000000-5000000003/5000000004\r\n"
                        "Content-Length: 4\r\n\r\nTAIL"});
  EXPECT_EQ(loop(srv.base() + "/huge"), RETRDONE);
  EXPECT_NE(srv.requests()[0].find("Range: bytes=5000000000-\r\n"), std::string::npos);
  EXPECT_EQ(file_size("huge"), have + 4);
  std::string log = log_text();
  EXPECT_NE(log.find("`huge' saved [5000000004/5000000004]"), std::string::npos);
  unlink("huge");
}

TEST_F(HttpTest, AuthenticationChallenge) {
  struct Case {
    const char *name;
    opt_string user, passwd;
    const char *scheme;
    retr_code want;
    const char *second_auth;  // Authorization line of the repeat, or null for none / no repeat
    const char *message;
  } cases[] = {
      {"Basic repeat with credentials", "u", "p", "Basic realm=\"r\"", RETRDONE,
       "Authorization: Basic dTpw\r\n", nullptr},
      {"no credentials", std::nullopt, std::nullopt, "Basic realm=\"r\"", AUTHFAIL, nullptr,
       "Authorization failed.\n"},
      {"unknown scheme", "u", "p", "NTLM", AUTHFAIL, nullptr, "Unknown authentication scheme.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opt.httpuser = c.user;
    opt.httppasswd = c.passwd;
    std::string challenge = http_reply("401 Unauthorized", std::string("WWW-Authenticate: ") + c.scheme + "\r\n", "");
    fake_http_server srv({challenge, c.want == RETRDONE ? http_reply("200 OK", "", "secret") : challenge});
    EXPECT_EQ(loop(srv.base() + "/a.txt"), c.want);
    auto reqs = srv.requests();
    EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
    if (c.second_auth) {
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_NE(reqs[1].find(c.second_auth), std::string::npos);
      EXPECT_EQ(read_file("a.txt"), "secret");
    } else if (std::string(c.scheme) == "NTLM") {
      EXPECT_EQ(reqs.size(), 1u);
    } else {
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].find("Authorization"), std::string::npos);
    }
    if (c.message) {
      EXPECT_NE(log_text().find(c.message), std::string::npos);
    }
    unlink("a.txt");
  }
}

TEST_F(HttpTest, DigestChallengeAnsweredAndDebugCopyMasked) {
  opt.httpuser = "alice";
  opt.httppasswd = "s3cret";
  opt.debug = 1;
  fake_http_server srv({
      http_reply("401 Unauthorized", "WWW-Authenticate: Digest realm=\"private area\", nonce=\"abc,123\"\r\n", ""),
      http_reply("200 OK", "", "x"),
  });
  EXPECT_EQ(loop(srv.base() + "/dir/"), RETRDONE);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // response = md5(md5("alice:private area:s3cret") ":abc,123:" md5("GET:/dir/")), by hashlib.
  EXPECT_NE(reqs[1].find("Authorization: Digest username=\"alice\", realm=\"private area\", nonce=\"abc,123\", "
                         "uri=\"/dir/\", response=\"fc73011b54e4ba1e11df3a3479d1addd\"\r\n"),
            std::string::npos)
      << reqs[1];
  std::string log = log_text();
  EXPECT_NE(log.find("Authorization: Digest <hidden>\r\n"), std::string::npos);
  EXPECT_EQ(log.find("response="), std::string::npos);
}

// A user name from a URL is decoded; a line break in it must not split the Digest line.
TEST_F(HttpTest, CredentialLineWithALineBreakIsNotSent) {
  std::string challenge = http_reply("401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "");
  fake_http_server srv({challenge, challenge});
  auto u = parse(srv.base() + "/f");
  u->user = "a\r\nX-Evil: y";
  u->passwd = "p";
  u->local = "f";
  http_result hs;
  int dt = 0;
  EXPECT_EQ(gethttp(u.get(), &hs, &dt), AUTHFAIL);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].find("X-Evil"), std::string::npos) << reqs[1];
  EXPECT_EQ(reqs[1].find("Authorization"), std::string::npos) << reqs[1];
}

TEST_F(HttpTest, ProxyCredentialsMaskedInTheDebugCopy) {
  opt.proxyuser = "pu";
  opt.proxypasswd = "pp";
  opt.debug = 1;
  fake_http_server srv({ok_empty});
  auto u = parse(srv.base() + "/");
  u->proxy = parse("http://target.example/");
  u->local = "index.html";
  http_result hs;
  int dt = 0;
  (void)gethttp(u.get(), &hs, &dt);
  std::string log = log_text();
  EXPECT_NE(log.find("Proxy-Authorization: Basic <hidden>\r\n"), std::string::npos);
  EXPECT_EQ(log.find("cHU6cHA="), std::string::npos);
}

TEST_F(HttpTest, TimestampingDecidesWithAHeadRequest) {
  const char *lm = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  const time_t remote = 784111777;
  struct Case {
    const char *name;
    std::string local;
    time_t local_time;
    bool gets;
    const char *message;
  } cases[] = {
      {"same time and size", "12345", remote, false, "Local file `t.txt' is more recent, not retrieving.\n\n"},
      {"newer local file", "12345", remote + 100, false, "is more recent, not retrieving"},
      {"sizes differ", "123", remote, true, "The sizes do not match (local 3), retrieving.\n"},
      {"remote newer", "12345", remote - 100, true, "Remote file is newer, retrieving.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    begin_run();  // each case is a run of its own: the same name for another server
    defaults();
    opt.verbose = 1;
    opt.timestamping = 1;
    write_file("t.txt", c.local);
    struct timespec ts[2] = {{c.local_time, 0}, {c.local_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "t.txt", ts, 0), 0);
    fake_http_server srv({std::string("HTTP/1.0 200 OK\r\n") + lm + "Content-Length: 5\r\n\r\n",
                          http_reply("200 OK", lm, "ABCDE")});
    size_t log_start = log_text().size();
    EXPECT_EQ(loop(srv.base() + "/t.txt"), RETRDONE);
    auto reqs = srv.requests();
    EXPECT_EQ(reqs[0].rfind("HEAD /t.txt HTTP/1.0\r\n", 0), 0u);
    std::string log = log_text().substr(log_start);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    if (c.gets) {
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].rfind("GET /t.txt HTTP/1.0\r\n", 0), 0u);
      EXPECT_EQ(reqs[1].find("Range:"), std::string::npos);
      EXPECT_EQ(read_file("t.txt"), "ABCDE");
      struct stat st;
      ASSERT_EQ(stat("t.txt", &st), 0);
      EXPECT_EQ(st.st_mtime, remote);
      EXPECT_EQ(log.find("(try:"), std::string::npos);
    } else {
      EXPECT_EQ(reqs.size(), 1u);
      EXPECT_EQ(read_file("t.txt"), c.local);
    }
  }
}

TEST_F(HttpTest, CompleteDownloadTakesTheServerTime) {
  fake_http_server srv({http_reply("200 OK", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "data")});
  EXPECT_EQ(loop(srv.base() + "/m.txt"), RETRDONE);
  struct stat st;
  ASSERT_EQ(stat("m.txt", &st), 0);
  EXPECT_EQ(st.st_mtime, 784111777);
}

// A body that stalls: the read times out. Once every announced byte is in, nothing is
// lost and the file is complete; short of that, or with no length, it is a read error.
TEST_F(HttpTest, BodyReadErrors) {
  const std::string lm = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  struct Case {
    const char *name;
    std::string reply;
    retr_code want;
    const char *message;
  } cases[] = {
      {"stall after the last announced byte", http_reply("200 OK", lm, "data"), RETRDONE,
       " - `r.txt' saved [4/4]\n\n"},
      {"stall in the middle", "HTTP/1.0 200 OK\r\n" + lm + "Content-Length: 10\r\n\r\ndata", TRIESEXHAUSTED,
       " - Read error at byte 4/10 (Connection timed out). Giving up.\n\n"},
      {"stall with no length", "HTTP/1.0 200 OK\r\n" + lm + "\r\ndata", TRIESEXHAUSTED,
       " - Read error at byte 4 (Connection timed out).Giving up.\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    begin_run();  // each case is a run of its own: the same name for another server
    opt.tries = 1;
    opt.timeout = 1;
    fake_http_server srv({c.reply + fake_http_server::hold_open()});
    size_t log_start = log_text().size();
    EXPECT_EQ(loop(srv.base() + "/r.txt"), c.want);
    EXPECT_EQ(srv.requests().size(), 1u);
    std::string log = log_text().substr(log_start);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(read_file("r.txt"), "data");
    struct stat st;
    ASSERT_EQ(stat("r.txt", &st), 0);
    EXPECT_EQ(st.st_mtime == 784111777, c.want == RETRDONE);
    unlink("r.txt");
  }
}

TEST_F(HttpTest, SpiderSendsHeadAndWritesNothing) {
  opt.spider = 1;
  fake_http_server srv({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n"});
  EXPECT_EQ(loop(srv.base() + "/s.txt"), RETRDONE);
  EXPECT_EQ(srv.requests()[0].rfind("HEAD /s.txt HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(access("s.txt", F_OK), -1);
  EXPECT_NE(log_text().find("200 OK\n\n"), std::string::npos);
}

TEST_F(HttpTest, OutcomesThatEndTheRetrieval) {
  struct Case {
    const char *name;
    std::vector<std::string> script;
    retr_code want;
    const char *message;
    size_t requests;
  } cases[] = {
      {"error status is not retried", {http_reply("404 Not Found", "", "nope")}, RETRFAILED,
       " ERROR 404: Not Found.\n", 1},
      {"empty answer", {""}, RETRFAILED, " ERROR -1: No data received.\n", 1},
      {"malformed status line", {"garbage\r\n\r\n"}, RETRFAILED, " ERROR -1: Malformed status line.\n", 1},
      {"head line over the cap", {"HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"},
       TRIESEXHAUSTED, "Read error (header line longer than 65536 bytes) in headers.\n", 1},
      {"redirection without location", {"HTTP/1.0 302 Found\r\n\r\n"}, RETRFAILED,
       "Location: unspecified\nERROR: Redirection (302) without location.\n", 1},
      {"303 is not followed", {"HTTP/1.0 303 See Other\r\nLocation: http://x/\r\n\r\n"}, RETRFAILED,
       " ERROR 303: See Other.\n", 1},
      {"tries run out on a cut head",
       {"HTTP/1.0 200 OK\r\nA", "HTTP/1.0 200 OK\r\nA", "HTTP/1.0 200 OK\r\nA"}, TRIESEXHAUSTED,
       "End of file while parsing headers.\nGiving up.\n\n", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    opt.verbose = 1;
    opt.tries = c.script.size() > 1 ? 3 : 1;
    fake_http_server srv(c.script);
    size_t log_start = log_text().size();
    EXPECT_EQ(loop(srv.base() + "/e.txt"), c.want);
    EXPECT_EQ(srv.requests().size(), c.requests);
    std::string log = log_text().substr(log_start);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(access("e.txt", F_OK), -1);
  }
}

TEST_F(HttpTest, RedirectionReportsTheLocation) {
  fake_http_server srv({"HTTP/1.0 301 Moved\r\nLocation: http://elsewhere.example/new\r\n\r\n"});
  opt_string loc;
  EXPECT_EQ(loop(srv.base() + "/old", nullptr, &loc), REDIRECTED);
  EXPECT_EQ(loc, "http://elsewhere.example/new");
  EXPECT_NE(log_text().find("Location: http://elsewhere.example/new [following]\n"), std::string::npos);
}

TEST_F(HttpTest, NoClobberKeepsTheFileAndMakesNoConnection) {
  opt.noclobber = 1;
  write_file("page.htm", "old");
  int dt = 0;
  // Nothing listens on port 9 of loopback; a connection attempt would be refused.
  EXPECT_EQ(loop("http://127.0.0.1:9/page.htm", &dt), RETRDONE);
  EXPECT_EQ(dt & (DT_IS_HTML | DT_STATUS_OK), DT_IS_HTML | DT_STATUS_OK);
  EXPECT_NE(log_text().find("File `page.htm' already there, will not retrieve.\n"), std::string::npos);
}

// One document into the output document: a retry never writes a byte of it twice.
TEST_F(HttpTest, OutputDocumentRetries) {
  struct Case {
    const char *name;
    std::string prior;     // what the output file held before the run
    bool continued;        // -c found it and appends
    bool alwaysrest;       // -c given
    std::vector<std::string> script;
    std::string want_file;
    std::vector<const char *> ranges;  // Range line expected in each request, "" for none
  } cases[] = {
      {"server ignores the range", "", false, false,
       {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234", http_reply("200 OK", "", "0123456789")},
       "0123456789", {"", "Range: bytes=5-\r\n"}},
      {"server honours the range", "", false, false,
       {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234",
        "HTTP/1.0 206 P\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789"},
       "0123456789", {"", "Range: bytes=5-\r\n"}},
      {"-c with a fresh output file: the local file's size does not count", "", false, true,
       {http_reply("200 OK", "", "0123456789")}, "0123456789", {""}},
      {"continued output file", "01234", true, true,
       {"HTTP/1.0 206 P\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789"},
       "0123456789", {"Range: bytes=5-\r\n"}},
      {"continued output file, range ignored", "01234", true, true, {http_reply("200 OK", "", "0123456789")},
       "0123456789", {"Range: bytes=5-\r\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    opt.verbose = 1;
    opt.tries = 3;
    opt.alwaysrest = c.alwaysrest;
    write_file("out.doc", c.prior);
    write_file("x.txt", "unrelated local file of the same name");
    opt.outputdocument = "out.doc";
    run.output.stream = stdio_file(fopen("out.doc", c.continued ? "ab" : "wb"));
    run.output.regular = 1;
    run.output.continued = c.continued;
    fake_http_server srv(c.script);
    EXPECT_EQ(loop(srv.base() + "/x.txt"), RETRDONE);
    run.output.stream.close();
    EXPECT_EQ(read_file("out.doc"), c.want_file);
    expect_ranges(srv.requests(), c.ranges);
  }
}

// The continued output file is the start of the document a redirection leads to.
TEST_F(HttpTest, ContinuedOutputFileBehindARedirection) {
  write_file("out.doc", "01234");
  opt.alwaysrest = 1;
  opt.outputdocument = "out.doc";
  run.output.stream = stdio_file(fopen("out.doc", "ab"));
  run.output.regular = 1;
  run.output.continued = 1;
  fake_http_server srv([](const std::string &base) {
    return std::vector<std::string>{
        "HTTP/1.0 302 Found\r\nLocation: " + base + "/real.txt\r\n\r\n",
        "HTTP/1.0 206 P\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789"};
  });
  EXPECT_EQ(retrieve_url((srv.base() + "/alias.txt").c_str(), nullptr, nullptr, nullptr, nullptr), RETRDONE);
  run.output.stream.close();
  EXPECT_EQ(read_file("out.doc"), "0123456789");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].find("Range: bytes=5-\r\n"), std::string::npos);
}

TEST_F(HttpTest, UnseekableOutputSkipsWhatItAlreadyHas) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  std::thread reader([&] {
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  opt.outputdocument = "-";
  run.output.stream = stdio_file(fdopen(fds[1], "wb"));
  run.output.regular = 0;
  {
    fake_http_server srv({"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234", http_reply("200 OK", "", "0123456789"),
                          "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234"});
    EXPECT_EQ(loop(srv.base() + "/p.txt"), RETRDONE);
    EXPECT_NE(srv.requests()[1].find("Range: bytes=5-\r\n"), std::string::npos);
    // A second document starts from nothing; its retry finds the server gone.
    EXPECT_EQ(loop(srv.base() + "/q.txt"), CONNREFUSED);
  }
  run.output.stream.close();
  reader.join();
  EXPECT_EQ(got, "012345678901234");
}

// With -s the head goes at the start of the document only: a continuation appends the
// rest of the body, asks for the range after the body bytes already there, and never puts
// a second head into the middle of the file.
TEST_F(HttpTest, SavedHeadOnlyWhereTheDocumentStarts) {
  const std::string head1 = "HTTP/1.0 200 OK\nContent-Length: 10\n\n";
  const std::string partial = "HTTP/1.0 206 P\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789";
  struct Case {
    const char *name;
    const char *prior;  // a file of that name before the run, nullptr for none
    bool alwaysrest, output_document;
    std::vector<std::string> script;
    std::string want;
    std::vector<const char *> ranges;  // Range line of each request, "" for none
  } cases[] = {
      {"cut, then continued", nullptr, false, false,
       {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234", partial},
       head1 + "0123456789", {"", "Range: bytes=5-\r\n"}},
      {"cut, then the range ignored", nullptr, false, false,
       {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234", http_reply("200 OK", "X-Second: 1\r\n", "0123456789")},
       "HTTP/1.0 200 OK\nX-Second: 1\nContent-Length: 10\n\n0123456789", {"", "Range: bytes=5-\r\n"}},
      {"-c of a partial file", "01234", true, false, {partial}, "0123456789", {"Range: bytes=5-\r\n"}},
      {"output document, cut, then continued", nullptr, false, true,
       {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234", partial},
       head1 + "0123456789", {"", "Range: bytes=5-\r\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    begin_run();  // each case is a run of its own: the same name for another server
    defaults();
    opt.verbose = 1;
    opt.tries = 3;
    opt.saveheaders = 1;
    opt.alwaysrest = c.alwaysrest;
    const char *name = c.output_document ? "out.doc" : "s.txt";
    unlink("s.txt");
    if (c.prior) write_file(name, c.prior);
    if (c.output_document) {
      opt.outputdocument = name;
      run.output.stream = stdio_file(fopen(name, "wb"));
      run.output.regular = 1;
    }
    fake_http_server srv(c.script);
    EXPECT_EQ(loop(srv.base() + "/s.txt"), RETRDONE);
    run.output.stream.close();
    EXPECT_EQ(read_file(name), c.want);
    expect_ranges(srv.requests(), c.ranges);
  }
}

// A continuation asked for where the file ends: the server's 416 with the document's whole
// length says the file is complete. It stays as it is, and the window sees it complete.
TEST_F(HttpTest, RangeAtTheEndOfACompleteFile) {
  const std::string at_end = "HTTP/1.0 416 Requested Range Not Satisfiable\r\nContent-Type: text/html\r\n";
  struct Case {
    const char *name;
    std::string reply;
    bool output_document;
    retr_code result;
  } cases[] = {
      {"complete", at_end + "Content-Range: bytes */6\r\n\r\n<html>", false, RETRDONE},
      {"complete, as the window continues it", at_end + "Content-Range: bytes */6\r\n\r\n", true, RETRDONE},
      {"shorter on the server", at_end + "Content-Range: bytes */4\r\n\r\n", false, RETRFAILED},
      {"no length given", at_end + "\r\n", false, RETRFAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    begin_run();
    init_params();
    opt.verbose = 1;
    opt.alwaysrest = 1;
    write_file("page.html", "abcdef");
    if (c.output_document) {
      opt.outputdocument = "page.html";
      run.output.stream = stdio_file(fopen("page.html", "ab"));
      run.output.regular = 1;
      run.output.continued = 1;
    }
    fake_http_server srv({c.reply});
    size_t log_start = log_text().size();
    int dt = 0;
    EXPECT_EQ(loop(srv.base() + "/page.html", &dt), c.result);
    run.output.stream.close();
    EXPECT_EQ(read_file("page.html"), "abcdef");
    EXPECT_NE(srv.requests()[0].find("\r\nRange: bytes=6-\r\n"), std::string::npos);
    std::string log = log_text().substr(log_start);
    EXPECT_EQ(run.numfiles, 0);
    if (c.result == RETRDONE) {
      EXPECT_NE(log.find("416 Requested Range Not Satisfiable\n`page.html' is complete already "
                         "(6 bytes), nothing more to retrieve.\n\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(dt & (DT_STATUS_OK | DT_IS_HTML), DT_STATUS_OK | DT_IS_HTML);
      EXPECT_EQ(download_state->current_value.load(), 6);
      EXPECT_EQ(download_state->file_length.load(), 6);
      EXPECT_EQ(download_state->transfer_start.load(), 6);  // nothing of it came in this run
    } else {
      EXPECT_NE(log.find("ERROR 416: Requested Range Not Satisfiable.\n"), std::string::npos) << log;
    }
  }
}

// The response head as a whole is bounded, not only each of its lines: up to the limit it
// is read, one byte past it the exchange ends as a read error in the headers.
TEST_F(HttpTest, ResponseHeadIsBoundedAsAWhole) {
  const size_t limit = 1 << 20;
  // Each line counts with one line end, as -s keeps it.
  const auto counted = [](const std::vector<std::string> &lines) {
    size_t n = 0;
    for (const std::string &l : lines) n += l.size() + 1;
    return n;
  };
  for (size_t extra : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(extra);
    std::vector<std::string> lines = {"HTTP/1.0 200 OK", "Content-Length: 2"};
    while (counted(lines) + 2000 < limit) lines.push_back("X: " + std::string(1000, 'a'));
    size_t room = limit - counted(lines) - 1 - 1;  // the empty line, and the next line's end
    lines.push_back("Y: " + std::string(room - 3 + extra, 'b'));
    lines.push_back("");
    ASSERT_EQ(counted(lines), limit + extra);
    std::string reply;
    for (const std::string &l : lines) reply += l + "\r\n";
    reply += "ok";
    defaults();
    opt.verbose = 1;
    opt.tries = 1;
    unlink("h.txt");
    fake_http_server srv({reply});
    size_t log_start = log_text().size();
    retr_code r = loop(srv.base() + "/h.txt");
    std::string log = log_text().substr(log_start);
    if (extra == 0) {
      EXPECT_EQ(r, RETRDONE) << log.substr(0, 2000);
      EXPECT_EQ(read_file("h.txt"), "ok");
    } else {
      EXPECT_EQ(r, TRIESEXHAUSTED);
      EXPECT_NE(log.find("Read error (response head longer than 1048576 bytes) in headers.\n"),
                std::string::npos);
      EXPECT_EQ(file_size("h.txt"), -1);
    }
  }
}

// Set-Cookie from any answer (a redirection, a challenge) goes back with the requests that
// follow in the retrieval; the values never reach the log, not even with -d and -S.
TEST_F(HttpTest, CookiesTakenAndSentBack) {
  opt.debug = 1;
  opt.serverresponse = 1;
  opt.httpuser = "u";
  opt.httppasswd = "p";
  fake_http_server srv([](const std::string &base) {
    return std::vector<std::string>{
        http_reply("302 Found",
                   "Set-Cookie: sid=s3cr3tvalue; Path=/\r\nSet-Cookie: wide=1; Domain=com\r\n"
                   "Set-Cookie: sec=1; Secure\r\nLocation: " + base + "/next\r\n", ""),
        http_reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\nSet-Cookie: two=2nd\r\n", ""),
        http_reply("200 OK", "", "body"),
    };
  });
  ASSERT_EQ(retrieve_url((srv.base() + "/start").c_str(), nullptr, nullptr, nullptr, nullptr), RETRDONE);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].find("Cookie:"), std::string::npos) << reqs[0];
  EXPECT_NE(reqs[1].find("\r\nCookie: sid=s3cr3tvalue\r\n"), std::string::npos) << reqs[1];
  EXPECT_NE(reqs[2].find("\r\nCookie: sid=s3cr3tvalue; two=2nd\r\n"), std::string::npos) << reqs[2];
  std::string log = log_text();
  EXPECT_EQ(log.find("s3cr3tvalue"), std::string::npos) << log;
  EXPECT_EQ(log.find("2nd"), std::string::npos) << log;
  EXPECT_NE(log.find("Set-Cookie: sid=<hidden>; Path=/"), std::string::npos) << log;
  EXPECT_NE(log.find("Cookie: sid=<hidden>; two=<hidden>"), std::string::npos) << log;
  EXPECT_NE(log.find("Cookie wide from 127.0.0.1 refused: its domain is another site's."), std::string::npos) << log;
  EXPECT_NE(log.find("Cookie sec from 127.0.0.1 refused: it is Secure and came over http."), std::string::npos)
      << log;
}

TEST_F(HttpTest, NoCookiesTakenWhenOff) {
  opt.cookies = 0;
  fake_http_server srv([](const std::string &base) {
    return std::vector<std::string>{
        http_reply("302 Found", "Set-Cookie: sid=1\r\nLocation: " + base + "/next\r\n", ""),
        http_reply("200 OK", "", "body"),
    };
  });
  ASSERT_EQ(retrieve_url((srv.base() + "/start").c_str(), nullptr, nullptr, nullptr, nullptr), RETRDONE);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].find("Cookie:"), std::string::npos) << reqs[1];
  EXPECT_TRUE(run.cookies.all().empty());
}

// --max-redirect bounds the redirections of one retrieval.
TEST_F(HttpTest, MaxRedirect) {
  struct Case {
    long max;
    retr_code want;
    size_t requests;
  } cases[] = {{0, RETRFAILED, 1}, {1, RETRFAILED, 2}, {2, RETRDONE, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    opt.maxredirect = c.max;
    fake_http_server srv([](const std::string &base) {
      return std::vector<std::string>{
          http_reply("302 Found", "Location: " + base + "/b\r\n", ""),
          http_reply("302 Found", "Location: " + base + "/c\r\n", ""),
          http_reply("200 OK", "", "body"),
      };
    });
    EXPECT_EQ(retrieve_url((srv.base() + "/a").c_str(), nullptr, nullptr, nullptr, nullptr), c.want);
    EXPECT_EQ(srv.requests().size(), c.requests);
  }
  EXPECT_NE(log_text().find("Too many redirections (1), giving up."), std::string::npos);
}

std::string text_body(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
  s.resize(n);
  return s;
}

// A chunked answer is saved without its framing, whatever Content-Length says beside it;
// its length is unknown. A malformed chunk is a read error with the decoder's reason, and
// what came before it is continued with a range as any cut body is.
TEST_F(HttpTest, ChunkedAnswers) {
  fake_http_server srv({
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"
      "5\r\nhello\r\n7;name=value\r\n, world\r\n0\r\nX-Trailer: dropped\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\n, world\r\n",
      "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 8-11/12\r\nContent-Length: 4\r\n\r\norld",
  });
  EXPECT_EQ(loop(srv.base() + "/a.txt"), RETRDONE);
  EXPECT_EQ(read_file("a.txt"), "hello, world");
  std::string log = log_text();
  EXPECT_NE(log.find("Length: unspecified\n"), std::string::npos) << log;
  EXPECT_NE(log.find("`a.txt' saved [12]\n\n"), std::string::npos) << log;

  EXPECT_EQ(loop(srv.base() + "/b.txt"), RETRDONE);
  EXPECT_EQ(read_file("b.txt"), "hello, world");
  log = log_text();
  EXPECT_NE(log.find(" - Read error at byte 8 (chunk data longer than its size).Retrying.\n\n"),
            std::string::npos)
      << log;
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[2].find("\r\nRange: bytes=8-\r\n"), std::string::npos);
  EXPECT_EQ(run.downloaded, 24);
}

// A body refused before the file is opened (a transfer coding that cannot be undone) leaves
// the file as it was: the next try does not continue a file this retrieval never wrote.
TEST_F(HttpTest, RefusedBodyLeavesTheFileAlone) {
  // A mirrored tree keeps the name of a file that is there.
  opt.dirstruct = 1;
  fake_http_server srv({"HTTP/1.0 200 OK\r\nTransfer-Encoding: zstd\r\n\r\nxxxx",
                        http_reply("200 OK", "", "fresh")});
  // A server on a port of its own has a host directory of its own.
  const std::string dir = "127.0.0.1:" + std::to_string(srv.port());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/z.txt", "an older file");
  int dt = 0;
  EXPECT_EQ(loop(srv.base() + "/z.txt", &dt), RETRDONE);
  EXPECT_NE(log_text().find("Read error at byte 0 (unknown transfer coding zstd).Retrying."), std::string::npos)
      << log_text();
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].find("Range:"), std::string::npos) << reqs[1];
  EXPECT_EQ(read_file(dir + "/z.txt"), "fresh");
}

// With --compression an encoded body is decoded as it comes: the length line gives the
// length announced (the encoded one), the saved line and the count what the file holds.
// Without it the body is saved as it came.
TEST_F(HttpTest, EncodedAnswers) {
  const std::string data = text_body(50000);
  const std::string gz = gzip_of(data);
  const std::string reply = http_reply("200 OK", "Content-Encoding: gzip\r\nContent-Type: text/plain\r\n", gz);
  opt.compression = COMPRESSION_AUTO;
  fake_http_server srv({reply, reply});
  EXPECT_EQ(loop(srv.base() + "/t.txt"), RETRDONE);
  EXPECT_TRUE(read_file("t.txt") == data);
  std::string log = log_text();
  EXPECT_NE(log.find("Length: " + std::string(legible(static_cast<long>(gz.size()))) + " [text/plain]\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("`t.txt' saved [50000]\n\n"), std::string::npos) << log;
  EXPECT_EQ(run.downloaded, 50000);
  EXPECT_NE(srv.requests()[0].find("\r\nAccept-Encoding: gzip, deflate"), std::string::npos);

  opt.compression = COMPRESSION_NONE;
  EXPECT_EQ(loop(srv.base() + "/u.gz"), RETRDONE);
  EXPECT_TRUE(read_file("u.gz") == gz);
}

// How many bytes zlib makes of a cut gzip stream: where a continuation of it starts.
size_t gunzipped_size(const std::string &gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 16, '\0');
  size_t total = 0;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    r = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
  } while (r == Z_OK && z.avail_out == 0);
  inflateEnd(&z);
  return total;
}

// A decoded body that fails: cut short, the next attempt continues the file with a range,
// asking for the identity coding; corrupt (or an encoded answer to such a continuation),
// it starts the file afresh; a bomb is cut and not tried again.
TEST_F(HttpTest, EncodedAnswersThatFail) {
  const std::string data = text_body(300000);
  const std::string gz = gzip_of(data);
  std::string corrupt = gz;
  corrupt[gz.size() / 2] ^= 0x5a;
  corrupt[gz.size() / 2 + 7] ^= 0x5a;
  const std::string bomb = gzip_of(std::string(30L << 20, 'z'));
  const std::string enc = "Content-Encoding: gzip\r\n";
  const std::string cut = "HTTP/1.0 200 OK\r\n" + enc + "Content-Length: " + std::to_string(gz.size()) +
                          "\r\n\r\n" + gz.substr(0, gz.size() / 2);
  const size_t have = gunzipped_size(gz.substr(0, gz.size() / 2));
  ASSERT_GT(have, 0u);
  const std::string rest = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(have) + "-" +
                           std::to_string(data.size() - 1) + "/" + std::to_string(data.size()) +
                           "\r\nContent-Length: " + std::to_string(data.size() - have) + "\r\n\r\n" +
                           data.substr(have);
  const std::string whole = http_reply("200 OK", "", data);
  struct Case {
    const char *name;
    std::vector<std::string> replies;
    retr_code want;
    std::string message;
    std::string second_range;  // what the second request asks for, "" for no range
  } cases[] = {
      {"cut short", {cut, rest}, RETRDONE, "(gzip body cut short).Retrying.\n\n",
       "\r\nRange: bytes=" + std::to_string(have) + "-\r\n"},
      {"corrupt", {http_reply("200 OK", enc, corrupt), whole}, RETRDONE, "(corrupt gzip body", ""},
      {"encoded answer to the continuation",
       {cut, "HTTP/1.0 206 Partial Content\r\n" + enc + "Content-Range: bytes " + std::to_string(have) +
                 "-9/10\r\nContent-Length: 3\r\n\r\nabc",
        whole},
       RETRDONE, "(encoded answer to a continuation). Retrying.\n\n", "\r\nRange: bytes="},
      {"bomb", {http_reply("200 OK", enc, bomb), whole}, RETRFAILED,
       "(decoded body more than 100 times larger than received (a decompression bomb)).Giving up.\n\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    opt.verbose = 1;
    opt.tries = 3;
    opt.compression = COMPRESSION_GZIP;
    unlink("d.txt");
    // Each case's server is another server: the run must not keep its names from it.
    run.local_names.clear();
    fake_http_server srv(c.replies);
    size_t start = log_text().size();
    const long files_before = run.numfiles;
    EXPECT_EQ(loop(srv.base() + "/d.txt"), c.want);
    std::string log = log_text().substr(start);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    auto reqs = srv.requests();
    if (c.want == RETRFAILED) {
      EXPECT_EQ(reqs.size(), 1u);
      EXPECT_LE(file_size("d.txt"), 100 * static_cast<long>(bomb.size()) + (2L << 20));
      EXPECT_EQ(run.numfiles, files_before);
      continue;
    }
    ASSERT_EQ(reqs.size(), c.replies.size());
    if (c.second_range.empty()) {
      EXPECT_EQ(reqs[1].find("Range:"), std::string::npos) << reqs[1];
    } else {
      EXPECT_NE(reqs[1].find(c.second_range), std::string::npos) << reqs[1];
      EXPECT_NE(reqs[1].find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << reqs[1];
    }
    if (c.replies.size() == 3) {
      EXPECT_EQ(reqs[2].find("Range:"), std::string::npos) << reqs[2];
    }
    EXPECT_TRUE(read_file("d.txt") == data) << file_size("d.txt");
  }
}

// --content-disposition names the local file after the header: the name the retrieval
// reports, the one its retries continue, and the one -nc and -N decide on. Without the
// option, or with -O, the header changes nothing.
TEST_F(HttpTest, NamedByContentDisposition) {
  const std::string cd = "Content-Disposition: attachment; filename=\"../r.pdf\"\r\n";
  const std::string lm = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  const time_t remote = 784111777;
  const auto set_time = [](const char *name, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name, ts, 0), 0);
  };
  {
    opt.contentdisposition = 1;
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv({"HTTP/1.0 200 OK\r\n" + cd + "Content-Length: 10\r\n\r\n01234",
                          "HTTP/1.0 206 Partial Content\r\n" + cd +
                              "Content-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789"});
    opt_string file;
    int dt = 0;
    EXPECT_EQ(retrieve_url((srv.base() + "/dl.php?id=1").c_str(), &file, nullptr, nullptr, &dt), RETRDONE);
    EXPECT_EQ(file, opt_string("r.pdf"));
    EXPECT_EQ(read_file("r.pdf"), "0123456789");
    EXPECT_EQ(file_size("dl.php?id=1"), -1);
    EXPECT_EQ(file_size("r.pdf.1"), -1);
    EXPECT_NE(srv.requests()[1].find("\r\nRange: bytes=5-\r\n"), std::string::npos);
    EXPECT_NE(log_text().find("`r.pdf' saved [10/10]\n\n"), std::string::npos);
  }
  {
    // Another retrieval gets a numbered name.
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv({http_reply("200 OK", cd, "again")});
    EXPECT_EQ(loop(srv.base() + "/dl.php"), RETRDONE);
    EXPECT_EQ(read_file("r.pdf.1"), "again");
  }
  {
    opt.noclobber = 1;
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv({http_reply("200 OK", cd, "clobbered")});
    size_t start = log_text().size();
    int dt = 0;
    EXPECT_EQ(loop(srv.base() + "/dl.php", &dt), RETRDONE);
    EXPECT_EQ(read_file("r.pdf"), "0123456789");
    // Not this retrieval's file: --delete-after leaves it.
    EXPECT_EQ(dt & DT_WRITTEN, 0);
    EXPECT_NE(dt & DT_STATUS_OK, 0);
    EXPECT_NE(log_text().substr(start).find("File `r.pdf' already there, will not retrieve.\n"), std::string::npos);
    opt.noclobber = 0;
  }
  {
    // -N: the GET's head decides on the file it names.
    opt.timestamping = 1;
    set_time("r.pdf", remote);
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv({http_reply("200 OK", cd + lm, "ABCDEFGHIJ")});
    size_t start = log_text().size();
    EXPECT_EQ(loop(srv.base() + "/dl.php"), RETRDONE);
    EXPECT_EQ(read_file("r.pdf"), "0123456789");
    EXPECT_NE(log_text().substr(start).find("Local file `r.pdf' is more recent, not retrieving.\n\n"),
              std::string::npos);
    // The URL's own file is there: its HEAD names another file, whose time the GET's head
    // then checks (older here: retrieved).
    write_file("dl.php", "old");
    set_time("r.pdf", remote - 100);
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv2({"HTTP/1.0 200 OK\r\n" + cd + lm + "Content-Length: 10\r\n\r\n",
                           http_reply("200 OK", cd + lm, "ABCDEFGHIJ")});
    start = log_text().size();
    EXPECT_EQ(loop(srv2.base() + "/dl.php"), RETRDONE);
    auto reqs = srv2.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].rfind("HEAD ", 0), 0u);
    EXPECT_EQ(read_file("r.pdf"), "ABCDEFGHIJ");
    EXPECT_EQ(read_file("dl.php"), "old");
    EXPECT_NE(log_text().substr(start).find("Remote file is newer, retrieving.\n"), std::string::npos);
    opt.timestamping = 0;
  }
  {
    // -O: the user's own name.
    opt.outputdocument = "out.doc";
    run.output.stream = stdio_file(fopen("out.doc", "wb"));
    run.output.regular = 1;
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv({http_reply("200 OK", "Content-Disposition: attachment; filename=o.txt\r\n", "doc")});
    EXPECT_EQ(loop(srv.base() + "/o.php"), RETRDONE);
    run.output.stream.close();
    EXPECT_EQ(read_file("out.doc"), "doc");
    EXPECT_EQ(file_size("o.txt"), -1);
    opt.outputdocument.reset();
  }
  opt.contentdisposition = 0;
  {
    run.local_names.clear();  // each server here is a new one
    fake_http_server srv({http_reply("200 OK", cd, "plain")});
    EXPECT_EQ(loop(srv.base() + "/plain.txt"), RETRDONE);
    EXPECT_EQ(read_file("plain.txt"), "plain");
  }
}

}  // namespace
