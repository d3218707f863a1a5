// The progress bar: its layout at every width, human units, the speed window, and the line it
// keeps on a terminal beside the log.
#include "progress-bar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>

#include "init.h"
#include "log.h"
#include "run.h"
#include "test_support.h"

namespace {

using test_support::read_file;

TEST(HumanSize, ThreeDigitsIn1024Units) {
  const struct {
    double bytes;
    const char *want;
  } cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10239, "10.0 KiB"},       // 9.999 KiB does not print as 10.00
      {102400, "100 KiB"},
      {1048063, "1023 KiB"},
      {1048575, "1.00 MiB"},     // never "1024 KiB"
      {12.34 * 1048576, "12.3 MiB"},
      {5.0 * 1073741824, "5.00 GiB"},
      {static_cast<double>(LONG_MAX), "8.00 EiB"},
  };
  for (const auto &c : cases) EXPECT_EQ(human_size(c.bytes), c.want) << c.bytes;
}

TEST(HumanDuration, FromSecondsToDays) {
  const struct {
    long seconds;
    const char *want;
  } cases[] = {
      {-3, "0s"},       {0, "0s"},           {59, "59s"},          {60, "1m00s"},
      {245, "4m05s"},   {3599, "59m59s"},    {3600, "1h00m"},      {43500, "12h05m"},
      {359999, "99h59m"}, {360000, "4d04h"}, {999L * 86400 + 3600 * 23, "999d23h"},
      {1000L * 86400, ">999d"},
  };
  for (const auto &c : cases) EXPECT_EQ(human_duration(c.seconds), c.want) << c.seconds;
}

bar_figures halfway() {
  bar_figures f;
  f.total = 1000000;
  f.now = 450000;
  f.speed = 102400;
  f.elapsed_ms = 4500;
  return f;
}

// One transfer at 45% at every width: the bar goes first, then the time, the speed, the size.
TEST(FormatBar, FitsEveryWidth) {
  const std::string tail = " 439 KiB   100 KiB/s  6s left     ";
  const struct {
    int width;
    std::string want;
  } cases[] = {
      {80, " 45% [" + std::string(16, '#') + std::string(21, '.') + "] " + tail},
      {53, " 45% [####......] " + tail},
      {52, " 45% " + tail},
      {40, " 45% " + tail},
      {39, " 45%  439 KiB   100 KiB/s"},
      {20, " 45%  439 KiB"},
      {10, " 45%"},
      {4, ""},
      {0, ""},
      {-7, ""},
  };
  for (const auto &c : cases) {
    std::string line = format_bar(halfway(), c.width);
    EXPECT_EQ(line, c.want) << "width " << c.width;
    EXPECT_LT(static_cast<int>(line.size()), std::max(c.width, 1)) << "width " << c.width;
  }
  EXPECT_EQ(format_bar(halfway(), 300).size(), 299u);
}

TEST(FormatBar, AContinuedFileShowsThePartItHad) {
  bar_figures f;
  f.total = 1000;
  f.had = 500;
  f.now = 750;
  f.speed = 10;
  EXPECT_EQ(format_bar(f, 80), " 75% [" + std::string(18, '+') + std::string(9, '#') +
                                   std::string(10, '.') + "]    750 B      10 B/s  25s left    ");
  // Nothing new yet: only the part it had.
  f.now = 500;
  EXPECT_EQ(format_bar(f, 80).substr(0, 45),
            " 50% [" + std::string(18, '+') + std::string(19, '.') + "] ");
}

TEST(FormatBar, SpeedAndTimeLeft) {
  const struct {
    const char *name;
    long total, now;
    double speed;
    bool final;
    const char *tail;
  } cases[] = {
      {"not known yet", 1000, 10, -1, false, "   10 B          --              "},
      {"stalled", 1000, 10, 0, false, "   10 B       0 B/s  stalled     "},
      {"all there", 1000, 1000, 50, false, " 1000 B      50 B/s  0s left     "},
      {"a trickle", 1L << 40, 1, 0.001, false, "    1 B       0 B/s  >999d left  "},
      {"the end: average and whole time", 1000, 1000, 200, true, " 1000 B     200 B/s  4s total    "},
  };
  for (const auto &c : cases) {
    bar_figures f;
    f.total = c.total;
    f.now = c.now;
    f.speed = c.speed;
    f.final = c.final;
    f.elapsed_ms = 4999;
    std::string line = format_bar(f, 80);
    ASSERT_GE(line.size(), 34u) << c.name;
    EXPECT_EQ(line.substr(line.size() - 34), std::string(" ") + c.tail) << c.name;
  }
}

