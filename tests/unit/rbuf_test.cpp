// The buffered socket reader: peeking, byte reads across refills, flushing what is buffered.
#include "rbuf.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "init.h"
#include "test_support.h"

namespace {

// Being a namespace-scope constant, this is initialised before main starts running the tests.
const auto *const temp_home = test_support::install_temp_home("rbuf");
using test_support::tcp_pair;
using test_support::make_pair;

// Writer and reader ends of one loopback TCP connection.
void put(const tcp_pair &p, const std::string &s) {
  ASSERT_EQ(send(p.w.get(), s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
}

class Rbuf : public ::testing::Test {
 protected:
  void SetUp() override {
    opt = engine_options{};
    opt.timeout = 30;  // a fault that waits for more data fails instead of hanging
    // A new fixture is built for each test, and its pair member is initialised before this runs,
    // so the descriptor is already open.
    rbuf_initialize(&rb, pair.r.get());
  }
  void TearDown() override { opt = engine_options{}; }
  tcp_pair pair = make_pair();
  rbuf rb;
};

TEST_F(Rbuf, PeekLeavesTheByteForTheNextRead) {
  put(pair, "ab");
  // Closing the writer lets the reads after 'b' return 0 for end of stream instead of waiting for
  // the timeout.
  pair.w.reset();
  char c = 0;
  ASSERT_EQ(rbuf_peek(&rb, &c), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(rbuf_peek(&rb, &c), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(rbuf_peek(&rb, &c), 0);
  EXPECT_EQ(rbuf_readchar(&rb, &c), 0);
}

TEST_F(Rbuf, ByteReadsSurviveManyRefills) {
  std::string data;
  // The pattern's period does not divide 4096 (16 * 251 + 80), so losing or repeating a 4096-byte
  // block would shift the values by 80 and show in the comparison.
  for (int i = 0; i < 3 * 4096 + 123; ++i) data.push_back(static_cast<char>(i % 251));
  put(pair, data);
  pair.w.reset();
  std::string got;
  char c;
  int res;
  while ((res = rbuf_readchar(&rb, &c)) == 1) got.push_back(c);
  EXPECT_EQ(res, 0);
  EXPECT_TRUE(got == data) << "read " << got.size() << " of " << data.size() << " bytes";
}

TEST_F(Rbuf, FlushTakesOnlyWhatIsBuffered) {
  put(pair, "abcdef");
  char c;
  // This read fills the buffer and takes 'a', leaving "bcdef": the flushes below take three, skip
  // 'e', then find only 'f'.
  ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  ASSERT_EQ(c, 'a');

  char dest[100] = {};
  EXPECT_EQ(rbuf_flush(&rb, dest, 3), 3);
  EXPECT_EQ(std::string(dest, 3), "bcd");
  EXPECT_EQ(rbuf_flush(&rb, nullptr, 1), 1) << "a null destination only skips";
  EXPECT_EQ(rbuf_flush(&rb, dest, sizeof dest), 1) << "never more than is buffered";
  EXPECT_EQ(dest[0], 'f');
  EXPECT_EQ(rbuf_flush(&rb, dest, sizeof dest), 0) << "empty buffer, and no socket read";

  put(pair, "g");
  ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  EXPECT_EQ(c, 'g');
}

TEST_F(Rbuf, DiscardDropsBufferedBytes) {
  put(pair, "abc");
  char c;
  // The peek pulls "abc" into the buffer; "x" is sent only after the discard, so it cannot be
  // dropped with them.
  ASSERT_EQ(rbuf_peek(&rb, &c), 1);
  rbuf_discard(&rb);
  put(pair, "x");
  ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  EXPECT_EQ(c, 'x');
}

}  // namespace
