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

namespace {

class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const char *base = getenv("VORN_TEST_TMP");
    std::filesystem::path root = base ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string tmpl = (root / "rbuf-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};
const auto *const temp_home = ::testing::AddGlobalTestEnvironment(new TempHome);

// Writer and reader ends of one loopback TCP connection.
struct tcp_pair {
  socket_fd w, r;
};
tcp_pair make_pair() {
  socket_fd l(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  listen(l.get(), 1);
  socklen_t len = sizeof sa;
  getsockname(l.get(), reinterpret_cast<sockaddr *>(&sa), &len);
  tcp_pair p;
  p.w.reset(socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(connect(p.w.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  p.r.reset(accept(l.get(), nullptr, nullptr));
  return p;
}

void put(const tcp_pair &p, const std::string &s) {
  ASSERT_EQ(send(p.w.get(), s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
}

class Rbuf : public ::testing::Test {
 protected:
  void SetUp() override {
    opt = engine_options{};
    opt.timeout = 30;  // a fault that waits for more data fails instead of hanging
    rbuf_initialize(&rb, pair.r.get());
  }
  void TearDown() override { opt = engine_options{}; }
  tcp_pair pair = make_pair();
  rbuf rb;
};

TEST_F(Rbuf, PeekLeavesTheByteForTheNextRead) {
  put(pair, "ab");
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
  ASSERT_EQ(rbuf_peek(&rb, &c), 1);
  rbuf_discard(&rb);
  put(pair, "x");
  ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  EXPECT_EQ(c, 'x');
}

}  // namespace
