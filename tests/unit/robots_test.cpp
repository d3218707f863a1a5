// Tests of the robots unit: which rules of a robots file apply to this agent, how links are
// matched against them, and fetching the file through the dispatcher.
#include "robots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_http.h"
#include "init.h"

namespace {

using rules = std::vector<std::string>;
const string_list no_rules = std::nullopt;

struct parse_case {
  const char *file;
  const char *useragent;  // nullptr: the built-in agent
  string_list expected;
};

const parse_case parse_cases[] = {
    {"User-agent: *\nDisallow: /cgi-bin\n", nullptr, rules{"/cgi-bin"}},
    {"user-agent: *\ndisallow: /y", nullptr, rules{"/y"}},
    {"User-agent: *\r\nDisallow: /crlf\r\nDisallow: /two\r\n", nullptr, rules{"/crlf", "/two"}},
    {"User-agent: other\nDisallow: /\n", nullptr, no_rules},
    {"User-agent: other\nDisallow: /\n\nUser-agent: Vorn\nDisallow: /private\n", nullptr,
     rules{"/private"}},
    {"User-agent: *\nDisallow: / # everything\n", nullptr, rules{"/"}},
    {"# about us\n\nUser-agent: * # all\nDisallow: /c  # why\nDisallow: /d#e\n  Disallow:\t/f \n",
     nullptr, rules{"/c", "/d#e", "/f"}},
    {"User-agent: *\nDisallow: /a\nDisallow:\n", nullptr, rules{}},
    {"User-agent: *\nDisallow: /a\nDisallow: # nothing\n", nullptr, rules{}},
    {"User-agent: other\nUser-agent : *\nDisallow: /x\n", nullptr, no_rules},
    {"User-agent: vorn*\nDisallow: /p\n", nullptr, rules{"/p"}},
    {"User-agent: vorn/1.*\nDisallow: /q\n", nullptr, rules{"/q"}},
    {"User-agent: vorn/2.*\nDisallow: /q\n", nullptr, no_rules},
    {"User-agent: orn\nDisallow: /s\n", nullptr, rules{"/s"}},
    {"User-agent: 1.5\nDisallow: /t\n", nullptr, rules{"/t"}},
    {"User-agent:\nDisallow: /e\n", nullptr, no_rules},
    {"Disallow: /pre\nUser-agent: other\nDisallow: /o\n", nullptr, rules{"/pre"}},
    {"User-agent: other\nUser-agent: vorn\nDisallow: /g\n", nullptr, rules{"/g"}},
    {"User-agent: *\nAllow: /x\nCrawl-delay: 5\nDisallow: /y\n", nullptr, rules{"/y"}},
    {"User-agent: mozilla\nDisallow: /m\n", "Mozilla/4.0", rules{"/m"}},
    {"User-agent: Vorn\nDisallow: /v\n", "Mozilla/4.0", no_rules},
    // The record that names this agent applies, whatever the "*" records say.
    {"User-agent: vorn\nDisallow: /private\n\nUser-agent: *\nDisallow:\n", nullptr,
     rules{"/private"}},
    {"User-agent: *\nDisallow: /all\n\nUser-agent: vorn\nDisallow: /v\n", nullptr, rules{"/v"}},
    {"User-agent: *\nDisallow: /all\n\nUser-agent: vorn\nDisallow:\n", nullptr, rules{}},
    {"User-agent: *\nDisallow: /all\n\nUser-agent: vorn\nCrawl-delay: 1\n", nullptr, no_rules},
    {"User-agent: *\nDisallow: /a\n\nUser-agent: bot\nDisallow: /b\n\nUser-agent: *\nDisallow: /c\n",
     nullptr, rules{"/a", "/c"}},
    {"", nullptr, no_rules},
};

class Robots : public engine_test {};

TEST_F(Robots, ParseTable) {
  int n = 0;
  for (const auto &c : parse_cases) {
    SCOPED_TRACE(c.file);
    if (c.useragent)
      opt.useragent = c.useragent;
    else
      opt.useragent.reset();
    std::string name = "robots" + std::to_string(n++) + ".txt";
    write_file(name, c.file);
    EXPECT_EQ(parse_robots(name.c_str()), c.expected);
  }
  EXPECT_EQ(parse_robots("absent.txt"), no_rules);
}

// Only the first part of a huge file is read; the rules in it hold.
TEST_F(Robots, HugeFilesAreReadInPart) {
  std::string text = "User-agent: *\nDisallow: /first\n";
  while (text.size() < ROBOTS_MAX_BYTES + 4096)
    text += "# filler filler filler filler\n";
  text += "Disallow: /late\n";
  write_file("robots.txt", text);
  EXPECT_EQ(parse_robots("robots.txt"), string_list(rules{"/first"}));
  write_file("robots.txt", "User-agent: *\nDisallow: /x" + std::string(2 * ROBOTS_MAX_BYTES, 'x'));
  EXPECT_EQ(parse_robots("robots.txt"), no_rules);
}

TEST_F(Robots, DebugTrace) {
  auto u = newurl();
  ASSERT_EQ(parseurl("http://h/a/b", u.get(), 0), URLOK);
  opt.debug = 1;
  write_file("robots.txt", "junk\nUser-agent: other\nDisallow: /o\nUser-agent: *\nDisallow: /a\nFoo: b\n");
  parse_robots("robots.txt");
  EXPECT_EQ(robots_match(u.get(), rules{"/x", "/a"}), 0);
  EXPECT_NE(log_text().find("Line: junk\n(chucked out)\nLine: User-agent: other\nLine: Disallow: /o\n"
                            "(chucking out since it is not applicable for Vorn)\n"
                            "Line: User-agent: *\nLine: Disallow: /a\nLine: Foo: b\n(chucked out)\n"
                            "Matching /a/b against: /x /a matched.\n"),
            std::string::npos)
      << log_text();
}

struct match_case {
  const char *url;
  int allowed;
};

TEST_F(Robots, MatchTable) {
  const string_list forbidden = rules{"/cgi-bin", "/~joe/", "/%7ejim/", "/%41b", "/sp ace", "/q?x"};
  const match_case cases[] = {
      {"http://h/cgi-bin/x", 0},
      {"http://h/cgi-binx", 0},
      {"http://h/CGI-BIN/x", 1},
      {"http://h/cgi-bi", 1},
      {"http://h/%7Ejoe/x.html", 0},
      {"http://h/~joe/x.html", 0},
      {"http://h/%7ejoe/", 0},
      {"http://h/~joey/", 1},
      {"http://h/~jim/a", 0},
      {"http://h/Ab/c", 0},
      {"http://h/ab/c", 1},
      {"http://h/sp%20ace/", 0},
      {"http://h/q%3Fx=1", 0},
      {"http://h/", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    auto u = newurl();
    ASSERT_EQ(parseurl(c.url, u.get(), 0), URLOK);
    EXPECT_EQ(robots_match(u.get(), forbidden), c.allowed);
  }
  auto u = newurl();
  ASSERT_EQ(parseurl("http://h/cgi-bin/x", u.get(), 0), URLOK);
  EXPECT_EQ(robots_match(u.get(), no_rules), 1);
  EXPECT_EQ(robots_match(u.get(), rules{}), 1);
}

// An encoded "/" is not a separator: it neither matches nor is matched by a plain "/".
TEST_F(Robots, EncodedSlashStaysApart) {
  parsed_url u;
  u.proto = URLHTTP;
  u.path = "/a%2fb/c";
  EXPECT_EQ(robots_match(&u, rules{"/a%2Fb"}), 0);
  EXPECT_EQ(robots_match(&u, rules{"/a/b"}), 1);
  u.path = "/a/b/c";
  EXPECT_EQ(robots_match(&u, rules{"/a%2Fb"}), 1);
}

TEST_F(Robots, RobotsUrl) {
  auto u = robots_url("http://u:p@h:8080/a/b.html", "robots.txt");
  EXPECT_EQ(u->url, "http://u:p@h:8080/robots.txt");
  EXPECT_EQ(u->path, "/robots.txt");
  EXPECT_EQ(u->dir, "");
  EXPECT_EQ(u->file, "robots.txt");
  EXPECT_DEATH(robots_url("ftp://h/x", "robots.txt"), "err == URLOK && u->proto == URLHTTP");
}

// The rules are read where this fetch saved the file: with no directories a second host's
// file gets a name of its own.
TEST_F(Robots, RetrieveRobots) {
  write_file("robots.txt", "User-agent: *\nDisallow: /other-host\n");
  fake_http_server srv({http_reply("200 OK", "", "User-agent: *\nDisallow: /mine\n"),
                        http_reply("404 Not Found", "", "none")});
  const std::string link = srv.base() + "/d/page.html";
  opt_string file;
  EXPECT_EQ(retrieve_robots(link.c_str(), "robots.txt", &file), ROBOTSDONE);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "robots.txt.1");
  EXPECT_EQ(parse_robots(file->c_str()), string_list(rules{"/mine"}));
  EXPECT_EQ(srv.requests().at(0).rfind("GET /robots.txt HTTP/1.0\r\n", 0), 0u) << srv.requests()[0];
  EXPECT_NE(log_text().find("Loading robots.txt; please ignore errors.\n"), std::string::npos);

  EXPECT_EQ(retrieve_robots(link.c_str(), "robots.txt", &file), ROBOTSFAIL);
  EXPECT_FALSE(file);
}

// A robots file that -nc, -N or -c would keep (another host's, with no directories) is
// never read for this host: the file is fetched afresh and read where this fetch put it.
TEST_F(Robots, RetrievedAfreshWhateverKeepsFiles) {
  const char *settings[] = {"noclobber", "timestamping", "continue"};
  for (const char *setting : settings) {
    SCOPED_TRACE(setting);
    write_file("robots.txt", "User-agent: *\nDisallow: /other-host\n");
    setval(setting, "on");
    fake_http_server srv({http_reply("200 OK", "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n",
                                     "User-agent: *\nDisallow: /mine\n")});
    opt_string file;
    EXPECT_EQ(retrieve_robots((srv.base() + "/x").c_str(), "robots.txt", &file), ROBOTSDONE);
    ASSERT_TRUE(file);
    EXPECT_EQ(parse_robots(file->c_str()), string_list(rules{"/mine"}));
    EXPECT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests().at(0).find("Range:"), std::string::npos);
    EXPECT_EQ(opt.noclobber + opt.timestamping + opt.alwaysrest, 1);  // the setting is back
    setval(setting, "off");
    unlink(file->c_str());
  }
}

}  // namespace
