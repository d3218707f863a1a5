// Local file names, their directories and numbered backups.
#include "local-name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host.h"
#include "init.h"
#include "run.h"
#include "test_support.h"
#include "url.h"
#include "utils.h"

namespace {

using test_support::is_dir;
using test_support::read_file;
using test_support::write_file;

std::string readlink_text(const char *name) {
  char buf[256];
  ssize_t n = readlink(name, buf, sizeof buf);
  // readlink does not end the text with a null byte, so the string is built from the returned
  // length. A name that is missing or is not a link gives an empty string.
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Fresh settings for every test, as a run without startup file would have them.
void reset_settings() {
  defaults();
  opt.debug = 0;
  begin_run();
}

// Every test runs in its own empty directory with HOME pointing there.
class LocalNameTest : public test_support::temp_dir_test {
 protected:
  // The base class goes first so that the settings are filled in with the test's own directory and
  // HOME already in place. TearDown works in the opposite order.
  void SetUp() override {
    temp_dir_test::SetUp();
    reset_settings();
  }
  void TearDown() override {
    // Host names seen in one test must not shape the directory names of the next.
    clean_hosts();
    temp_dir_test::TearDown();
  }
};

// Local names for one URL under the settings that shape them; run in an empty directory.
TEST_F(LocalNameTest, LocalNames) {
  struct {
    const char *url;
    int dirstruct, addhostdir;
    long cutdirs;
    const char *dirprefix;
    const char *name;
  } cases[] = {
      {"http://srv/a/b.html", 0, 1, 0, ".", "b.html"},
      {"http://srv/a/", 0, 1, 0, ".", "index.html"},
      {"http://srv/a/b.html", 0, 1, 0, "dl", "dl/b.html"},
      {"http://srv/a/", 0, 1, 0, "dl", "dl/index.html"},
      {"http://srv/a/b.html", 0, 1, 0, "my dl", "my dl/b.html"},
      {"http://srv/a/c%20d.html", 0, 1, 0, ".", "c d.html"},
      {"http://srv/a/b/c.html", 1, 1, 0, ".", "srv/a/b/c.html"},
      {"http://srv/a/b/c.html", 1, 1, 1, ".", "srv/b/c.html"},
      {"http://srv/a/b/c.html", 1, 1, 2, ".", "srv/c.html"},
      {"http://srv/a/b/c.html", 1, 1, 5, ".", "srv/c.html"},
      {"http://srv/a/b/c.html", 1, 1, 0, "dl", "dl/srv/a/b/c.html"},
      {"http://srv/a/b/c.html", 1, 1, 0, "/abs/dl", "/abs/dl/srv/a/b/c.html"},
      {"http://srv/a/b/c.html", 1, 0, 0, ".", "a/b/c.html"},
      {"http://srv/a/b/c.html", 1, 0, 1, "dl", "dl/b/c.html"},
      {"http://srv/c.html", 1, 0, 0, ".", "c.html"},
      {"http://srv/", 1, 1, 0, ".", "srv/index.html"},
      {"ftp://srv/%2Fpub/x/f", 1, 1, 0, ".", "srv/pub/x/f"},
      {"ftp://srv/pub/x/f", 1, 1, 0, ".", "srv/pub/x/f"},
      {"http://srv/a%20b/c%20d.html", 1, 1, 0, ".", "srv/a%20b/c d.html"},
      {"http://srv/a/c.html", 1, 1, 0, "my dl", "my%20dl/srv/a/c.html"},
      // A port other than the scheme's own is part of the host directory.
      {"http://srv:8080/a/c.html", 1, 1, 0, ".", "srv:8080/a/c.html"},
      {"http://srv:80/a/c.html", 1, 1, 0, ".", "srv/a/c.html"},
      {"http://srv:443/a/c.html", 1, 1, 0, ".", "srv:443/a/c.html"},
      {"https://srv:443/a/c.html", 1, 1, 0, ".", "srv/a/c.html"},
      {"https://srv:80/a/c.html", 1, 1, 0, ".", "srv:80/a/c.html"},
      {"ftp://srv:21/pub/f", 1, 1, 0, ".", "srv/pub/f"},
      {"ftp://srv:2121/pub/f", 1, 1, 0, "my dl", "my%20dl/srv:2121/pub/f"},
      {"http://srv:8080/a/c.html", 1, 0, 0, ".", "a/c.html"},
      {"http://srv:8080/a/c.html", 0, 1, 0, ".", "c.html"},
      // https shares the host's tree with http; an IPv6 address keeps its brackets.
      {"https://srv/a/c.html", 1, 1, 0, ".", "srv/a/c.html"},
      {"https://srv/a/c.html", 0, 1, 0, ".", "c.html"},
      {"http://[::1]:8080/a/c.html", 1, 1, 0, ".", "[::1]:8080/a/c.html"},
      {"http://[::1]/a/c.html", 1, 1, 0, ".", "[::1]/a/c.html"},
      {"https://[2001:db8::1]/c.html", 1, 1, 0, "dl", "dl/[2001:db8::1]/c.html"},
  };
  opt.simplehostcheck = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.url) + " dirstruct " + std::to_string(c.dirstruct) + " addhostdir " +
                 std::to_string(c.addhostdir) + " cutdirs " + std::to_string(c.cutdirs) + " dirprefix " +
                 c.dirprefix);
    opt.dirstruct = c.dirstruct;
    opt.addhostdir = c.addhostdir;
    opt.cutdirs = c.cutdirs;
    opt.dirprefix = c.dirprefix;
    begin_run();
    auto u = newurl();
    ASSERT_EQ(parseurl(c.url, u.get(), 0), URLOK);
    EXPECT_EQ(url_filename(u.get()), c.name);
    if (c.dirstruct) {
      EXPECT_EQ(mkstruct(u.get()), c.name);
    }
  }
}

