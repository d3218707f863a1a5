// Tests of the listing parser: a table of listing lines, hostile names and numbers from a
// server, and whole files.
#include "ftp-ls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fake_http.h"
#include "init.h"

namespace {

// Seconds of a UTC date; the tests run with TZ=UTC, so the parser's local time is UTC too.
time_t utc(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return timegm(&t);
}

tm today() {
  time_t now = time(nullptr);
  tm t{};
  gmtime_r(&now, &t);
  return t;
}

class FtpLs : public engine_test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    engine_test::SetUp();
  }
  std::optional<fileinfo_list> parse(const std::string &listing) {
    write_file("listing", listing);
    return ftp_parse_ls("listing");
  }
};

struct line_case {
  std::string line;
  bool usable;
  ftype type = UNKNOWN;
  std::string name = "";
  long size = 0;
  int perms = 0;
  time_t mtime = -1;
  opt_string target = std::nullopt;
};

TEST_F(FtpLs, lines) {
  const int year = today().tm_year + 1900;
  // 31 December of the last year that has passed it, seen from today.
  const int dec_year = today().tm_mon == 11 ? year : year - 1;
  const line_case cases[] = {
      {"-rw-r--r--   1 user  group    1234 Jan  5 12:34 readme.txt", true, PLAINFILE,
       "readme.txt", 1234, 0644, utc(year, 1, 5, 12, 34), std::nullopt},
      {"-rw-r--r--   1 user  group    1234 Dec 31 23:59 late", true, PLAINFILE, "late", 1234,
       0644, utc(dec_year, 12, 31, 23, 59), std::nullopt},
      {"drwxr-xr-x   2 user  group     512 Dec 31  1998 pub/", true, DIRECTORY, "pub", 512, 0755,
       utc(1998, 12, 31), std::nullopt},
      {"lrwxrwxrwx   1 user  group      11 Mar  3  2001 latest -> release/file", true, SYMLINK,
       "latest", 11, 0777, utc(2001, 3, 3), std::string("release/file")},
      {"lrwxrwxrwx   1 user  group      11 Mar  3  2001 latest@ -> /etc/x", true, SYMLINK,
       "latest", 11, 0777, utc(2001, 3, 3), std::string("/etc/x")},
      {"lrwxrwxrwx   1 user  group      11 Mar  3  2001 latest", false},
      {"lrwxrwxrwx   1 user  group      11 Mar  3  2001 latest -> ", false},
      {"-rw-r--r--   1 ftp      ftp          7 Jan 05  2003 my file.txt\r", true, PLAINFILE,
       "my file.txt", 7, 0644, utc(2003, 1, 5), std::nullopt},
      {"-rwxr-x--x   1 u g 10 Feb 28  2000 tool*", true, PLAINFILE, "tool", 10, 0751,
       utc(2000, 2, 28), std::nullopt},
      {"-rw-r--r--   1 u g 10 Feb 28  2000 notes*", true, PLAINFILE, "notes*", 10, 0644,
       utc(2000, 2, 28), std::nullopt},
      {"-rwsr-S--T   1 u g 10 Feb 28  2000 setuid", true, PLAINFILE, "setuid", 10, 0740,
       utc(2000, 2, 28), std::nullopt},
      {"- 1 u g 10 Feb 28  2000 short-mode", true, PLAINFILE, "short-mode", 10, 0,
       utc(2000, 2, 28), std::nullopt},
      {"crw-r--r--   1 u g 10 Feb 28  2000 tty0", true, UNKNOWN, "tty0", 10, 0644,
       utc(2000, 2, 28), std::nullopt},
      {"-rw-r--r--   1 u g 10 Feb 28 99 two-digit-year", true, PLAINFILE, "two-digit-year", 10,
       0644, utc(1999, 2, 28), std::nullopt},
      {"-rw-r--r--   1 u g 5000000000 Feb 28  2000 big", true, PLAINFILE, "big", 5000000000L,
       0644, utc(2000, 2, 28), std::nullopt},
      {"-rw-r--r--   1 u g 9223372036854775807 Feb 28  2000 max", true, PLAINFILE, "max",
       LONG_MAX, 0644, utc(2000, 2, 28), std::nullopt},
      // Sizes that fit no 64-bit count are unknown, never wrapped.
      {"-rw-r--r--   1 u g 9223372036854775808 Feb 28  2000 over", true, PLAINFILE, "over", -1,
       0644, utc(2000, 2, 28), std::nullopt},
      {"-rw-r--r--   1 u g 99999999999999999999999 Feb 28  2000 huge", true, PLAINFILE, "huge",
       -1, 0644, utc(2000, 2, 28), std::nullopt},
      {"-rw-r--r--   1 u g 10 Feb 28 99999999999999999999 far", true, PLAINFILE, "far", 10, 0644,
       -1, std::nullopt},
      {"-rw-r--r--   1 u g 10 Feb 28 1:99999999999 far2", true, PLAINFILE, "far2", 10, 0644, -1,
       std::nullopt},
      {"total 42", false},
      {"TOTAL 42", false},
      {"", false},
      {"   ", false},
      {"-rw-r--r--   1 u g 10 jan 28  2000 lower-month", false},
      {"-rw-r--r--   1 u g 10 Feb 28  2000", false},  // no name
      {"-rw-r--r--\t1 u g 10 Feb 28  2000 tabbed", true, PLAINFILE, "tabbed", 10, 0644,
       utc(2000, 2, 28), std::nullopt},
      {"Feb 28  2000 month-first", false},
      // Names the server chose that must never become a local path or a command.
      {"drwxr-xr-x   2 u g 512 Feb 28  2000 .", false},
      {"drwxr-xr-x   2 u g 512 Feb 28  2000 ..", false},
      {"drwxr-xr-x   2 u g 512 Feb 28  2000 ../", false},
      {"drwxr-xr-x   2 u g 512 Feb 28  2000 ./", false},
      {"drwxr-xr-x   2 u g 512 Feb 28  2000 /", false},
      {"drwxr-xr-x   2 u g 512 Feb 28  2000 a//", false},
      {"-rw-r--r--   1 u g 10 Feb 28  2000 ../../etc/passwd", false},
      {"-rw-r--r--   1 u g 10 Feb 28  2000 sub/file", false},
      {"-rw-r--r--   1 u g 10 Feb 28  2000 /etc/passwd", false},
      {"-rw-r--r--   1 u g 10 Feb 28  2000 evil/", false},
      {"-rw-r--r--   1 u g 10 Feb 28  2000 a\rDELE b", false},
      {std::string("-rw-r--r--   1 u g 10 Feb 28  2000 nul\0byte", 42), false},
      {"lrwxrwxrwx   1 u g 10 Feb 28  2000 .. -> /", false},
      {"lrwxrwxrwx   1 u g 10 Feb 28  2000 x/y -> z", false},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<fileinfo_list> list = parse(c.line + "\n");
    ASSERT_TRUE(list);
    if (!c.usable) {
      EXPECT_TRUE(list->empty());
      continue;
    }
    ASSERT_EQ(list->size(), 1u);
    const fileinfo &f = list->front();
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.permissions, c.perms);
    EXPECT_EQ(f.mtime, c.mtime);
    EXPECT_EQ(f.link_target, c.target);
  }
}

