// The settings record, the configuration commands and the startup file.
#include "init.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Exercises the ways the global settings record opt gets filled: defaults() resets it, run_vornrc
// reads a startup file into it, and parse_line and setval handle a single command. The helpers
// beneath them, such as myatoi and the header check, are tested directly as well. Both opt and
// exec_name outlive a test, so tests that read opt first call defaults() or initialize(), and
// those that compare messages set exec_name, which begins the messages. HOME is looked up by the
// file search tests, and files such as "rc" are written relative to the working directory.
const auto *const temp_home = test_support::install_temp_home("init");
using test_support::write_file;

struct output {
  std::string out, err;
};

// Runs f with both streams redirected by GoogleTest and returns what it printed. GoogleTest allows
// one capture per stream at a time, so f must not start its own, and it has to return normally or
// the capture stays open.
output run_capturing(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  // Text still held in the stdio buffers is pushed into the capture before it is read back.
  fflush(stdout);
  fflush(stderr);
  output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// The closing message for a rejected line. It contains both the program name and the file name, so
// it matches only while exec_name is "vorn" and the file is called "rc". A refused value prints
// its own message first, whereas a malformed line or an unknown command prints just this one.
const std::string line1_error = "vorn: Error in rc at line 1.\n";
const std::string line2_error = "vorn: Error in rc at line 2.\n";
using strings = std::vector<std::string>;

TEST(Defaults, BuiltInValues) {
  defaults();
  // Neither on (1) nor off (0), so the startup file cases can tell that a rejected verbose line
  // changed nothing.
  EXPECT_EQ(opt.verbose, -1);
  EXPECT_EQ(opt.tries, 20);
  EXPECT_EQ(opt.reclevel, 5);
  EXPECT_EQ(opt.timeout, 900);
  EXPECT_EQ(opt.connecttimeout, 900);
  EXPECT_EQ(opt.maxredirect, 20);
  EXPECT_EQ(opt.compression, COMPRESSION_NONE);
  EXPECT_EQ(opt.cookies, 1);
  EXPECT_EQ(opt.limitrate, 0);
  EXPECT_EQ(opt.dotbytes, 1024);
  EXPECT_EQ(opt.dotsinline, 50);
  EXPECT_EQ(opt.dotspacing, 10);
  EXPECT_EQ(opt.dirprefix, ".");
  EXPECT_EQ(opt.login, "anonymous");
  // The list holds copies of the values, so a failure here shows the wrong value but not which
  // setting it came from.
  for (int flag : {opt.addhostdir, opt.netrc, opt.glob, opt.useproxy, opt.cache, opt.robots,
                   opt.removelisting, opt.htmlify, opt.progress})
    EXPECT_EQ(flag, 1);
  EXPECT_FALSE(opt.noproxy);
  EXPECT_FALSE(opt.logfile);
}

TEST(Defaults, NoProxyFromEnvironment) {
  // Has to be set before defaults(), which is what reads it and splits it at the commas.
  setenv("no_proxy", "a.com,b.org", 1);
  defaults();
  // Comes before the ASSERT, which leaves the test on failure and would otherwise leave the
  // variable set for later tests.
  unsetenv("no_proxy");
  ASSERT_TRUE(opt.noproxy);
  EXPECT_EQ(*opt.noproxy, (strings{"a.com", "b.org"}));
  // The second call must clear the list left by the first, so defaults() resets the record and
  // does not merely fill gaps.
  defaults();
  EXPECT_FALSE(opt.noproxy);
}

// One startup file per case, read from scratch defaults; what it leaves in opt and what it
// prints on each stream.
struct rc_case {
  const char *text;
  // Called after the capture has ended, so a failed expectation is printed normally and does not
  // end up in the compared streams.
  std::function<void()> check;
  std::string out, err;
};

TEST(StartupFile, LinesAndValues) {
  // The quota rows probe the edge of a 64-bit long: 8589934591g is (2^33 - 1) * 2^30 = 2^63 -
  // 2^30, which is LONG_MAX - 1073741823 and fits, while 8589934592g would be 2^63 and is refused.
  // Time suffixes ignore case, so 3H is 3 * 3600 = 10800 seconds. A refused value leaves the
  // earlier one in place, as quota=5 followed by quota=INF shows; quota takes only the lower-case
  // "inf", though tries accepts "Inf".
  const rc_case cases[] = {
      {"  # comment\n\n   \n\t\n", [] { EXPECT_EQ(opt.tries, 20); }, "", ""},
      {"dir_prefix = /tmp/x\n", [] { EXPECT_EQ(opt.dirprefix, "/tmp/x"); }, "", ""},
      {"DirPrefix=/a\ndir-prefix=/b\n", [] { EXPECT_EQ(opt.dirprefix, "/b"); }, "", ""},
      {"tries=3\r\n", [] { EXPECT_EQ(opt.tries, 3); }, "", ""},
      {"wait=2m\n", [] { EXPECT_EQ(opt.wait, 120); }, "", ""},
      {"wait = 1w\n", [] { EXPECT_EQ(opt.wait, 604800); }, "", ""},
      {"wait=3H\n", [] { EXPECT_EQ(opt.wait, 10800); }, "", ""},
      {"wait=5s\n", [] { EXPECT_EQ(opt.wait, 0); }, "",
       "vorn: wait: Invalid specification `5s'.\n" + line1_error},
      {"wait=\n", [] { EXPECT_EQ(opt.wait, 0); }, "",
       "vorn: wait: Invalid specification `'.\n" + line1_error},
      {"wait=99999999999999999w\n", [] { EXPECT_EQ(opt.wait, 0); },
       "", "vorn: wait: Invalid specification `99999999999999999w'.\n" + line1_error},
      {"timeout=10\n",
       [] {
         // One timeout line sets both limits; the next case shows that a later connect_timeout
         // overrides just its own.
         EXPECT_EQ(opt.timeout, 10);
         EXPECT_EQ(opt.connecttimeout, 10);
       },
       "", ""},
      {"timeout=10\nconnect_timeout=3\n",
       [] {
         EXPECT_EQ(opt.timeout, 10);
         EXPECT_EQ(opt.connecttimeout, 3);
       },
       "", ""},
      {"read_timeout=2m\n",
       [] {
         EXPECT_EQ(opt.timeout, 120);
         // Still the default, because read_timeout changes only the general limit; 2m is 2 * 60 =
         // 120 seconds.
         EXPECT_EQ(opt.connecttimeout, 900);
       },
       "", ""},
      {"readtimeout=5\ntimeout=7\n",
       [] {
         EXPECT_EQ(opt.timeout, 7);
         // The later timeout line wins over the read timeout before it and sets the connect limit
         // too.
         EXPECT_EQ(opt.connecttimeout, 7);
       },
       "", ""},
      {"timeout=x\n", [] { EXPECT_EQ(opt.connecttimeout, 900); }, "",
       "vorn: timeout: Invalid specification `x'.\n" + line1_error},
      {"max_redirect=0\n", [] { EXPECT_EQ(opt.maxredirect, 0); }, "", ""},
      {"max_redirect=-1\n", [] { EXPECT_EQ(opt.maxredirect, 20); }, "",
       "vorn: maxredirect: Invalid specification `-1'.\n" + line1_error},
      {"limit_rate=20m\n", [] { EXPECT_EQ(opt.limitrate, 20L << 20); }, "", ""},
      {"limit_rate=2.5m\n", [] { EXPECT_EQ(opt.limitrate, 0); }, "",
       "vorn: limitrate: Invalid specification `2.5m'.\n" + line1_error},
      {"compression=GZIP\n", [] { EXPECT_EQ(opt.compression, COMPRESSION_GZIP); }, "", ""},
      {"compression=auto\ncompression=none\n", [] { EXPECT_EQ(opt.compression, COMPRESSION_NONE); }, "", ""},
      {"compression=zstd\n", [] { EXPECT_EQ(opt.compression, COMPRESSION_NONE); }, "",
       "vorn: compression: Invalid specification `zstd'.\n" + line1_error},
      {"cookies = off\nload_cookies=in.txt\nsave_cookies = out.txt\nkeep_session_cookies=on\n"
       "content_disposition=on\n",
       [] {
         EXPECT_EQ(opt.cookies, 0);
         EXPECT_EQ(opt.loadcookies, "in.txt");
         EXPECT_EQ(opt.savecookies, "out.txt");
         EXPECT_EQ(opt.keepsessioncookies, 1);
         EXPECT_EQ(opt.contentdisposition, 1);
       },
       "", ""},
      {"quota=5\nquota=inf\n", [] { EXPECT_EQ(opt.quota, 0); }, "", ""},
      {"quota=5\nquota=INF\n", [] { EXPECT_EQ(opt.quota, 5); },
       "", "vorn: quota: Invalid specification `INF'.\n" + line2_error},
      {"quota=10k\n", [] { EXPECT_EQ(opt.quota, 10240); }, "", ""},
      {"quota=10g\n", [] { EXPECT_EQ(opt.quota, 10737418240L); }, "", ""},
      {"quota=9999999999999\n", [] { EXPECT_EQ(opt.quota, 9999999999999L); }, "", ""},
      {"quota=9223372036854775807\n", [] { EXPECT_EQ(opt.quota, LONG_MAX); }, "", ""},
      {"quota=8589934591g\n", [] { EXPECT_EQ(opt.quota, LONG_MAX - 1073741823L); }, "", ""},
      {"quota=8589934592g\n", [] { EXPECT_EQ(opt.quota, 0); },
       "", "vorn: quota: Invalid specification `8589934592g'.\n" + line1_error},
      {"quota=9223372036854775808\n", [] { EXPECT_EQ(opt.quota, 0); },
       "", "vorn: quota: Invalid specification `9223372036854775808'.\n" + line1_error},
      {"quota=99999999999999999999\n", [] { EXPECT_EQ(opt.quota, 0); },
       "", "vorn: quota: Invalid specification `99999999999999999999'.\n" + line1_error},
      {"quota=1.5m\n", [] { EXPECT_EQ(opt.quota, 0); }, "",
       "vorn: quota: Invalid specification `1.5m'.\n" + line1_error},
      {"quota=10kb\n", [] { EXPECT_EQ(opt.quota, 0); }, "",
       "vorn: quota: Invalid specification `10kb'.\n" + line1_error},
      {"tries=Inf\n", [] { EXPECT_EQ(opt.tries, 0); }, "", ""},
      {"numtries=7\n", [] { EXPECT_EQ(opt.tries, 7); }, "", ""},
      {"tries=-1\n", [] { EXPECT_EQ(opt.tries, 20); }, "",
       "vorn: tries: Invalid specification `-1'.\n" + line1_error},
      {"tries = 3 \n", [] { EXPECT_EQ(opt.tries, 20); }, "",
       "vorn: tries: Invalid specification `3 '.\n" + line1_error},
      {"cutdirs=99999999999999999999\n", [] { EXPECT_EQ(opt.cutdirs, 0); }, "",
       "vorn: cutdirs: Invalid specification `99999999999999999999'.\n" + line1_error},
      {"verbose on\n", [] { EXPECT_EQ(opt.verbose, -1); }, "", line1_error},
      // The two address families exclude each other; the last one given holds.
      {"inet4only=on\ninet6only=on\n", [] { EXPECT_EQ(std::pair(opt.inet4only, opt.inet6only), std::pair(0, 1)); }, "", ""},
      {"inet6only=on\ninet4only=on\n", [] { EXPECT_EQ(std::pair(opt.inet4only, opt.inet6only), std::pair(1, 0)); }, "", ""},
      {"inet6only=on\ninet4only=off\n", [] { EXPECT_EQ(std::pair(opt.inet4only, opt.inet6only), std::pair(0, 1)); }, "", ""},
      {"check_certificate=off\nca_certificate=/x.pem\nca_directory=/d\nhttps_proxy=http://p:3/\n",
       [] {
         EXPECT_EQ(opt.checkcertificate, 0);
         EXPECT_EQ(opt.cacertificate, "/x.pem");
         EXPECT_EQ(opt.cadirectory, "/d");
         EXPECT_EQ(opt.httpsproxy, "http://p:3/");
       }, "", ""},
      {"verbose=yes\n", [] { EXPECT_EQ(opt.verbose, -1); }, "",
       "vorn: verbose: Please specify on or off.\n" + line1_error},
      {"Glob=OFF\nrobots=0\ndebug=1\nspider=On\n",
       [] {
         // Switches accept on, off, 1 and 0 in any letter case; the case above shows that "yes" is
         // refused.
         EXPECT_EQ(opt.glob, 0);
         EXPECT_EQ(opt.robots, 0);
         EXPECT_EQ(opt.debug, 1);
         EXPECT_EQ(opt.spider, 1);
       },
       "", ""},
      {"continue=on\n", [] { EXPECT_EQ(opt.alwaysrest, 1); }, "", ""},
      {"foo=1\n", [] {}, "", line1_error},
      {"header=Accept: text/html\nheader=X-A: b\n",
       [] { EXPECT_EQ(opt.header, "Accept: text/html\r\nX-A: b\r\n"); }, "", ""},
      {"header=Accept: text/html\nheader=\n", [] { EXPECT_FALSE(opt.header); }, "", ""},
      {"header=Bad Header: x\n", [] { EXPECT_FALSE(opt.header); }, "",
       "vorn: header: Invalid specification `Bad Header: x'.\n" + line1_error},
      {"header=:x\n", [] { EXPECT_FALSE(opt.header); }, "",
       "vorn: header: Invalid specification `:x'.\n" + line1_error},
      {"reject=.gif,.jpg\nreject=.png\n",
       [] { EXPECT_EQ(opt.reject, (strings{".gif", ".jpg", ".png"})); }, "", ""},
      {"reject=.gif,.jpg\nreject=\n", [] { EXPECT_FALSE(opt.reject); }, "", ""},
      {"excludedirectories=/a/,/,/b\n",
       [] { EXPECT_EQ(opt.excludedirectories, (strings{"/a", "/", "/b"})); }, "", ""},
      {"dirstruct=off\nrecursive=on\n",
       [] {
         EXPECT_EQ(opt.recursive, 1);
         // An explicit dirstruct=off outlasts the recursive=on after it, which by itself turns
         // directories on, as the next case shows. The nodirs flag goes up along with it.
         EXPECT_EQ(opt.dirstruct, 0);
         EXPECT_EQ(opt.nodirs, 1);
       },
       "", ""},
      {"recursive=on\n", [] { EXPECT_EQ(opt.dirstruct, 1); }, "", ""},
      {"mirror=off\n",
       [] {
         // Switching mirror off leaves the related settings at their defaults; it does not apply
         // the reverse of mirror=on.
         EXPECT_EQ(opt.recursive, 0);
         EXPECT_EQ(opt.reclevel, 5);
       },
       "", ""},
      {"mirror=on\n",
       [] {
         EXPECT_EQ(opt.recursive, 1);
         EXPECT_EQ(opt.dirstruct, 1);
         EXPECT_EQ(opt.timestamping, 1);
         // Replaces the default depth of 5. Mirroring also clears removelisting, which is on by
         // default.
         EXPECT_EQ(opt.reclevel, 0);
         EXPECT_EQ(opt.removelisting, 0);
       },
       "", ""},
      {"htmlify=off\n",
       [] {
         EXPECT_EQ(opt.htmlify, 0);
         // Turning htmlify off clears removelisting as a side effect, since its default is 1.
         EXPECT_EQ(opt.removelisting, 0);
       },
       "", ""},
      {"dotstyle=MEGA\n",
       [] {
         // A style sets three values together, and each differs from its default of 1024, 10 and
         // 50, so one left out would show.
         EXPECT_EQ(opt.dotbytes, 65536);
         EXPECT_EQ(opt.dotspacing, 8);
         EXPECT_EQ(opt.dotsinline, 48);
       },
       "", ""},
      {"dotstyle=huge\n", [] { EXPECT_EQ(opt.dotbytes, 1024); }, "",
       "vorn: dotstyle: Invalid specification `huge'.\n" + line1_error},
      {"progress = none\n", [] { EXPECT_EQ(opt.progress, 0); }, "", ""},
      {"progress=none\nprogress=Bar\n", [] { EXPECT_EQ(opt.progress, 1); }, "", ""},
      {"progress=none\nprogress=dots\n", [] { EXPECT_EQ(opt.progress, 0); }, "",
       "vorn: progress: Invalid specification `dots'.\n" + line2_error},
      {"useragent=\n", [] { EXPECT_FALSE(opt.useragent); }, "",
       "vorn: useragent: Invalid specification `'.\n" + line1_error},
      {"outputdocument=out\n",
       [] {
         EXPECT_EQ(opt.outputdocument, "out");
         // Naming an output document lowers tries from 20 to 1; the next case shows that a later
         // tries line still overrides this.
         EXPECT_EQ(opt.tries, 1);
       },
       "", ""},
      {"outputdocument=out\ntries=4\n", [] { EXPECT_EQ(opt.tries, 4); }, "", ""},
      {"passwd=\n", [] { EXPECT_EQ(opt.passwd, ""); }, "", ""},
      {"bad line\nlogin=me\n", [] { EXPECT_EQ(opt.login, "me"); }, "", line1_error},
  };
  exec_name = "vorn";
  for (const rc_case &c : cases) {
    SCOPED_TRACE(c.text);
    // Without a reset for each case, values set by the previous one would leak into this one.
    defaults();
    write_file("rc", c.text);
    output o = run_capturing([] { run_vornrc("rc"); });
    c.check();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(StartupFile, UnreadableFileIsReportedAndSkipped) {
  exec_name = "vorn";
  defaults();
  // A missing file named here yields a message and a normal return. A missing file named by VORNRC
  // ends the program instead, as the last test shows.
  output o = run_capturing([] { run_vornrc("no-such-rc"); });
  EXPECT_EQ(o.err, "vorn: Cannot read no-such-rc (No such file or directory).\n");
  EXPECT_EQ(opt.tries, 20);
}

TEST(ParseLine, Splitting) {
  const struct {
    const char *line;
    // 1 for a known command with its value, 0 for a malformed line or unknown command, -1 for a
    // blank line or comment.
    int status;
    // The name keeps its letter case but loses "-" and "_". The value starts after the first "="
    // and any blanks, runs to the line end and keeps trailing blanks, which is why "tries = 3 " is
    // refused when the value is converted.
    const char *com, *val;
  } cases[] = {
      {"  Dir_Prefix = /x  ", 1, "DirPrefix", "/x  "},
      {"verbose=", 1, "verbose", ""},
      {"\tquota\t=\t5k", 1, "quota", "5k"},
      {"tries=3\nrest", 1, "tries", "3"},
      {"header=A: b=c", 1, "header", "A: b=c"},
      {"# tries=3", -1, "", ""},
      {"", -1, "", ""},
      {"\n", -1, "", ""},
      {"  \t", -1, "", ""},
      {"verbose", 0, "", ""},
      {"verbose on", 0, "", ""},
      {"=on", 0, "", ""},
      {"wait2=3", 0, "", ""},
      {"inet_6-only = on", 1, "inet6only", "on"},
      {"4only=on", 0, "", ""},
      {"nosuchcommand=1", 0, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Fresh strings for each case, so anything written on status 0 or -1 would show up.
    std::string com = "", val = "";
    EXPECT_EQ(parse_line(c.line, com, val), c.status);
    EXPECT_EQ(com, c.com);
    EXPECT_EQ(val, c.val);
  }
}

// The lookup is a binary search: every command must be reachable, in any case and
// spelling, and names outside the table's range must not be found.
TEST(ParseLine, EveryCommandIsKnown) {
  // Written out by hand and not taken from the lookup table, so a new command has to be added here
  // to be covered.
  const char *names[] = {
      "accept", "addhostdir", "alwaysrest", "background", "backups", "base", "cache", "continue",
      "convertlinks", "cutdirs", "debug", "deleteafter", "dirprefix", "dirstruct", "domains",
      "dotbytes", "dotsinline", "dotspacing", "dotstyle", "excludedirectories", "excludedomains",
      "followftp", "forcehtml", "ftpproxy", "glob", "header", "htmlify", "httppasswd",
      "httpproxy", "httpuser", "ignorelength", "includedirectories", "input", "killlonger",
      "logfile", "login", "mirror", "netrc", "noclobber", "noparent", "noproxy", "numtries",
      "outputdocument", "passiveftp", "passwd", "progress", "proxypasswd", "proxyuser", "quiet", "quota",
      "reclevel", "recursive", "reject", "relativeonly", "removelisting", "retrsymlinks",
      "robots", "saveheaders", "serverresponse", "simplehostcheck", "spanhosts", "spider",
      "timeout", "timestamping", "tries", "useproxy", "useragent", "verbose", "wait",
      "compression", "connecttimeout", "contentdisposition", "cookies", "keepsessioncookies",
      "limitrate", "loadcookies", "maxredirect", "readtimeout", "savecookies"};
  for (const char *name : names) {
    std::string upper;
    for (const char *p = name; *p; ++p) {
      upper.push_back(static_cast<char>(toupper(*p)));
      // Puts one separator after the first letter, turning "accept" into "A_CCEPT", so a single
      // spelling tests both case folding and separator removal.
      if (p == name) upper.push_back('_');
    }
    for (const std::string &spelling : {std::string(name), upper}) {
      SCOPED_TRACE(spelling);
      std::string com, val;
      // The value "x" would be invalid for many commands, but parse_line only splits and looks up
      // the name; converting the value is left to setval.
      EXPECT_EQ(parse_line((spelling + "=x").c_str(), com, val), 1);
    }
  }
  // "a" and "aaa" sort before "accept", while "zzz" and "waits" sort after "wait", the last name
  // above. "accepts" falls between two entries and must not match on its prefix.
  for (const char *outside : {"a=1", "aaa=1", "zzz=1", "waits=1", "accepts=1"}) {
    std::string com, val;
    EXPECT_EQ(parse_line(outside, com, val), 0) << outside;
  }
}

TEST(Setval, UnknownAndAbsent) {
  exec_name = "vorn";
  output o = run_capturing([] {
    EXPECT_EQ(setval("zzz", "1"), 0);
    EXPECT_EQ(setval(nullptr, "1"), 0);
    EXPECT_EQ(setval("tries", nullptr), 0);
  });
  // Three calls but one message: a null command or value is refused silently, and only the unknown
  // name is reported.
  EXPECT_EQ(o.err, "vorn: BUG: unknown command `zzz', value `1'.\n");
}

// Calls setval directly because parse_line ends a value at the newline, so a line of a startup
// file could not carry one this far. Header lines are stored joined by "\r\n", so a break inside a
// value would begin another header line.
TEST(Setval, LineBreaksNeverReachARequestHeader) {
  defaults();
  // The capture only keeps the error messages out of the test output; their text is not compared.
  output o = run_capturing([] {
    EXPECT_EQ(setval("useragent", "agent\r\nX-Evil: 1"), 0);
    EXPECT_EQ(setval("useragent", "agent\rX"), 0);
    EXPECT_EQ(setval("header", "A: b\r"), 0);
    EXPECT_EQ(setval("header", "A: b\nC: d"), 0);
  });
  EXPECT_FALSE(opt.useragent);
  EXPECT_FALSE(opt.header);
}

// Only digits are accepted, so -1 can serve as the failure result without being mistaken for a
// value. LONG_MAX converts, and one more is refused rather than wrapped.
TEST(Myatoi, Values) {
  const struct {
    const char *text;
    long value;
  } cases[] = {
      {"0", 0}, {"123", 123}, {"007", 7}, {"9223372036854775807", LONG_MAX},
      {"", -1}, {"12a", -1}, {"-1", -1}, {" 1", -1}, {"+1", -1},
      {"9223372036854775808", -1}, {"99999999999999999999", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(myatoi(c.text), c.value) << c.text;
}

// A header needs a non-empty name free of blanks directly before the colon, and no line break
// anywhere. Blanks after the colon are fine, and so is an empty value.
TEST(CheckHeader, Shapes) {
  const struct {
    const char *text;
    int ok;
  } cases[] = {
      {"Accept: text/html", 1}, {"X:", 1}, {"X-A:b c", 1},
      {"Bad Header: x", 0}, {":x", 0}, {"", 0}, {"NoColon", 0}, {" A: b", 0},
      {"A : b", 0}, {"A: b\n", 0}, {"A: b\nC: d", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(check_user_specified_header(c.text), c.ok) << c.text;
}

TEST(StartupFileName, Search) {
  const std::string home = getenv("HOME");
  const std::string homerc = home + "/.vornrc";
  // Removes any file left at that path, so the first lookup really finds nothing.
  std::filesystem::remove(homerc);
  EXPECT_FALSE(vornrc_file_name());
  write_file(homerc, "tries=7\n");
  EXPECT_EQ(vornrc_file_name(), homerc);
  setenv("VORNRC", "", 1);
  // An empty VORNRC counts as unset, and the search falls back to the file in HOME.
  EXPECT_EQ(vornrc_file_name(), homerc);
  write_file("other-rc", "tries=8\n");
  setenv("VORNRC", "other-rc", 1);
  // A VORNRC that names an existing file wins over HOME and is returned as written, without being
  // made absolute.
  EXPECT_EQ(vornrc_file_name(), "other-rc");
  // Must come before initialize(), which would otherwise read tries=8 from other-rc instead of 7
  // from the file in HOME.
  unsetenv("VORNRC");

  initialize();
  EXPECT_EQ(opt.tries, 7);
  std::filesystem::remove(homerc);
  EXPECT_EQ(home_dir(), home);
}

TEST(StartupFileName, MissingVornrcEndsTheProgram) {
  exec_name = "vorn";
  // The block runs in a child process, so its VORNRC setting does not reach this one. The test
  // passes only if the lookup itself exits with status 1; returning normally counts as a failure.
  EXPECT_EXIT(
      {
        setenv("VORNRC", "/nonexistent/rc", 1);
        vornrc_file_name();
      },
      testing::ExitedWithCode(1), "^vorn: /nonexistent/rc: No such file or directory\\.\n$");
}

}  // namespace
