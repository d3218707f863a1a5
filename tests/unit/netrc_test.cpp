// Reading netrc files and completing credentials from them.
#include "netrc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "init.h"
#include "test_support.h"

namespace {

// Writes small netrc files into a temporary home directory and checks the entries, the messages
// and the credentials that come out. The parser tests hand parse_netrc a path and compare its list
// and its standard error output. The lookup tests call search_netrc, which finds .netrc in the
// home directory by itself and keeps the entries until free_netrc. That cache outlives a single
// test, so the fixture drops it before and after each one.
const auto *const temp_home = test_support::install_temp_home("netrc");
using test_support::write_file;

// Order counts, and a missing host (the default entry) or missing password differs from an empty
// string.
bool same(const std::vector<netrc_entry> &a, const std::vector<netrc_entry> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].host != b[i].host || a[i].login != b[i].login || a[i].password != b[i].password)
      return false;
  return true;
}

// Readable form of a list for failure messages, with absent values spelled out.
std::string show(const std::vector<netrc_entry> &l) {
  std::string s;
  for (const netrc_entry &e : l)
    s += "[" + e.host.value_or("(default)") + " " + e.login + " " +
         e.password.value_or("(none)") + "] ";
  return s;
}

TEST(ParseNetrc, Files) {
  const std::string path = temp_home->dir() + "/parse-case";
  auto warn = [&](int line, const char *kw) {
    return "vorn: " + path + ":" + std::to_string(line) + ": warning: \"" + kw +
           "\" token appears before any machine name\n";
  };
  auto unknown = [&](int line, const char *tok) {
    return "vorn: " + path + ":" + std::to_string(line) + ": unknown token \"" + tok + "\"\n";
  };
  // An entry is kept only once it has a login, so "machine h password p" yields nothing. A macro
  // body runs to the next empty line, and a machine named inside it is ignored. A # drops the rest
  // of its line.
  struct row {
    const char *name;
    std::string text;
    std::vector<netrc_entry> want;
    std::string messages;
  } rows[] = {
      {"machine and default",
       "machine Example.com login alice password s3cret\ndefault login anon password me@\n",
       {{"Example.com", "alice", "s3cret"}, {std::nullopt, "anon", "me@"}},
       ""},
      {"tokens spread over lines", "machine\nh\n  login\tu\n\npassword\np",
       {{"h", "u", "p"}},
       ""},
      {"login before any machine", "login\nbob\nmachine h login a\n",
       {{"h", "a", std::nullopt}},
       warn(2, "login")},
      {"machine without login", "machine h password p\nmachine g login x\n",
       {{"g", "x", std::nullopt}},
       ""},
      {"macro skipped to the empty line",
       "machine a login x\nmacdef init\ncd /pub\nmachine evil login e\n\nmachine h login u "
       "password p\n",
       {{"a", "x", std::nullopt}, {"h", "u", "p"}},
       ""},
      {"macro before any machine", "macdef init\nget x\n\nmachine h login u\n",
       {{"h", "u", std::nullopt}},
       warn(1, "macdef")},
      {"misspelt keyword", "machine h logn u password p\n", {}, unknown(1, "logn") + unknown(1, "u")},
      {"comments", "# machine x login y\nmachine h login u # password p\n",
       {{"h", "u", std::nullopt}},
       ""},
      {"account ignored", "machine h account acct login u\n", {{"h", "u", std::nullopt}}, ""},
      {"keywords are case-sensitive", "Machine h\n", {}, unknown(1, "Machine") + unknown(1, "h")},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // All rows reuse one path, because the expected messages were built with it.
    write_file(path, r.text);
    testing::internal::CaptureStderr();
    std::vector<netrc_entry> got = parse_netrc(path.c_str());
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(same(got, r.want)) << show(got);
    EXPECT_EQ(messages, r.messages);
  }
}

