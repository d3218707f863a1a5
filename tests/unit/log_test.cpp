// Log levels, the log file, the window's status text and the move of a terminal log into a file.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "init.h"
#include "run.h"
#include "share.h"
#include "test_support.h"

namespace {

// Runs the logger through its public calls and compares exact text in the log files, on the
// captured standard streams and in the status text. A typical test sets opt, calls log_init, logs
// a few messages, closes the log and reads the file back. Tests of the move from standard error
// into vorn-log set save_log_p after log_init and before the first message, then capture standard
// output too, where the notice appears. The tests share global settings and fixed file names, so
// the fixture resets both around each of its tests.
const auto *const temp_home = test_support::install_temp_home("log");
using test_support::read_file;

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults();
    // The failed move further down prints this name in front of its error message.
    exec_name = "vorn";
    // A leftover vorn-log would make a move choose vorn-log.1, so names expected by one test must
    // not survive from another.
    for (const char *f : {"log.txt", "vorn-log", "vorn-log.1"}) std::filesystem::remove(f);
  }
  void TearDown() override {
    // Tests that closed the log themselves reach this as a second close, which has to be harmless.
    log_close();
    cleanup();
  }
};

// Verbose mode adds VERBOSE_ONLY but drops TERSE_ONLY, quiet mode leaves just ALWAYS_SHOWN, and
// the out-of-range level 7 is shown like ALWAYS_SHOWN, hence two "[always]" in each expected text.
TEST_F(Log, LevelFilter) {
  const struct {
    int quiet, verbose;
    const char *expected;
  } cases[] = {
      {1, 0, "[always][always]"},
      {0, 0, "[unless-quiet][terse][always][always]"},
      {0, 1, "[verbose][unless-quiet][always][always]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << " verbose " << c.verbose);
    opt.quiet = c.quiet;
    opt.verbose = c.verbose;
    // Both logging forms must filter alike. Opening with append 0 empties the file, so each
    // comparison sees the output of one form only.
    for (bool printf_form : {false, true}) {
      log_init("log.txt", 0);
      const struct {
        log_level level;
        const char *text;
      } messages[] = {{VERBOSE_ONLY, "[verbose]"},
                      {UNLESS_QUIET, "[unless-quiet]"},
                      {TERSE_ONLY, "[terse]"},
                      {ALWAYS_SHOWN, "[always]"},
                      {static_cast<log_level>(7), "[always]"}};
      for (const auto &m : messages) {
        if (printf_form)
          logprintf(m.level, "%s", m.text);
        else
          logputs(m.level, m.text);
      }
      log_close();
      EXPECT_EQ(read_file("log.txt"), c.expected) << (printf_form ? "logprintf" : "logputs");
    }
  }
}

TEST_F(Log, DebugOutputIgnoresQuiet) {
  opt.quiet = 1;
  opt.verbose = 0;
  log_init("log.txt", 0);
  // opt.debug is consulted at each call, not at log_init: this line is dropped and the next debug
  // line is written, though the log was opened before the flag was set.
  debug_logprintf("hidden %d\n", 1);
  opt.debug = 1;
  debug_logprintf("shown %d\n", 2);
  log_close();
  EXPECT_EQ(read_file("log.txt"), "shown 2\n");
}

TEST_F(Log, AppendOrTruncate) {
  for (int append : {0, 1}) {
    // Rewritten in each round, so that the append case starts from "old\n" and not from the result
    // of the truncating one.
    std::ofstream("log.txt") << "old\n";
    log_init("log.txt", append);
    logputs(ALWAYS_SHOWN, "new\n");
    log_close();
    EXPECT_EQ(read_file("log.txt"), append ? "old\nnew\n" : "new\n");
  }
}

TEST_F(Log, UnopenableLogFileEndsTheProgram) {
  // The call runs in a child process, so its exit does not end the test run; the text is matched
  // against the child's standard error.
  EXPECT_EXIT(log_init("/nonexistent/dir/log", 0), testing::ExitedWithCode(1),
              "/nonexistent/dir/log: No such file or directory");
}

// The first line of every formatted message becomes the window's status text, whether or
// not the message is shown.
TEST_F(Log, StatusTextFollowsFirstLine) {
  const std::string long_line(1500, 'y');
  // The table also pins when the text stays as it was: no newline in the message, a first line of
  // one character, or one of 1500. An empty first line, as in "\nnext", clears it.
  const struct {
    std::string message;
    const char *info;
  } cases[] = {
      {"Length: 1,234\n", "Length: 1,234"},
      {"Connecting to h:80... ", "(...)"},
      {"x\n", "(...)"},
      {"\n", ""},
      {"\nnext", ""},
      {"ab\ncd\n", "ab"},
      {"a\nb\n", "(...)"},
      {long_line + "\n", "(...)"},
  };
  // These settings keep the VERBOSE_ONLY messages below out of the file, so the final read finds
  // "fixed text\n" alone.
  opt.quiet = 1;
  opt.verbose = 0;
  log_init("log.txt", 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    // A marker set before each message tells an untouched status text from one that was cleared.
    download_state->the_info.set("(...)");
    logprintf(VERBOSE_ONLY, "%s", c.message.c_str());
    EXPECT_EQ(download_state->the_info.get(), c.info);
  }
  download_state->the_info.set("(...)");
  // logputs leaves the status text alone, even for a message that is shown.
  logputs(ALWAYS_SHOWN, "fixed text\n");
  EXPECT_EQ(download_state->the_info.get(), "(...)");
  log_close();
  EXPECT_EQ(read_file("log.txt"), "fixed text\n");
}

// A terminal log keeps a copy in memory; the move writes it, messages longer than the
// formatting reserve included, whole into the new file, and later output goes only there.
TEST_F(Log, RedirectMovesEverythingLoggedSoFar) {
  const std::string big(100000, 'b');
  testing::internal::CaptureStderr();
  log_init(nullptr, 0);
  // Captured standard error is a file, not a terminal, so the test switches saving on itself,
  // before the first message so that the copy is complete.
  save_log_p = 1;
  logputs(ALWAYS_SHOWN, "first\n");
  logprintf(ALWAYS_SHOWN, "[%s]\n", big.c_str());
  testing::internal::CaptureStdout();
  // The argument is a printf format: %s receives the chosen file name and %% comes out as a single
  // percent sign.
  redirect_output("moved to `%s' 100%%\n");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  logprintf(ALWAYS_SHOWN, "after %s\n", "move");
  fflush(stderr);
  std::string err = testing::internal::GetCapturedStderr();
  log_close();

  EXPECT_EQ(out, "moved to `vorn-log' 100%\n");
  // "after move" is absent here and present in the file, which shows that standard error stops
  // receiving output at the move.
  EXPECT_EQ(err, "first\n[" + big + "]\n");
  EXPECT_EQ(read_file("vorn-log"), "first\n[" + big + "]\nafter move\n");
  EXPECT_EQ(save_log_p, 0);
  // F_GETFD fails with -1 on a closed descriptor. Were 2 closed, the next file opened could take
  // that number and receive stray error output.
  EXPECT_NE(fcntl(2, F_GETFD), -1) << "the standard error stream must stay open";

  // The next move picks a fresh name and does not carry the previous run's copy.
  testing::internal::CaptureStderr();
  log_init(nullptr, 0);
  save_log_p = 1;
  logputs(ALWAYS_SHOWN, "second run\n");
  testing::internal::CaptureStdout();
  redirect_output("moved to `%s'\n");
  fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  log_close();
  // The text is not needed, but the capture must end: gtest allows one capture of a stream at a
  // time, and later tests start their own.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "moved to `vorn-log.1'\n");
  EXPECT_EQ(read_file("vorn-log.1"), "second run\n");
}

// With the log already in a named file, the call prints no notice, creates no vorn-log and leaves
// the log writing where it was.
TEST_F(Log, RedirectDoesNothingWhenNotSaving) {
  log_init("log.txt", 0);
  logputs(ALWAYS_SHOWN, "kept\n");
  testing::internal::CaptureStdout();
  redirect_output("moved to `%s'\n");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  logputs(ALWAYS_SHOWN, "still here\n");
  log_close();
  EXPECT_FALSE(std::filesystem::exists("vorn-log"));
  EXPECT_EQ(read_file("log.txt"), "kept\nstill here\n");
}

// A move that cannot open its file says so and drops all further output.
TEST_F(Log, RedirectThatCannotOpenItsFileDiscards) {
  // Taken before the directory change, because the current path cannot be read once the directory
  // is gone.
  const std::filesystem::path home = std::filesystem::current_path();
  // Creating a file in a removed current directory fails with ENOENT even for root, whereas a
  // write-protected directory would not stop root.
  std::filesystem::create_directory("gone");
  ASSERT_EQ(chdir("gone"), 0);
  std::filesystem::remove(home / "gone");  // nothing can be created here any more
  testing::internal::CaptureStderr();
  log_init(nullptr, 0);
  save_log_p = 1;
  logputs(ALWAYS_SHOWN, "before\n");
  testing::internal::CaptureStdout();
  redirect_output("moved to `%s'\n");
  logputs(ALWAYS_SHOWN, "dropped\n");
  logprintf(ALWAYS_SHOWN, "%s\n", "dropped too");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  log_close();
  fflush(stderr);
  std::string err = testing::internal::GetCapturedStderr();
  // Back before the checks, since later tests use relative paths as well.
  ASSERT_EQ(chdir(home.c_str()), 0);
  // The error line goes to standard output, and the notice still follows it with the name that
  // could not be opened.
  EXPECT_EQ(out, "vorn: vorn-log: No such file or directory\nmoved to `vorn-log'\n");
  EXPECT_EQ(err, "before\n");
  EXPECT_EQ(save_log_p, 0);
}

// A requested move (as from a signal) happens at the next log call, not before.
TEST_F(Log, RequestedRedirectHappensAtNextLogCall) {
  testing::internal::CaptureStderr();
  log_init(nullptr, 0);
  save_log_p = 1;
  logputs(ALWAYS_SHOWN, "before\n");
  testing::internal::CaptureStdout();
  request_redirect_output("moved to `%s'\n");
  EXPECT_FALSE(std::filesystem::exists("vorn-log"));
  // This call first performs the move and then writes its message, so "after" reaches only the
  // file while "before" is in both places.
  logputs(ALWAYS_SHOWN, "after\n");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  log_close();
  fflush(stderr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before\n");
  EXPECT_EQ(out, "moved to `vorn-log'\n");
  EXPECT_EQ(read_file("vorn-log"), "before\nafter\n");
}

// Bytes a terminal would act on are shown as escapes; everything printable is kept as it is.
TEST(Printable, EscapesControlsAndKeepsText) {
  // Each control byte becomes \x and two upper-case hex digits, tab and newline included. U+009B,
  // stored as C2 9B, has both bytes escaped, while U+00A0, stored as C2 A0, stays. A backslash is
  // not doubled, so the result cannot be turned back reliably. The NUL case passes its length
  // because a plain literal would end at the NUL, and the split literal keeps the "2" out of the
  // hex escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, with \\ and % and ~", "plain text, with \\ and % and ~"},
      {"Not Found\x1b]0;owned\x07", "Not Found\\x1B]0;owned\\x07"},
      {"a\r\nb\tc\x7f", "a\\x0D\\x0Ab\\x09c\\x7F"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"caf\xc3\xa9 \xe2\x82\xac \xc5\x9b", "caf\xc3\xa9 \xe2\x82\xac \xc5\x9b"},  // UTF-8 stays
      {"csi \xc2\x9b" "2J, nbsp \xc2\xa0", "csi \\xC2\\x9B2J, nbsp \xc2\xa0"},  // C1 in UTF-8
      {"lone \xc2", "lone \xc2"},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(printable(c.in), c.out);
  }
}

}  // namespace