TEST(FormatBar, PercentIsAHundredOnlyForTheWholeFile) {
  const struct {
    long total, now;
    const char *pct;
  } cases[] = {
      {1000, 0, "  0%"},          {1000, 999, " 99%"},    {1000, 1000, "100%"},
      {1000, 5000, "100%"},       // a server that sends more than it said
      {LONG_MAX, LONG_MAX - 1, " 99%"},
  };
  for (const auto &c : cases) {
    bar_figures f;
    f.total = c.total;
    f.now = c.now;
    EXPECT_EQ(format_bar(f, 80).substr(0, 4), c.pct) << c.now << "/" << c.total;
  }
}

TEST(FormatBar, AnUnknownLengthShowsAMovingMarker) {
  bar_figures f = halfway();
  f.total = 0;
  const std::string tail = "]  439 KiB   100 KiB/s  4s so far   ";
  const auto bar_at = [](size_t pos) {
    std::string s(37, '.');
    s.replace(pos, 3, "###");
    return "     [" + s;
  };
  // 37 cells leave 34 places to go to and fro.
  const struct {
    long marker;
    size_t pos;
  } cases[] = {{0, 0}, {1, 1}, {34, 34}, {35, 33}, {67, 1}, {68, 0}, {69, 1}};
  for (const auto &c : cases) {
    f.marker = c.marker;
    EXPECT_EQ(format_bar(f, 80), bar_at(c.pos) + tail) << "marker " << c.marker;
  }
  f.final = true;
  f.marker = 5;
  EXPECT_EQ(format_bar(f, 80), bar_at(5) + "]  439 KiB   100 KiB/s  4s total    ");
  f.complete = true;
  EXPECT_EQ(format_bar(f, 80), "     [" + std::string(37, '#') + "]  439 KiB   100 KiB/s  4s total    ");
  // Narrow: no percentage to fall back on, the size is the last to go.
  f.final = false;
  EXPECT_EQ(format_bar(f, 20), " 439 KiB");
  EXPECT_EQ(format_bar(f, 8), "");
}

TEST(SpeedWindow, FollowsTheLastSecondsNotTheAverage) {
  speed_window w;
  w.reset(0, 0);
  EXPECT_LT(w.rate(50, 500), 0);  // too soon to tell
  EXPECT_DOUBLE_EQ(w.rate(100, 1000), 10000);
  // Ten seconds at 10000 bytes a second, a sample every 250 ms.
  long t = 0, bytes = 0;
  for (; t < 10000; t += 250, bytes += 2500) w.add(t, bytes);
  EXPECT_NEAR(w.rate(t, bytes), 10000, 1);
  // Then three times as fast: within the window the old speed has gone.
  for (long end = t + 4000; t < end; t += 250, bytes += 7500) w.add(t, bytes);
  EXPECT_NEAR(w.rate(t, bytes), 30000, 1);
  // A stall: the speed falls while nothing comes, and is nothing once the window has passed.
  const long stalled_at = t;
  t += 1000;
  w.add(t, bytes);
  const double falling = w.rate(t, bytes);
  EXPECT_GT(falling, 0);
  EXPECT_LT(falling, 30000);
  for (; t < stalled_at + 4000; t += 250) w.add(t, bytes);
  EXPECT_EQ(w.rate(t, bytes), 0);
}

TEST(SpeedWindow, SamplesTooCloseAreNotKept) {
  speed_window w;
  w.reset(0, 0);
  // A burst right after the start would otherwise make the oldest sample a recent one.
  for (long t = 1; t < 250; ++t) w.add(t, t * 1000);
  EXPECT_DOUBLE_EQ(w.rate(250, 250000), 1000000);
}

// The bar beside a log that writes into the same file, as both share a terminal; the clock
// is the test's.
long fake_now;
long fake_clock() { return fake_now; }

class BarOnTerminal : public test_support::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    defaults();
    opt.verbose = 1;
    log_init("term.txt", 1);
    term_ = fopen("term.txt", "a");
    ASSERT_NE(term_, nullptr);
    fake_now = 1000;
    set_bar_clock(fake_clock);
  }
  void TearDown() override {
    bar_end(false);
    set_bar_clock(nullptr);
    log_close();
    fclose(term_);
    cleanup();
    temp_dir_test::TearDown();
  }
  std::string screen() {
    logflush();
    return read_file("term.txt");
  }
  // What is left when every piece the bar wrote is taken out.
  static std::string without_bar(const std::string &s) {
    return std::regex_replace(s, std::regex("\r[^\r\n]*[\r\n]"), "");
  }
  FILE *term_ = nullptr;
};

