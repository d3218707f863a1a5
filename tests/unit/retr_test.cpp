// The dispatcher: proxies, redirections and lists of URLs against a scripted server.
#include "retr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_http.h"
#include "init.h"
#include "share.h"

namespace {

// The dispatcher.
class DispatchTest : public engine_test {};

TEST_F(DispatchTest, EarlyFailuresLeaveTheOutputsEmpty) {
  struct Case {
    const char *url;
    const char *httpproxy;
    retr_code want;
    const char *message;
  } cases[] = {
      {"gopher://h/", nullptr, URLBADPROTO, "gopher://h/: Unknown/unsupported protocol.\n"},
      {"http://h/", "https://proxy.example/", PROXYFAIL, "Proxy https://proxy.example/: Must be HTTP.\n"},
      {"http://h:12a/", nullptr, URLBADPORTNUM, "http://h:12a/: Invalid port specification.\n"},
      {"http://h/", "ftp://proxy.example/", PROXYFAIL, "Proxy ftp://proxy.example/: Must be HTTP.\n"},
      {"http://h/", "http://:80/", PROXYFAIL, "Proxy http://:80/: Invalid host name.\n"},
      {"http://h/", "http://pu:sekrit@proxy:8o/", PROXYFAIL,
       "Proxy http://pu:xxxxxx@proxy:8o/: Invalid port specification.\n"},
      {"http://h/", "ftp://pu:sekrit@proxy/", PROXYFAIL, "Proxy ftp://pu:xxxxxx@proxy/: Must be HTTP.\n"},
      // A password never reaches the log, also in a URL that does not parse.
      {"gopher://u:sekrit@h/", nullptr, URLBADPROTO, "gopher://u:xxxxxx@h/: Unknown/unsupported protocol.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    opt.httpproxy = c.httpproxy ? opt_string(c.httpproxy) : std::nullopt;
    opt_string file = "x", newloc = "y";
    size_t start = log_text().size();
    EXPECT_EQ(retrieve_url(c.url, &file, &newloc, nullptr, nullptr), c.want);
    EXPECT_FALSE(file);
    EXPECT_FALSE(newloc);
    EXPECT_EQ(log_text().substr(start), c.message);
    EXPECT_EQ(download_state->the_url.get(), c.url);
  }
}

TEST_F(DispatchTest, ProxyIsUsedUnlessTheHostIsExcepted) {
  struct Case {
    string_list noproxy;
    bool proxied;
  } cases[] = {{std::nullopt, true}, {std::vector<std::string>{"other.example"}, true},
               {std::vector<std::string>{".invalid"}, false}};
  for (const Case &c : cases) {
    fake_http_server proxy({http_reply("200 OK", "", "via proxy")});
    opt.httpproxy = proxy.base() + "/";
    opt.noproxy = c.noproxy;
    opt_string file;
    // The target name does not resolve; only the proxy can fetch it.
    retr_code r = retrieve_url("http://target.example.invalid/p.txt", &file, nullptr, nullptr, nullptr);
    if (c.proxied) {
      EXPECT_EQ(r, RETRDONE);
      ASSERT_EQ(proxy.requests().size(), 1u);
      EXPECT_EQ(proxy.requests()[0].rfind("GET http://target.example.invalid:80/p.txt HTTP/1.0\r\n", 0), 0u);
      ASSERT_TRUE(file);
      EXPECT_EQ(read_file(*file), "via proxy");
      unlink(file->c_str());
    } else {
      EXPECT_EQ(r, HOSTFAIL);
      EXPECT_TRUE(proxy.requests().empty());
    }
  }
}

// An empty proxy variable is the common way to switch a proxy off.
TEST_F(DispatchTest, EmptyProxySettingMeansNoProxy) {
  fake_http_server srv({http_reply("200 OK", "", "direct")});
  setenv("http_proxy", "", 1);
  opt_string file;
  EXPECT_EQ(retrieve_url((srv.base() + "/d.txt").c_str(), &file, nullptr, nullptr, nullptr), RETRDONE);
  unsetenv("http_proxy");
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].rfind("GET /d.txt HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(read_file("d.txt"), "direct");
}

// Through a proxy, the server's password comes from the server's own netrc entry: the
// proxy's entry is not meant for the server behind it.
TEST_F(DispatchTest, NetrcThroughAProxyUsesTheServersEntry) {
  write_file(std::string(getenv("HOME")) + "/.netrc",
             "machine 127.0.0.1 login tu password proxyside\n"
             "machine target.example.invalid login tu password tp\n");
  fake_http_server proxy({http_reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", ""),
                          http_reply("200 OK", "", "ok")});
  opt.httpproxy = proxy.base() + "/";
  EXPECT_EQ(retrieve_url("http://tu@target.example.invalid/n.txt", nullptr, nullptr, nullptr, nullptr), RETRDONE);
  ASSERT_EQ(proxy.requests().size(), 2u);
  // base64 of "tu:tp"
  EXPECT_NE(proxy.requests()[1].find("Authorization: Basic dHU6dHA=\r\n"), std::string::npos) << proxy.requests()[1];
}

TEST_F(DispatchTest, RelativeLocationIsResolvedAgainstTheRequest) {
  struct Case {
    const char *location;
    const char *want_request;
  } cases[] = {{"/top/b.txt", "GET /top/b.txt HTTP/1.0\r\n"},
               {"c.txt", "GET /dir/c.txt HTTP/1.0\r\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location);
    begin_run();  // each case is a run of its own: the same name for another server
    fake_http_server srv({"HTTP/1.0 302 Found\r\nLocation: " + std::string(c.location) + "\r\n\r\n",
                          http_reply("200 OK", "", "moved")});
    opt_string file, newloc;
    EXPECT_EQ(retrieve_url((srv.base() + "/dir/a.txt").c_str(), &file, &newloc, nullptr, nullptr), RETRDONE);
    ASSERT_EQ(srv.requests().size(), 2u);
    EXPECT_EQ(srv.requests()[1].rfind(c.want_request, 0), 0u) << srv.requests()[1];
    EXPECT_EQ(file, "a.txt");
    EXPECT_EQ(read_file("a.txt"), "moved");
    unlink("a.txt");
  }
}

TEST_F(DispatchTest, RedirectionIsFollowedUnderTheFirstName) {
  struct Case {
    int dirstruct;
    const char *want_local;
  } cases[] = {{0, "first.html"}, {1, "127.0.0.1:PORT/other/second.txt"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dirstruct);
    opt.dirstruct = c.dirstruct;
    fake_http_server srv([](const std::string &base) {
      return std::vector<std::string>{
          "HTTP/1.0 302 Found\r\nLocation: " + base + "/other/second.txt\r\n\r\n",
          http_reply("200 OK", "Content-Type: text/plain\r\n", "second"),
      };
    });
    opt_string file, newloc;
    int dt = 0;
    std::string want_local = c.want_local;
    if (size_t at = want_local.find("PORT"); at != std::string::npos)
      want_local.replace(at, 4, std::to_string(srv.port()));
    EXPECT_EQ(retrieve_url((srv.base() + "/dir/first.html").c_str(), &file, &newloc, nullptr, &dt), RETRDONE);
    EXPECT_EQ(file, want_local);
    EXPECT_EQ(newloc, srv.base() + "/other/second.txt");
    EXPECT_EQ(read_file(want_local), "second");
    EXPECT_EQ(access("second.txt", F_OK), -1);
    EXPECT_EQ(download_state->the_url.get(), srv.base() + "/dir/first.html");
  }
}

TEST_F(DispatchTest, TheWindowIsToldOfEachRetrievalAndTransfer) {
  // What a window shows of a run: each retrieval, each transfer with the URL it moves (a
  // redirection's target, a password hidden) and the retrieval it belongs to, and the files
  // done with their bytes. A failed retrieval transfers nothing.
  fake_http_server srv([](const std::string &base) {
    return std::vector<std::string>{
        "HTTP/1.0 302 Found\r\nLocation: " + base + "/other/second.txt\r\n\r\n",
        http_reply("200 OK", "Content-Type: text/plain\r\n", "second"),
        "HTTP/1.0 404 Not Found\r\n\r\n",
        http_reply("200 OK", "Content-Type: text/plain\r\n", "third!!"),
    };
  });
  init_params();
  shared_download_state &s = *download_state;
  const std::string host = srv.base().substr(7);
  struct Step {
    std::string url;
    retr_code want;
    long retrievals, transfers, files, bytes;
    std::string transfer_url;
  } steps[] = {
      {srv.base() + "/dir/first.html", RETRDONE, 1, 1, 1, 6, srv.base() + "/other/second.txt"},
      {srv.base() + "/missing.html", RETRFAILED, 2, 1, 1, 6, srv.base() + "/other/second.txt"},
      {"http://u:sekrit@" + host + "/third.txt", RETRDONE, 3, 2, 2, 13,
       "http://u:xxxxxx@" + host + "/third.txt"},
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(st.url);
    opt_string file;
    EXPECT_EQ(retrieve_url(st.url.c_str(), &file, nullptr, nullptr, nullptr), st.want);
    EXPECT_EQ(s.retrieval_serial.load(), st.retrievals);
    EXPECT_EQ(s.transfer_serial.load(), st.transfers);
    EXPECT_EQ(s.transfer_url.get(), st.transfer_url);
    EXPECT_EQ(s.transfer_retrieval.load(), st.want == RETRDONE ? st.retrievals : 1);
    EXPECT_EQ(s.files_done.load(), st.files);
    EXPECT_EQ(s.bytes_done.load(), st.bytes);
    EXPECT_EQ(s.run_url.get(), srv.base() + "/dir/first.html");
  }
}

TEST_F(DispatchTest, RedirectionToItselfEndsAfterOneRequest) {
  struct Case {
    const char *name;
    const char *userinfo;  // in the URL asked for
    bool relative;         // the Location names the path only
    const char *shown;     // userinfo as the message shows it
  } cases[] = {
      {"absolute Location", "", false, ""},
      {"relative Location, password in the URL", "u:sekrit@", true, "u:xxxxxx@"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake_http_server srv([&](const std::string &base) {
      return std::vector<std::string>{"HTTP/1.0 301 Moved\r\nLocation: " + (c.relative ? "" : base) + "/a\r\n\r\n",
                                      http_reply("200 OK", "", "never")};
    });
    std::string url = srv.base() + "/a";
    url.insert(7, c.userinfo);
    std::string shown = srv.base() + "/a";
    shown.insert(7, c.shown);
    opt_string file;
    size_t start = log_text().size();
    EXPECT_EQ(retrieve_url(url.c_str(), &file, nullptr, nullptr, nullptr), RETRFAILED);
    EXPECT_EQ(srv.requests().size(), 1u);
    EXPECT_FALSE(file);
    std::string log = log_text().substr(start);
    EXPECT_NE(log.find(shown + ": Redirection to itself.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("sekrit"), std::string::npos) << log;
  }
}

TEST_F(DispatchTest, RedirectionCycleIsBounded) {
  fake_http_server srv([](const std::string &base) {
    std::vector<std::string> script;
    for (int i = 0; i < 30; ++i)
      script.push_back("HTTP/1.0 302 Found\r\nLocation: " + base + (i % 2 ? "/a" : "/b") + "\r\n\r\n");
    return script;
  });
  std::string start = srv.base() + "/a";
  EXPECT_EQ(retrieve_url(start.c_str(), nullptr, nullptr, nullptr, nullptr), RETRFAILED);
  // The first request and twenty redirections followed.
  EXPECT_EQ(srv.requests().size(), 21u);
  EXPECT_NE(log_text().find(start + ": Too many redirections (20), giving up.\n"), std::string::npos);
}

// --http-user credentials go to the host and port the retrieval started from only;
// credentials written in a URL go with that URL.
TEST_F(DispatchTest, CommandLineCredentialsStayWithTheFirstHost) {
  opt.httpuser = "u";
  opt.httppasswd = "p";
  const std::string challenge = http_reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "");
  struct Case {
    const char *name;
    bool other_port;
    const char *userinfo;  // in the Location, or ""
    const char *want_auth; // Authorization line of the repeat at the target, or null for none
  } cases[] = {
      {"same host and port", false, "", "Authorization: Basic dTpw\r\n"},
      {"another port", true, "", nullptr},
      {"another port, credentials in the Location", true, "x:y@", "Authorization: Basic eDp5\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool granted = c.want_auth != nullptr;
    fake_http_server other({challenge, granted ? http_reply("200 OK", "", "ok") : challenge});
    fake_http_server first([&](const std::string &base) {
      std::string target = c.other_port ? other.base() : base;
      target.insert(7, c.userinfo);
      std::vector<std::string> script{"HTTP/1.0 302 Found\r\nLocation: " + target + "/secret\r\n\r\n"};
      if (!c.other_port) {
        script.push_back(challenge);
        script.push_back(http_reply("200 OK", "", "ok"));
      }
      return script;
    });
    EXPECT_EQ(retrieve_url((first.base() + "/start").c_str(), nullptr, nullptr, nullptr, nullptr),
              granted ? RETRDONE : AUTHFAIL);
    auto reqs = c.other_port ? other.requests() : first.requests();
    auto at_target = std::vector<std::string>(reqs.end() - 2, reqs.end());
    EXPECT_EQ(at_target[0].find("Authorization"), std::string::npos);
    if (c.want_auth)
      EXPECT_NE(at_target[1].find(c.want_auth), std::string::npos) << at_target[1];
    else
      EXPECT_EQ(at_target[1].find("Authorization"), std::string::npos) << at_target[1];
    unlink("start");
  }
}

TEST_F(DispatchTest, ListOfUrlsHonoursQuotaAndDeleteAfter) {
  fake_http_server srv({http_reply("200 OK", "", std::string(1500, 'a')), http_reply("200 OK", "", "b")});
  write_file("list.txt", srv.base() + "/one.txt\n" + srv.base() + "/two.txt\n" + srv.base() + "/three.txt\n");
  opt.quota = 1000;
  opt.deleteafter = 1;
  int count = -1;
  EXPECT_EQ(retrieve_from_file("list.txt", 0, &count), QUOTAEXCEEDED);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(access("one.txt", F_OK), -1);
  EXPECT_NE(log_text().find("Removing one.txt.\n"), std::string::npos);
}

}  // namespace
