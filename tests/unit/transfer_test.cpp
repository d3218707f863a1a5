// The transfer loop: rate texts, the progress report and its shared state, and the copy of
// a body from a socket into a file.
#include "transfer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake_http.h"
#include "init.h"
#include "rbuf.h"
#include "share.h"

namespace {

TEST(Rate, UnitsAndBounds) {
  struct Case {
    long bytes, msecs;
    const char *want;
  } cases[] = {
      {0, 0, "0.00 B/s"},
      {1023, 1000, "1023.00 B/s"},
      {2048, 1000, "2.00 KB/s"},
      {1048576, 1000, "1.00 MB/s"},
      {1536, 0, "1.46 MB/s"},  // no time counts as one millisecond
      {9223372036854775807L, 1, "8796093022208000.00 MB/s"},
  };
  for (const Case &c : cases) EXPECT_STREQ(rate(c.bytes, c.msecs), c.want) << c.bytes << "/" << c.msecs;
}

class RetrTest : public engine_test {};

TEST_F(RetrTest, ProgressStartWithARestartOffset) {
  struct Case {
    long offset;
    const char *logged;
    const char *info;
    long current;
  } cases[] = {
      {102400, "\n          [ skipping 100K ]", " [ skipping 100K ]", 102400},
      {60000, "\n          [ skipping 50K ]", " [ skipping 50K ]", 60000},
      {1000, "", "(...)", 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    init_params();
    size_t start = log_text().size();
    show_progress(c.offset, 200000, PROGRESS_START);
    EXPECT_EQ(log_text().substr(start), c.logged);
    EXPECT_EQ(download_state->the_info.get(), c.info);
    EXPECT_EQ(download_state->current_value.load(), c.current);
    EXPECT_EQ(download_state->file_length.load(), 200000);
  }
}

TEST_F(RetrTest, ProgressFlushesAtGroupStartsAndPadsTheLastRow) {
  show_progress(0, 10000, PROGRESS_START);
  EXPECT_EQ(show_progress(8192, 10000, PROGRESS_CHUNK), 1);
  EXPECT_EQ(show_progress(1024, 10000, PROGRESS_CHUNK), 0);
  EXPECT_EQ(show_progress(2048, 10000, PROGRESS_CHUNK), 1);  // dot 10 starts the second group
  EXPECT_EQ(download_state->current_value.load(), 8192 + 1024 + 2048);

  show_progress(0, 10000, PROGRESS_START);
  show_progress(3 * 1024, 10000, PROGRESS_CHUNK);
  size_t start = log_text().size();
  show_progress(0, 10000, PROGRESS_END);
  EXPECT_EQ(log_text().substr(start), std::string(51, ' ') + "\n\n");
  start = log_text().size();
  show_progress(0, 0, PROGRESS_END);
  EXPECT_EQ(log_text().substr(start), "\n\n");
}

TEST_F(RetrTest, ProgressLeavesCountersAloneWhileTheDisplayIsStopped) {
  show_progress(0, 500, PROGRESS_START);
  show_progress(100, 500, PROGRESS_CHUNK);
  download_state->download_over.store(1);
  download_state->the_time.store(77);
  show_progress(100, 900, PROGRESS_CHUNK);
  EXPECT_EQ(download_state->file_length.load(), 900);
  EXPECT_EQ(download_state->current_value.load(), 100);
  EXPECT_EQ(download_state->the_time.load(), 77);
}

TEST_F(RetrTest, ProgressSurvivesAZeroDotStyle) {
  opt.dotbytes = 0;
  opt.dotspacing = 0;
  show_progress(5000, 9000, PROGRESS_START);
  EXPECT_EQ(show_progress(4000, 9000, PROGRESS_CHUNK), 0);
  EXPECT_EQ(download_state->current_value.load(), 9000);
  show_progress(0, 9000, PROGRESS_END);
}

// get_contents over a socket pair: buffered head bytes first, then the socket.
class ContentsTest : public engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
  }
  void TearDown() override {
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
    engine_test::TearDown();
  }
  void send_and_close(const std::string &data) {
    ASSERT_EQ(write(sv_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(sv_[1]);
    sv_[1] = -1;
  }
  int sv_[2] = {-1, -1};
};

TEST_F(ContentsTest, DrainsTheReadBufferThenTheSocket) {
  send_and_close("HEADbody-in-buffer" + std::string(20000, 'z'));
  rbuf rb;
  rbuf_initialize(&rb, sv_[0]);
  char c;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rbuf_readchar(&rb, &c), 1);  // the "head"
  FILE *fp = fopen("out", "wb");
  long len = -1;
  EXPECT_EQ(get_contents(sv_[0], fp, &len, 100, 0, &rb), 0);
  fclose(fp);
  EXPECT_EQ(len, 100 + 14 + 20000);
  EXPECT_EQ(read_file("out"), "body-in-buffer" + std::string(20000, 'z'));
  EXPECT_EQ(download_state->current_value.load(), 100 + 14 + 20000);
}

TEST_F(ContentsTest, SkipsBytesTheOutputAlreadyHas) {
  send_and_close("0123456789");
  FILE *fp = fopen("out", "wb");
  long len = 0;
  EXPECT_EQ(get_contents_skip(sv_[0], fp, &len, 0, 10, nullptr, 4), 0);
  fclose(fp);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(read_file("out"), "456789");
}

TEST_F(ContentsTest, WriteErrorEndsWithoutTheEndReport) {
  send_and_close(std::string(100, 'x'));
  write_file("ro", "");
  FILE *fp = fopen("ro", "rb");  // every write fails
  long len = 0;
  size_t start = log_text().size();
  EXPECT_EQ(get_contents(sv_[0], fp, &len, 0, 100, nullptr), -2);
  fclose(fp);
  EXPECT_EQ(log_text().substr(start).find("\n\n"), std::string::npos);
}

TEST_F(ContentsTest, QuietTransferLeavesTheSharedStateAlone) {
  opt.verbose = 0;
  download_state->file_length.store(777);
  send_and_close("abc");
  FILE *fp = fopen("out", "wb");
  long len = 0;
  EXPECT_EQ(get_contents(sv_[0], fp, &len, 0, 3, nullptr), 0);
  fclose(fp);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(download_state->file_length.load(), 777);
  EXPECT_EQ(download_state->current_value.load(), 0);
}

}  // namespace