TEST(ParseNetrc, UnreadableFile) {
  const std::string path = temp_home->dir() + "/no-such-netrc";
  testing::internal::CaptureStderr();
  // Called directly, the parser reports a missing file and returns an empty list; a lookup through
  // search_netrc stays silent in that case.
  EXPECT_TRUE(parse_netrc(path.c_str()).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorn: Cannot read " + path + " (No such file or directory).\n");
}

class SearchNetrc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default options must leave opt.netrc on, as most of the tests below rely on it without
    // setting it.
    opt = engine_options{};
    // Without this, a lookup could answer from entries cached by an earlier test and never see the
    // file written next.
    free_netrc();
    write_file(temp_home->dir() + "/.netrc",
               "machine Example.com login alice password s3cret\n"
               "machine nopass.org login carol\n"
               "default login anon password me@\n");
  }
  void TearDown() override {
    free_netrc();
    std::filesystem::remove(temp_home->dir() + "/.netrc");
    opt = engine_options{};
  }
};

TEST_F(SearchNetrc, Lookups) {
  struct row {
    const char *name;
    const char *host;
    // What the caller already knows on entry; the want fields are what must be there afterwards.
    opt_string user, pass;
    // Nonzero lets the default entry answer for a host that is not listed. It does not help a
    // known user: "bob" at other.net gets no password, since the default belongs to "anon".
    int slack;
    opt_string want_user, want_pass;
  } rows[] = {
      {"host in other case", "EXAMPLE.COM", {}, {}, 1, "alice", "s3cret"},
      {"no user and no default: nothing", "example.com", {}, {}, 0, {}, {}},
      {"other host, default allowed", "other.net", {}, {}, 1, "anon", "me@"},
      {"other host, no default", "other.net", {}, {}, 0, {}, {}},
      {"known user matches", "example.com", "alice", {}, 0, "alice", "s3cret"},
      {"known user differs", "example.com", "bob", {}, 1, "bob", {}},
      {"known user, unknown host", "other.net", "bob", {}, 1, "bob", {}},
      {"both known", "example.com", "bob", "pw", 1, "bob", "pw"},
      {"default keeps a known password", "other.net", {}, "given", 1, "anon", "given"},
      {"entry without password", "nopass.org", {}, {}, 1, "carol", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // search_netrc writes through these pointers, so it works on copies and the row stays intact.
    opt_string user = r.user, pass = r.pass;
    search_netrc(r.host, &user, &pass, r.slack);
    EXPECT_EQ(user, r.want_user);
    EXPECT_EQ(pass, r.want_pass);
  }
}

TEST_F(SearchNetrc, ReadOncePerRun) {
  opt_string user, pass;
  search_netrc("example.com", &user, &pass, 1);
  ASSERT_EQ(user, "alice");

  write_file(temp_home->dir() + "/.netrc", "machine example.com login dave password new\n");
  // Both must be empty again, because a known user is kept and would hide which entries were used.
  user.reset();
  pass.reset();
  search_netrc("example.com", &user, &pass, 1);
  EXPECT_EQ(user, "alice") << "the file is not read again within a run";

  free_netrc();
  user.reset();
  pass.reset();
  search_netrc("example.com", &user, &pass, 1);
  EXPECT_EQ(user, "dave") << "the next run reads the file afresh";
  EXPECT_EQ(pass, "new");
}

TEST_F(SearchNetrc, SettingOffReadsNothing) {
  // With the setting off, the lookup returns before loading the file, so the values stay unset and
  // can be reused below without a reset.
  opt.netrc = 0;
  opt_string user, pass;
  search_netrc("example.com", &user, &pass, 1);
  EXPECT_EQ(user, std::nullopt);
  EXPECT_EQ(pass, std::nullopt);

  // Nothing was cached while the setting was off.
  write_file(temp_home->dir() + "/.netrc", "machine example.com login dave\n");
  opt.netrc = 1;
  search_netrc("example.com", &user, &pass, 1);
  // "alice" here would mean that the first lookup had read the file in spite of the setting.
  EXPECT_EQ(user, "dave");
}

TEST_F(SearchNetrc, NoFileIsNoError) {
  std::filesystem::remove(temp_home->dir() + "/.netrc");
  opt_string user, pass;
  testing::internal::CaptureStderr();
  // Even with the default entry allowed there is none to use, so the user stays unset.
  search_netrc("example.com", &user, &pass, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(user, std::nullopt);
}

}  // namespace
