// Tests of the locale-free strptime: conversions, number and year rules, names, nesting.
#include "cmpt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fields the parser did not name must keep whatever the caller put there.
constexpr int KEEP = -77;

struct tm_fields {
  int year = KEEP, mon = KEEP, mday = KEEP, hour = KEEP, min = KEEP, sec = KEEP, wday = KEEP,
      yday = KEEP;
};

struct parse_case {
  const char *text;
  const char *format;
  const char *rest;  // nullptr: the text must not match
  tm_fields want;
};

struct tm marked_tm() {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = t.tm_mon = t.tm_mday = t.tm_hour = t.tm_min = t.tm_sec = t.tm_wday = t.tm_yday =
      KEEP;
  return t;
}

tm_fields F(int year, int mon, int mday, int hour, int min, int sec, int wday) {
  tm_fields f;
  f.year = year, f.mon = mon, f.mday = mday, f.hour = hour, f.min = min, f.sec = sec,
  f.wday = wday;
  return f;
}

tm_fields only_hour(int h) {
  tm_fields f;
  f.hour = h;
  return f;
}

void check(const parse_case &c) {
  SCOPED_TRACE(std::string("text '") + c.text + "' format '" + c.format + "'");
  struct tm t = marked_tm();
  const char *end = cmpt::strptime(c.text, c.format, &t);
  if (!c.rest) {
    EXPECT_EQ(end, nullptr);
    return;
  }
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end, c.rest);
  EXPECT_EQ(t.tm_year, c.want.year);
  EXPECT_EQ(t.tm_mon, c.want.mon);
  EXPECT_EQ(t.tm_mday, c.want.mday);
  EXPECT_EQ(t.tm_hour, c.want.hour);
  EXPECT_EQ(t.tm_min, c.want.min);
  EXPECT_EQ(t.tm_sec, c.want.sec);
  EXPECT_EQ(t.tm_wday, c.want.wday);
  EXPECT_EQ(t.tm_yday, c.want.yday);
}

TEST(cmpt_strptime, http_date_forms) {
  const parse_case cases[] = {
      // RFC 1123: the zone is left for the caller.
      {"Sun, 06 Nov 1994 08:49:37 GMT", "%a, %d %b %Y %T", " GMT", F(94, 10, 6, 8, 49, 37, 0)},
      // RFC 850 with its two-digit year on both sides of the century split.
      {"Sunday, 06-Nov-94 08:49:37 GMT", "%a, %d-%b-%y %T", " GMT", F(94, 10, 6, 8, 49, 37, 0)},
      {"Sunday, 06-Nov-49 08:49:37 GMT", "%a, %d-%b-%y %T", " GMT", F(149, 10, 6, 8, 49, 37, 0)},
      {"Sunday, 06-Nov-50 08:49:37 GMT", "%a, %d-%b-%y %T", " GMT", F(50, 10, 6, 8, 49, 37, 0)},
      // asctime: one format space takes both text spaces before the day.
      {"Sun Nov  6 08:49:37 1994", "%a %b %d %T %Y", "", F(94, 10, 6, 8, 49, 37, 0)},
      {"Sun Nov  6 08:49:37 1994", "%c", "", F(94, 10, 6, 8, 49, 37, 0)},
  };
  for (const auto &c : cases) check(c);
}

TEST(cmpt_strptime, names) {
  tm_fields nov6sun = F(KEEP, 10, 6, KEEP, KEEP, KEEP, 0);
  tm_fields may = F(KEEP, 4, KEEP, KEEP, KEEP, KEEP, KEEP);
  tm_fields jun = F(KEEP, 5, KEEP, KEEP, KEEP, KEEP, KEEP);
  tm_fields sat = F(KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, 6);
  const parse_case cases[] = {
      {"sUN NOVEMBER 6", "%a %b %d", "", nov6sun},
      {"SUNDAY nov 6", "%A %B %e", "", nov6sun},
      // The full name is tried first and wins over its abbreviation.
      {"June 1", "%b", " 1", jun},
      {"Jun 1", "%h", " 1", jun},
      {"Saturday!", "%a", "!", sat},
      // A name is compared over its own length only.
      {"Mayday", "%b", "day", may},
      {"Satx", "%a", "x", sat},
      {"Sa", "%a", nullptr, {}},
      {"Smarch", "%b", nullptr, {}},
      {"", "%a", nullptr, {}},
  };
  for (const auto &c : cases) check(c);
}

