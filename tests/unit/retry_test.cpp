// The retry skeleton with a scripted protocol: the result table, the header of each
// attempt, the retry lines, the count of a saved file, a restart and the attempt limit.
#include "retry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "fake_http.h"
#include "ftp.h"
#include "http.h"
#include "init.h"
#include "run.h"

namespace {

const retry_rule scripted_rules[] = {
    {HOSTFAIL, RETRY_END},
    {CONNFAIL, RETRY_AGAIN},
    {TRANSFERDONE, RETRY_SUCCEED},
    {FTPTRANSFERCUT, RETRY_EXAMINE},
};

// Answers attempt n with the n-th result of its script; an examined result gets the n-th
// verdict of its own script.
class scripted : public retry_protocol {
 public:
  scripted(std::vector<retr_code> results, std::vector<retry_verdict> verdicts = {})
      : results_(std::move(results)), verdicts_(std::move(verdicts)) {}
  std::span<const retry_rule> rules() const override { return scripted_rules; }
  int &first_attempt() override { return first_; }
  retr_code attempt(long n) override {
    attempts.push_back(n);
    return results_[calls_++];
  }
  retry_verdict examine(retr_code, long, const std::string &) override {
    return verdicts_[examined_++];
  }
  long saved(long n, const std::string &) override {
    logprintf(VERBOSE_ONLY, "saved after attempt %ld\n", n);
    return bytes;
  }
  void exhausted() override { ++exhausted_calls; }

  std::vector<long> attempts;
  long bytes = 42;
  int exhausted_calls = 0;
  int first_ = 1;

 private:
  std::vector<retr_code> results_;
  std::vector<retry_verdict> verdicts_;
  size_t calls_ = 0, examined_ = 0;
};

class RetryTest : public engine_test {};

TEST_F(RetryTest, PrintwhatGivesUpOnTheLastAttempt) {
  printwhat(1, 3);
  printwhat(3, 3);
  EXPECT_EQ(log_text(), "Retrying.\n\nGiving up.\n\n");
}

TEST_F(RetryTest, TableDecidesWhatEndsRetriesOrSucceeds) {
  struct Case {
    const char *name;
    std::vector<retr_code> results;
    long tries;
    retr_code want;
    std::vector<long> attempts;
    long files;
    int exhausted;
  } cases[] = {
      {"a fatal result ends at once", {HOSTFAIL}, 3, HOSTFAIL, {1}, 0, 0},
      {"retried until saved", {CONNFAIL, CONNFAIL, TRANSFERDONE}, 3, RETRDONE, {1, 2, 3}, 1, 0},
      {"attempts used up", {CONNFAIL, CONNFAIL}, 2, TRIESEXHAUSTED, {1, 2}, 0, 1},
      {"no limit with tries 0", {CONNFAIL, CONNFAIL, CONNFAIL, CONNFAIL, TRANSFERDONE}, 0, RETRDONE,
       {1, 2, 3, 4, 5}, 1, 0},
      {"a result the table does not list ends the loop", {SENDFAIL}, 3, SENDFAIL, {1}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    begin_run();
    opt.tries = c.tries;
    scripted p(c.results);
    EXPECT_EQ(retry_loop(p, "http://h:80/f", "f"), c.want);
    EXPECT_EQ(p.attempts, c.attempts);
    EXPECT_EQ(run.numfiles, c.files);
    EXPECT_EQ(run.downloaded, c.files * 42);
    EXPECT_EQ(p.exhausted_calls, c.exhausted);
    EXPECT_EQ(p.first_, 0);
  }
}

TEST_F(RetryTest, HeaderAndRetryLinesOfEachAttempt) {
  opt.tries = 2;
  scripted p({CONNFAIL, CONNFAIL});
  EXPECT_EQ(retry_loop(p, "http://h:80/f", "shown.txt"), TRIESEXHAUSTED);
  std::string log = log_text();
  // The time of day differs from run to run; everything around it is fixed.
  auto without_times = [](std::string s) {
    for (size_t at = 0; (at = s.find("--", at)) != std::string::npos && at + 12 <= s.size();) {
      s.replace(at + 2, 8, "TT:TT:TT");
      at += 12;
    }
    return s;
  };
  EXPECT_EQ(without_times(log),
            "--TT:TT:TT--  http://h:80/f\n           => `shown.txt'\nRetrying.\n\n"
            "--TT:TT:TT--  http://h:80/f\n  (try: 2) => `shown.txt'\nGiving up.\n\n");
}

// An examined result: the protocol's verdict decides; a restart counts the attempts afresh
// and is no failed attempt; an uncounted saved file is not counted.
TEST_F(RetryTest, ExaminedResultsAndRestart) {
  opt.tries = 2;
  scripted p({FTPTRANSFERCUT, FTPTRANSFERCUT, FTPTRANSFERCUT, FTPTRANSFERCUT},
             {{RETRY_RESTART}, {RETRY_AGAIN}, {RETRY_SUCCEED}});
  p.bytes = -1;
  EXPECT_EQ(retry_loop(p, "u", "f"), RETRDONE);
  EXPECT_EQ(p.attempts, (std::vector<long>{1, 1, 2}));
  EXPECT_EQ(run.numfiles, 0);
  std::string log = log_text();
  EXPECT_EQ(log.find("Giving up"), std::string::npos);
  EXPECT_NE(log.find("Retrying.\n\n"), std::string::npos);
  EXPECT_NE(log.find("saved after attempt 2\n"), std::string::npos);

  scripted q({FTPTRANSFERCUT}, {{RETRY_END, RETRFAILED}});
  EXPECT_EQ(retry_loop(q, "u", "f"), RETRFAILED);
}

}  // namespace

// Every code an exchange can return has its own row in its protocol's table: a code that
// fell through to the default would be retried or ended by accident.
TEST(RetryTables, EveryCodeAnExchangeReturnsHasARow) {
  const auto has_row = [](std::span<const retry_rule> rules, retr_code code) {
    return std::count_if(rules.begin(), rules.end(), [code](const retry_rule &r) { return r.result == code; });
  };
  // As gethttp's contract lists them.
  for (retr_code code : {HOSTFAIL, SOCKFAIL, CONNFAIL, CONNREFUSED, SENDFAIL, HTTPEOF, HTTPREADFAIL,
                         AUTHFAIL, RANGEFAIL, REDIRECTED, FILEOPENFAIL, FILEWRITEFAIL, TRANSFERDONE,
                         PROXYFAIL, TLSFAIL})
    EXPECT_EQ(has_row(http_retry_rules(), code), 1) << "http " << code;
  // As getftp's contract lists them.
  for (retr_code code : {HOSTFAIL, SOCKFAIL, CONNFAIL, CONNREFUSED, FTPSERVERFAIL, FTPLOGINREFUSED,
                         FTPBADLOGIN, FTPBADTYPE, FTPNOSUCHFILE, FTPPORTFAIL, DATAPORTFAIL, BINDFAIL,
                         LISTENFAIL, ACCEPTFAIL, FTPTRANSFERCUT, FTPREADFAIL, SENDFAIL, FILEOPENFAIL,
                         FILEWRITEFAIL, RETRFAILED, TRANSFERDONE, FTPPASVREFUSED, FTPPASVBAD})
    EXPECT_EQ(has_row(ftp_retry_rules(), code), 1) << "ftp " << code;
}
