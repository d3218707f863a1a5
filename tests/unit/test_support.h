// Support shared by the unit test programs: a temporary home directory for the whole
// program, small file helpers, and a connected pair of loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "connect.h"

namespace test_support {

// A fresh directory under VORN_TEST_TMP (or /tmp) that is the program's HOME and working
// directory while its tests run, so no user's startup file, netrc or proxy setting leaks in.
class TempHome : public ::testing::Environment {
 public:
  explicit TempHome(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    const char *base = std::getenv("VORN_TEST_TMP");
    std::filesystem::path root = base ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string tmpl = (root / (prefix_ + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    for (const char *var : {"VORNRC", "no_proxy", "http_proxy", "ftp_proxy"}) unsetenv(var);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  const std::string &dir() const { return dir_; }

 private:
  std::string prefix_;
  std::string dir_;
};

// Registers the temporary home of a test program; call once at namespace scope.
inline TempHome *install_temp_home(const char *prefix) {
  return static_cast<TempHome *>(::testing::AddGlobalTestEnvironment(new TempHome(prefix)));
}

inline std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &name, const std::string &text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

// Two ends of one TCP connection on 127.0.0.1: w the connecting side, r the accepted one.
struct tcp_pair {
  socket_fd w, r;
};

inline tcp_pair make_pair() {
  socket_fd l(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(l.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  EXPECT_EQ(listen(l.get(), 1), 0);
  socklen_t len = sizeof sa;
  getsockname(l.get(), reinterpret_cast<sockaddr *>(&sa), &len);
  tcp_pair p;
  p.w.reset(socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(connect(p.w.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  p.r.reset(accept(l.get(), nullptr, nullptr));
  return p;
}

}  // namespace test_support