TEST(cmpt_strptime, numbers_stop_before_passing_the_maximum) {
  tm_fields d4;
  d4.mday = 4;
  tm_fields d6;
  d6.mday = 6;
  tm_fields y2036;
  y2036.year = 136;
  tm_fields yd;
  yd.yday = 365;
  tm_fields min5;
  min5.min = 5;
  const parse_case cases[] = {
      {"45", "%d", "5", d4},
      {"0006", "%d", "", d6},
      {"2036", "%Y", "", y2036},
      {"2037", "%Y", nullptr, {}},
      {"366", "%j", "", yd},
      {"367", "%j", nullptr, {}},
      {"24", "%H", nullptr, {}},
      {"00", "%d", nullptr, {}},
      {"5x", "%M", "x", min5},
      // No white space is skipped in front of a number.
      {" 6", "%e", nullptr, {}},
      {"x6", "%d", nullptr, {}},
  };
  for (const auto &c : cases) check(c);
}

TEST(cmpt_strptime, twelve_hour_clock) {
  const parse_case cases[] = {
      {"12:30:00 AM", "%r", "", F(KEEP, KEEP, KEEP, 0, 30, 0, KEEP)},
      {"12:30:00 PM", "%r", "", F(KEEP, KEEP, KEEP, 12, 30, 0, KEEP)},
      {"01:00:00 pm", "%r", "", F(KEEP, KEEP, KEEP, 13, 0, 0, KEEP)},
      {"11 Pm", "%I %p", "", only_hour(23)},
      {"11 am", "%I %p", "", only_hour(11)},
      // A later 24-hour reading cancels the adjustment.
      {"11 PM 05", "%I %p %H", "", only_hour(5)},
      // PM without a 12-hour hour leaves the hour as read.
      {"11 PM", "%H %p", "", only_hour(11)},
      {"13", "%I", nullptr, {}},
      {"11 XM", "%I %p", nullptr, {}},
  };
  for (const auto &c : cases) check(c);
}

TEST(cmpt_strptime, other_conversions) {
  tm_fields none;
  tm_fields wday0;
  wday0.wday = 0;
  tm_fields wday3;
  wday3.wday = 3;
  tm_fields ymd = F(94, 10, 6, KEEP, KEEP, KEEP, KEEP);
  tm_fields hm = F(KEEP, KEEP, KEEP, 8, 49, KEEP, KEEP);
  tm_fields hms = F(KEEP, KEEP, KEEP, 8, 49, 37, KEEP);
  tm_fields y94;
  y94.year = 94;
  tm_fields y1994;
  y1994.year = 94;
  tm_fields sec61;
  sec61.sec = 61;
  const parse_case cases[] = {
      {"100%", "100%%", "", none},
      {"7", "%u", "", wday0},
      {"3", "%w", "", wday3},
      {"7", "%w", nullptr, {}},
      {"11/06/94", "%D", "", ymd},
      {"11/06/94", "%x", "", ymd},
      {"11/06/94", "%Ex", "", ymd},
      {"08:49", "%R", "", hm},
      {"08:49:37", "%X", "", hms},
      {"08:49:37", "%OH:%OM:%OS", "", hms},
      {"61", "%S", "", sec61},
      {"94", "%Ey", "", y94},
      {"1994", "%EY", "", y1994},
      // Read and checked, stored nowhere.
      {"19 94 53 53 53 123456789", "%C %g %U %V %W %G", "", none},
      {"53 99", "%OW %Oy", "", none},
      {"54", "%U", nullptr, {}},
      {"GMT", "%Z", "GMT", none},
      {" \t\n 5", "%n%d", "", F(KEEP, KEEP, 5, KEEP, KEEP, KEEP, KEEP)},
      {"5", "%t%d", "", F(KEEP, KEEP, 5, KEEP, KEEP, KEEP, KEEP)},
      // Ordinary format characters match exactly, case included.
      {"Sun 06", "%a, %d", nullptr, {}},
      {"t", "T", nullptr, {}},
      {"08", "%H:", nullptr, {}},
      {"x", "%q", nullptr, {}},
      {"x", "%", nullptr, {}},
      {"x", "%Eq", nullptr, {}},
      {"1", "%Oj", nullptr, {}},
      {"1", "%O", nullptr, {}},
  };
  for (const auto &c : cases) check(c);
}

TEST(cmpt_strptime, epoch_seconds) {
  struct tm want;
  time_t secs = 784111777;
  ASSERT_NE(localtime_r(&secs, &want), nullptr);
  struct tm t = marked_tm();
  const char *end = cmpt::strptime("784111777 GMT", "%s", &t);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end, " GMT");
  EXPECT_EQ(t.tm_year, want.tm_year);
  EXPECT_EQ(t.tm_yday, want.tm_yday);
  EXPECT_EQ(t.tm_hour, want.tm_hour);
  EXPECT_EQ(t.tm_sec, want.tm_sec);
  // More seconds than the clock can count is no date.
  t = marked_tm();
  EXPECT_EQ(cmpt::strptime("99999999999999999999999", "%s", &t), nullptr);
}

}  // namespace