// The host directory is the canonical name unless host checking is simple.
TEST_F(LocalNameTest, HostDirectoryUsesCanonicalName) {
  opt.dirstruct = 1;
  auto first = newurl();
  ASSERT_EQ(parseurl("http://127.0.0.1/x.html", first.get(), 0), URLOK);
  EXPECT_EQ(mkstruct(first.get()), "127.0.0.1/x.html");
  auto alias = newurl();
  ASSERT_EQ(parseurl("http://localhost/y.html", alias.get(), 0), URLOK);
  // localhost goes under the directory named after the address. This relies on the machine
  // resolving localhost to 127.0.0.1.
  EXPECT_EQ(mkstruct(alias.get()), "127.0.0.1/y.html");
  opt.simplehostcheck = 1;
  // The same parsed record now gives another directory, so the choice is made at each call from
  // the current setting and not when the URL is parsed.
  EXPECT_EQ(mkstruct(alias.get()), "localhost/y.html");
}

// The suffix counts up from 1 to the first free name. The same record is asked again after each
// write, so the answer follows what is on disk at that moment.
TEST_F(LocalNameTest, UniqueNamesUnlessKeptByASetting) {
  auto u = newurl();
  ASSERT_EQ(parseurl("http://srv/a/b.html", u.get(), 0), URLOK);
  EXPECT_EQ(url_filename(u.get()), "b.html");
  write_file("b.html", "x");
  EXPECT_EQ(url_filename(u.get()), "b.html.1");
  write_file("b.html.1", "x");
  EXPECT_EQ(url_filename(u.get()), "b.html.2");

  // opt is a global object, so these pointers stay valid when reset_settings() fills it in again.
  int *keepers[] = {&opt.noclobber, &opt.alwaysrest, &opt.timestamping};
  for (int *keeper : keepers) {
    // Clears the previous keeper, so each setting has to keep the name by itself while b.html and
    // b.html.1 still exist.
    reset_settings();
    *keeper = 1;
    EXPECT_EQ(url_filename(u.get()), "b.html");
  }

  // A directory in the way is never taken as the file, whatever the settings.
  ASSERT_EQ(mkdir("d.html", 0777), 0);
  auto d = newurl();
  ASSERT_EQ(parseurl("http://srv/d.html", d.get(), 0), URLOK);
  reset_settings();
  opt.timestamping = 1;
  // timestamping alone would keep the name of an existing file, as the loop above showed; a
  // directory gets the suffix all the same.
  EXPECT_EQ(url_filename(d.get()), "d.html.1");
  reset_settings();
  EXPECT_EQ(url_filename(d.get()), "d.html.1");
}