TEST_F(FtpLs, whole_listing_in_order_with_bad_lines_skipped) {
  std::string listing =
      "total 3\r\n"
      "drwxr-xr-x   3 ftp ftp 4096 Jan 05  2003 sub\r\n"
      "-rw-r--r--   1 ftp ftp " + std::string(FTP_LS_MAX_LINE, '9') + " Jan 05  2003 long\r\n"
      "garbage\r\n"
      "-rw-r--r--   1 ftp ftp 3 Jan 05  2003 b\r\n"
      "-rw-r--r--   1 ftp ftp 2 Jan 05  2003 a";  // no final newline
  std::optional<fileinfo_list> list = parse(listing);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "sub");
  EXPECT_EQ((*list)[1].name, "b");
  EXPECT_EQ((*list)[2].name, "a");
  EXPECT_EQ((*list)[2].size, 2);
}

TEST_F(FtpLs, unreadable_file_is_no_listing_and_empty_file_an_empty_one) {
  EXPECT_FALSE(ftp_parse_ls("missing"));
  EXPECT_NE(log_text().find("missing: No such file or directory\n"), std::string::npos);
  std::optional<fileinfo_list> empty = parse("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A listing that gives nothing says why when not one line of it had the Unix layout; a
// directory holding only "." and "..", or only names that cannot be used, is empty as
// listed and says nothing.
TEST_F(FtpLs, a_layout_not_read_here_is_named) {
  const std::string tail = ", which is not read here (only the Unix \"ls -l\" one is); no entries "
                           "taken from it.\n";
  const struct {
    const char *listing, *layout;
  } cases[] = {
      {"01-31-99  10:00AM       <DIR>          pub\r\n03-05-01  02:07PM              1234 a.txt\r\n",
       "the MS-DOS"},
      {"\r\nDirectory DISK$USER:[ANON]\r\n\r\nREADME.TXT;1           2/4      5-MAR-1999 14:07:00\r\n",
       "the VMS"},
      {"README.TXT;1           2/4      5-MAR-1999 14:07:00  [ANON]  (RWED,RWED,RE,)\r\n", "the VMS"},
      {"total 0\r\nwhat is this\r\n", "an unknown"},
      {"total 2\r\ndrwxr-xr-x 2 u g 512 Jan  1  2000 .\r\ndrwxr-xr-x 2 u g 512 Jan  1  2000 ..\r\n", nullptr},
      {"-rw-r--r-- 1 u g 10 Feb 28  2000 sub/file\r\n", nullptr},
      {"total 0\r\n\r\n", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listing);
    const size_t start = log_text().size();
    std::optional<fileinfo_list> list = parse(c.listing);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    const std::string log = log_text().substr(start);
    if (c.layout)
      EXPECT_EQ(log, std::string("listing: the listing is in ") + c.layout + " layout" + tail);
    else
      EXPECT_EQ(log, "");
  }
}

// The bytes of a listing stop at the bound, exactly there, and the stream says so.
TEST_F(FtpLs, listing_stream_cuts_at_the_bound) {
  const std::string chunk(1 << 20, 'x');
  for (long extra : {0L, 1L}) {
    SCOPED_TRACE(extra);
    FILE *file = fopen("out", "wb");
    ASSERT_NE(file, nullptr);
    bool all = true;
    {
      listing_stream listing(file);
      for (long done = 0; done < FTP_LS_MAX_BYTES; done += static_cast<long>(chunk.size()))
        all = all && fwrite(chunk.data(), 1, chunk.size(), listing.get()) == chunk.size();
      if (extra) all = all && fwrite("y", 1, 1, listing.get()) == 1;
      EXPECT_EQ(listing.cut(), extra != 0);
      EXPECT_EQ(all, extra == 0);
    }
    ASSERT_EQ(fclose(file), 0);
    struct stat st;
    ASSERT_EQ(stat("out", &st), 0);
    EXPECT_EQ(st.st_size, FTP_LS_MAX_BYTES);
  }
}

// A listing of more entries than the bound is not used at all; one of exactly as many is.
TEST_F(FtpLs, entries_past_the_bound) {
  std::string listing;
  for (long n = 0; n < FTP_LS_MAX_ENTRIES; ++n)
    listing += "-rw-r--r-- 1 u g 1 Jan  1  2000 f" + std::to_string(n) + "\r\n";
  std::optional<fileinfo_list> fits = parse(listing);
  ASSERT_TRUE(fits);
  EXPECT_EQ(static_cast<long>(fits->size()), FTP_LS_MAX_ENTRIES);
  write_file("listing", listing + "-rw-r--r-- 1 u g 1 Jan  1  2000 one-more\r\n");
  retr_code why = RETRDONE;
  EXPECT_FALSE(ftp_parse_ls("listing", &why));
  EXPECT_EQ(why, FTPLISTTOOLONG);
  EXPECT_NE(log_text().find("listing: the listing has more than 100,000 entries; it is not used.\n"),
            std::string::npos);
}

TEST_F(FtpLs, debug_log_tells_why_a_line_was_dropped) {
  opt.debug = 1;
  parse("drwxr-xr-x   2 u g 512 Feb 28  2000 ../\n"
        "-rw-r--r--   1 u g 10 Feb 28  2000 sub/file\n"
        "dr-xr-xr-x   2 u g 512 Feb 28  2000 ok/\n");
  std::string log = log_text();
  EXPECT_NE(log.find("Ignoring `.' and `..'; "), std::string::npos) << log;
  EXPECT_NE(log.find("trailing `/' on dir.\n"), std::string::npos) << log;
  size_t first = log.find("Skipping.\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("Skipping.\n", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("DIRECTORY; perms 555; month: Feb; day: 28; year: 2000 (no tm); "),
            std::string::npos)
      << log;
}

// The CR of a CR LF line end is no part of the line as the debug log shows it; one inside
// the line is the server's text and shows escaped.
TEST_F(FtpLs, debug_log_shows_lines_without_their_line_end) {
  opt.debug = 1;
  parse("-rw-r--r--   1 u g 10 Feb 28  2000 plain\r\n"
        "-rw-r--r--   1 u g 10 Feb 28  2000 cr\rinside\r\n");
  std::string log = log_text();
  EXPECT_NE(log.find("-rw-r--r--   1 u g 10 Feb 28  2000 plain\n"), std::string::npos) << log;
  EXPECT_NE(log.find("-rw-r--r--   1 u g 10 Feb 28  2000 cr\\x0Dinside\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("\\x0D\n"), std::string::npos) << log;
}

TEST(ftp_listed_name_usable_p, table) {
  const struct {
    std::string name;
    int usable;
  } cases[] = {
      {"file", 1}, {"with space", 1}, {".hidden", 1}, {"...", 1}, {"", 0}, {".", 0},
      {"..", 0}, {"a/b", 0}, {"/", 0}, {"a\rb", 0}, {"a\nb", 0}, {std::string("a\0b", 3), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(ftp_listed_name_usable_p(c.name), c.usable) << c.name;
}

}  // namespace