TEST_F(BarOnTerminal, DrawsAFewTimesASecondAndEndsItsLine) {
  logputs(VERBOSE_ONLY, "Length: 1,000\n");
  bar_begin(term_, 0, 1000);
  EXPECT_TRUE(bar_active());
  fake_now += 100;
  bar_advance(100);  // too soon
  EXPECT_EQ(screen(), "Length: 1,000\n");
  fake_now += 150;
  bar_advance(250);
  fake_now += 100;
  bar_advance(300);  // too soon after the last drawing
  fake_now += 200;
  bar_tick();  // nothing new, but time to draw
  fake_now += 100;
  bar_advance(1000);
  fake_now += 50;
  bar_end(true);  // drawn at once
  EXPECT_FALSE(bar_active());
  logputs(VERBOSE_ONLY, "\n\nsaved\n");

  const std::string s = screen();
  std::smatch m;
  const std::regex pieces(
      "Length: 1,000\n"
      "\r( 25% \\[[#.]+\\][^\r\n]*)\r"
      "\r( 30% \\[[#.]+\\][^\r\n]*)\r"
      "\r(100% \\[#+\\][^\r\n]*total *)\n"
      "\n\nsaved\n");
  ASSERT_TRUE(std::regex_match(s, m, pieces)) << s;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(m[i].length(), 79) << m[i];
  EXPECT_NE(m[3].str().find("1000 B"), std::string::npos) << m[3];
  EXPECT_EQ(without_bar(s), "Length: 1,000\n\n\nsaved\n");
}

TEST_F(BarOnTerminal, TheLogClearsTheLineBeforeItWrites) {
  bar_begin(term_, 0, 0);
  fake_now += 300;
  bar_advance(4000);
  logprintf(ALWAYS_SHOWN, "%s\n", "Read error");
  fake_now += 300;
  bar_advance(5000);  // drawn again below the message
  bar_end(false);

  const std::string s = screen();
  const std::regex pieces("\r(     \\[[^\r\n]*)\r"
                          "\r( +)\r"
                          "Read error\n"
                          "\r     \\[[^\r\n]*\r"
                          "\r     \\[[^\r\n]*total *\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(s, m, pieces)) << s;
  EXPECT_EQ(m[2].length(), m[1].length());  // the whole line blanked
  EXPECT_EQ(without_bar(s), "Read error\n");
}

TEST_F(BarOnTerminal, ALineTheLogLeftOpenIsNotDrawnOver) {
  logputs(VERBOSE_ONLY, "\n          [ skipping 50K ]");
  bar_begin(term_, 60000, 100000);
  fake_now += 300;
  bar_advance(70000);
  bar_end(true);
  logputs(VERBOSE_ONLY, "   \n\n");
  const std::string s = screen();
  EXPECT_EQ(s.rfind("\n          [ skipping 50K ]\r\n\r 70% [++++", 0), 0u) << s;
  EXPECT_EQ(without_bar(s), "\n          [ skipping 50K ]   \n\n");
}

TEST_F(BarOnTerminal, StopsWhenTheLogLeavesTheTerminal) {
  bar_begin(term_, 0, 1000);
  fake_now += 300;
  bar_advance(100);
  log_close();  // as when the log moves into a file
  EXPECT_FALSE(bar_active());
  fake_now += 300;
  bar_advance(200);
  bar_end(true);
  const std::string s = screen();
  ASSERT_EQ(s.size() % 2, 0u) << s;
  const std::string drawn = s.substr(0, s.size() / 2), cleared = s.substr(s.size() / 2);
  EXPECT_EQ(cleared, "\r" + std::string(79, ' ') + "\r");
  EXPECT_EQ(drawn.substr(0, 5), "\r 10%");
}

TEST_F(BarOnTerminal, NoTerminalNoBar) {
  bar_begin(nullptr, 0, 1000);
  EXPECT_FALSE(bar_active());
  fake_now += 1000;
  bar_advance(500);
  bar_end(true);
  EXPECT_EQ(screen(), "");
  // A log into a file is no terminal, whatever the setting says.
  EXPECT_EQ(bar_terminal(nullptr), nullptr);
}

}  // namespace