// Names a server controls never lead out of the download tree nor to an absolute path.
TEST_F(LocalNameTest, ServerNamesStayInsideTheTree) {
  opt.simplehostcheck = 1;
  struct {
    const char *url;
    int dirstruct;
    const char *name;
  } cases[] = {
      {"http://%2E%2E/x.html", 1, "%2E%2E/x.html"},
      {"http://%2E/x.html", 1, "%2E/x.html"},
      {"http://a%2F..%2F..%2Fb/x.html", 1, "a%2F..%2F..%2Fb/x.html"},
      {"http://srv/a/%2E%2E", 0, "index.html"},
      {"http://srv/%2E%2E/%2E%2E/x", 1, "srv/x"},
      {"ftp://srv/%2F..%2F..%2Fetc%2Fpasswd", 1, "srv/etc/passwd"},
      {"ftp://srv/%2F", 1, "srv/index.html"},
      {"http://srv/a%00b/c", 1, "srv/a%00b/c"},
      // A NUL in the file stays encoded: the name neither ends there nor falls back to the
      // start page's "index.html".
      {"http://srv/x%00y.html", 1, "srv/x%00y.html"},
      {"http://srv/x%00y.html", 0, "x%00y.html"},
      {"http://srv/%00", 0, "%00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    opt.dirstruct = c.dirstruct;
    begin_run();
    auto u = newurl();
    ASSERT_EQ(parseurl(c.url, u.get(), 0), URLOK);
    EXPECT_EQ(url_filename(u.get()), c.name);
  }

  // Records that other code fills in (an FTP walk adding listing names) get the same check.
  struct {
    const char *dir, *file;
    int dirstruct;
    const char *name;
  } records[] = {
      {"pub", "..", 0, "index.html"},
      {"pub", ".", 0, "index.html"},
      {"pub", "../../etc/passwd", 0, "..%2F..%2Fetc%2Fpasswd"},
      {"pub", "/etc/passwd", 0, "%2Fetc%2Fpasswd"},
      {"pub", "..", 1, "srv/pub/index.html"},
      {"pub/../..", "f", 1, "srv/pub/f"},
      {"/../../etc", "f", 1, "srv/etc/f"},
      {"./a//b/.", "f", 1, "srv/a/b/f"},
  };
  for (const auto &r : records) {
    SCOPED_TRACE(std::string(r.dir) + " | " + r.file);
    opt.dirstruct = r.dirstruct;
    begin_run();
    parsed_url u;
    u.proto = URLFTP;
    u.host = "srv";
    u.port = 21;
    u.dir = r.dir;
    u.file = r.file;
    EXPECT_EQ(url_filename(&u), r.name);
  }
  opt.dirstruct = 0;
  parsed_url nul;
  nul.host = "srv";
  nul.file = std::string("a\0b", 3);
  EXPECT_EQ(url_filename(&nul), "a%00b");
}

// A name the run chose for one server's document is never given to another server's:
// the second gets a name beside it, and keeps that one for the rest of the run. One
// server's documents share names as the settings make them.
TEST_F(LocalNameTest, NamesOfOtherServersAreNotReplaced) {
  opt.simplehostcheck = 1;
  struct {
    const char *first, *second;
    int dirstruct;
    const char *name, *beside;
  } cases[] = {
      // An HTTP page and the FTP index page of the same directory, both on default ports.
      {"http://srv/pub/", "ftp://srv/pub/", 1, "srv/pub/index.html", "srv/pub/index.html.1"},
      {"ftp://srv/pub/a.txt", "http://srv/pub/a.txt", 1, "srv/pub/a.txt", "srv/pub/a.txt.1"},
      // Without directories, -N keeps names as they are; two hosts keep two files.
      {"http://a/d/x.html", "http://b/e/x.html", 0, "x.html", "x.html.1"},
      {"http://a:81/x.html", "http://a:82/x.html", 0, "x.html", "x.html.1"},
      // One server: a directory and its index page, http and https on their own ports.
      {"http://srv/", "http://srv/index.html", 1, "srv/index.html", "srv/index.html"},
      {"http://srv/a.html", "https://srv/a.html", 1, "srv/a.html", "srv/a.html"},
      {"http://SRV/d/x.html", "http://srv/e/x.html", 0, "x.html", "x.html"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    reset_settings();
    opt.simplehostcheck = 1;
    opt.dirstruct = c.dirstruct;
    opt.timestamping = !c.dirstruct;
    auto first = newurl(), second = newurl();
    ASSERT_EQ(parseurl(c.first, first.get(), 0), URLOK);
    ASSERT_EQ(parseurl(c.second, second.get(), 0), URLOK);
    EXPECT_EQ(url_filename(first.get()), c.name);
    EXPECT_EQ(url_filename(second.get()), c.beside);
    write_file(c.beside, "second");
    // Asked again (a retry, the robots rules read back), each URL gets its own name.
    EXPECT_EQ(url_filename(first.get()), c.name);
    EXPECT_EQ(url_filename(second.get()), c.beside);
  }
  // A new run starts with no names taken.
  reset_settings();
  opt.dirstruct = 1;
  opt.simplehostcheck = 1;
  auto u = newurl();
  ASSERT_EQ(parseurl("ftp://srv/pub/", u.get(), 0), URLOK);
  EXPECT_EQ(url_filename(u.get()), "srv/pub/index.html");
}

TEST_F(LocalNameTest, SafeLocalComponent) {
  struct {
    // A std::string and not a char pointer, so that the last row can carry a null byte.
    std::string name;
    int safe;
  } cases[] = {
      {"a", 1}, {"index.html", 1}, {"...", 1}, {"..a", 1}, {".hidden", 1}, {"a b%20", 1},
      {"", 0},  {".", 0},          {"..", 0},  {"a/b", 0}, {"/", 0},       {std::string("a\0", 2), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the exact names . and .. are special, so ... and ..a pass. A slash or a null byte
    // anywhere makes the name unsafe, and so does an empty one.
    EXPECT_EQ(safe_local_component_p(c.name), c.safe);
  }
}

// Only the part before the last slash is created. A name without a slash needs nothing and gives
// 0, as does a directory that already exists.
TEST_F(LocalNameTest, Mkalldirs) {
  EXPECT_EQ(mkalldirs("f.html"), 0);
  EXPECT_EQ(mkalldirs("a/b/f.html"), 0);
  EXPECT_TRUE(is_dir("a/b"));
  EXPECT_FALSE(file_exists_p("a/b/f.html"));
  EXPECT_EQ(mkalldirs("a/b/g.html"), 0);

}

// A file where a directory must go is the user's: it stays, and the message names it,
// wherever along the path it stands.
TEST_F(LocalNameTest, MkalldirsKeepsAFileInTheWay) {
  ASSERT_EQ(mkalldirs("a/b/f"), 0);
  write_file("a/file", "the user's");
  write_file("top", "the user's too");
  ASSERT_EQ(symlink("top", "a/to-file"), 0);
  ASSERT_EQ(symlink("nowhere", "a/dangling"), 0);
  // A link target is read from the directory that holds the link, so this one leads to a/b, and
  // the call at the end of the test creates a/b/c.
  ASSERT_EQ(symlink("b", "a/to-dir"), 0);
  struct {
    // The blocker is the component that stops the path, which may stand well above the wanted
    // directory. For a/file/x/y/f.html the message quotes a/file/x/y as the directory and a/file
    // as the obstacle.
    const char *name, *blocker;
  } cases[] = {
      {"a/file/f.html", "a/file"},      {"a/file/x/y/f.html", "a/file"},
      {"top/a/f.html", "top"},          {"a/to-file/f.html", "a/to-file"},
      {"a/dangling/f.html", "a/dangling"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Cleared so that ENOTDIR must come from this call and not from an earlier one.
    errno = 0;
    EXPECT_EQ(mkalldirs(c.name), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // Cutting at the last slash gives the directory the message should name: top/a/f.html becomes
    // top/a.
    std::string dir = std::string(c.name).substr(0, std::string(c.name).rfind('/'));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot create directory `" + dir + "': `" + c.blocker +
                  "' is not a directory (left as it is).\n");
  }
  EXPECT_EQ(read_file("a/file"), "the user's");
  EXPECT_EQ(read_file("top"), "the user's too");
  EXPECT_EQ(readlink_text("a/dangling"), "nowhere");
  // A link to a directory is a directory.
  EXPECT_EQ(mkalldirs("a/to-dir/c/f.html"), 0);
  EXPECT_TRUE(is_dir("a/b/c"));
}

// Nothing is written through a symbolic link at the name, whichever way the file is opened.
TEST_F(LocalNameTest, OpenLocalFileReplacesALinkAtTheName) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "truncate");
    write_file("victim", "must stay");
    // f leads to an existing file and g to a missing one. Writing through f would change victim,
    // and opening through g would create created-elsewhere.
    ASSERT_EQ(symlink("victim", "f"), 0);
    ASSERT_EQ(symlink("created-elsewhere", "g"), 0);
    for (const char *name : {"f", "g"}) {
      stdio_file fp = open_local_file(name, append);
      ASSERT_TRUE(fp);
      fputs("new", fp.get());
      // Closing first puts the text on disk before the file is read back, and the result shows
      // whether that worked.
      ASSERT_EQ(fp.close(), 0);
      struct stat st;
      // lstat looks at the name itself; stat would follow a link that was still there and report a
      // regular file.
      ASSERT_EQ(lstat(name, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // Append mode also yields just "new": the replaced link hands over nothing from its target.
      EXPECT_EQ(read_file(name), "new");
      // symlink fails when the name exists, so both names must be free again for the second round.
      unlink(name);
    }
    EXPECT_EQ(read_file("victim"), "must stay");
    EXPECT_FALSE(file_exists_p("created-elsewhere"));
  }
}

TEST_F(LocalNameTest, OpenLocalFileMakesDirectoriesAppendsAndRotates) {
  {
    // The directories d and d/e do not exist yet and are made by the open. The block ends the life
    // of fp, which closes the file before the next step opens it.
    stdio_file fp = open_local_file("d/e/f", false);
    ASSERT_TRUE(fp);
    fputs("one", fp.get());
  }
  {
    stdio_file fp = open_local_file("d/e/f", true);
    ASSERT_TRUE(fp);
    fputs("two", fp.get());
  }
  EXPECT_EQ(read_file("d/e/f"), "onetwo");
  // With one backup allowed, opening for truncation first moves the old content to d/e/f.1. The
  // earlier append left the content in place and added to it.
  opt.backups = 1;
  {
    stdio_file fp = open_local_file("d/e/f", false);
    ASSERT_TRUE(fp);
    fputs("three", fp.get());
  }
  EXPECT_EQ(read_file("d/e/f"), "three");
  EXPECT_EQ(read_file("d/e/f.1"), "onetwo");

  write_file("blocker", "x");
  opt.quiet = 1;
  errno = 0;
  EXPECT_FALSE(open_local_file("blocker/f", false));
  // A failed open must leave errno as set by the obstacle, since the caller gets nothing else but
  // an empty handle.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(read_file("blocker"), "x");
}

// Only a regular file (or nothing) is written at a name: a FIFO is refused at once, not
// waited for, and so is a device; a directory fails the open by itself.
TEST_F(LocalNameTest, OpenLocalFileWritesOnlyRegularFiles) {
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  errno = 0;
  EXPECT_FALSE(open_local_file("fifo", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(open_local_file("fifo", true));
  ASSERT_EQ(mkdir("dir", 0777), 0);
  EXPECT_FALSE(open_local_file("dir", false));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(open_local_file("plain", false));
}

// The files vorn reads are never written, in whatever form a name reaches them, and
// whether they exist yet or not.
TEST_F(LocalNameTest, ProgramFilesAreNotWritten) {
  const std::string home = dir() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
  ASSERT_EQ(mkdir("h", 0777), 0);
  setenv("HOME", home.c_str(), 1);
  unsetenv("VORNRC");
  const std::string rc = home + "/.vornrc", netrc = home + "/.netrc";
  EXPECT_EQ(program_file_at("home/.vornrc"), rc);
  EXPECT_EQ(program_file_at(home + "/./.netrc"), netrc);
  EXPECT_EQ(program_file_at("home/.plan"), std::nullopt);
  ASSERT_EQ(symlink("home", "via"), 0);
  EXPECT_EQ(program_file_at("via/.vornrc"), rc);
  // The startup file a link: its target and its own name are both protected. (The files
  // are looked up once in a run: the next run sees the link.)
  write_file("real", "tries = 3\n");
  ASSERT_EQ(symlink((dir() + "/real").c_str(), rc.c_str()), 0);
  begin_run();
  EXPECT_EQ(program_file_at("real"), rc);
  EXPECT_EQ(program_file_at("home/.vornrc"), rc);
  // A link to a startup file not made yet protects the name it would be made at.
  ASSERT_EQ(unlink(rc.c_str()), 0);
  ASSERT_EQ(symlink("later", rc.c_str()), 0);
  begin_run();
  EXPECT_EQ(program_file_at("home/later"), rc);
  // A hard link shares the file.
  write_file(netrc, "machine m login l password p\n");
  ASSERT_EQ(link(netrc.c_str(), "h/hard"), 0);
  begin_run();
  EXPECT_EQ(program_file_at("h/hard"), netrc);
  EXPECT_FALSE(open_local_file("h/hard", false));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(read_file(netrc), "machine m login l password p\n");
  // VORNRC names the startup file instead.
  setenv("VORNRC", (dir() + "/h/settings").c_str(), 1);
  begin_run();
  EXPECT_EQ(program_file_at("h/settings"), dir() + "/h/settings");
  EXPECT_EQ(program_file_at("home/.vornrc"), std::nullopt);
  unsetenv("VORNRC");
  setenv("HOME", dir().c_str(), 1);
}

TEST_F(LocalNameTest, ContinuableSize) {
  write_file("part", "12345");
  ASSERT_EQ(symlink("part", "link"), 0);
  // mkalldirs creates just the part before the slash, so this makes the directory dir and no x.
  ASSERT_EQ(mkalldirs("dir/x"), 0);
  // The size is in bytes and is given for a regular file; -1 means that there is nothing to
  // continue.
  EXPECT_EQ(continuable_size("part"), 5);
  EXPECT_EQ(continuable_size("link"), -1);  // replaced when opened, so never continued
  EXPECT_EQ(continuable_size("dir"), -1);
  EXPECT_EQ(continuable_size("missing"), -1);
}

// Every file moves up by one. The highest number has to move first: f.2 to f.3, f.1 to f.2, then f
// to f.1, as the other order would overwrite a backup before it had moved.
TEST_F(LocalNameTest, RotateBackups) {
  opt.backups = 3;
  write_file("f", "new");
  write_file("f.1", "one");
  write_file("f.2", "two");
  rotate_backups("f");
  EXPECT_FALSE(file_exists_p("f"));
  EXPECT_EQ(read_file("f.1"), "new");
  EXPECT_EQ(read_file("f.2"), "one");
  EXPECT_EQ(read_file("f.3"), "two");

  // A missing backup in the middle is skipped, not filled.
  write_file("f", "newer");
  ASSERT_EQ(unlink("f.2"), 0);
  // With f.2 gone nothing moves to f.3, so "two" stays there, while f.1 fills the gap and f
  // becomes f.1. f.4 never appears because backups is 3.
  rotate_backups("f");
  EXPECT_EQ(read_file("f.1"), "newer");
  EXPECT_EQ(read_file("f.2"), "new");
  EXPECT_EQ(read_file("f.3"), "two");
  EXPECT_FALSE(file_exists_p("f.4"));

  // Only regular files are rotated.
  ASSERT_EQ(mkdir("d", 0777), 0);
  // The directory keeps its name even though backups is still 3.
  rotate_backups("d");
  EXPECT_TRUE(is_dir("d"));
  EXPECT_FALSE(file_exists_p("d.1"));
}

}  // namespace
