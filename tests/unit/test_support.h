// Support shared by the unit test programs: the temporary directory that is HOME and the
// working directory (for a whole program or for each test), small file helpers, and a
// connected pair of loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "connect.h"

namespace test_support {

// A fresh directory under VORN_TEST_TMP (or /tmp) that is HOME and the working directory
// while it lives, so no user's startup file, netrc or proxy setting leaks in. It is removed
// with everything in it, and the old working directory comes back, when it goes.
class temp_dir {
 public:
  explicit temp_dir(const std::string &prefix) {
    const char *base = std::getenv("VORN_TEST_TMP");
    std::filesystem::path root = base && *base ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string tmpl = (root / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) {
      ADD_FAILURE() << "mkdtemp " << tmpl;
      return;
    }
    path_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    setenv("HOME", path_.c_str(), 1);
    for (const char *var : {"VORNRC", "no_proxy", "http_proxy", "https_proxy", "ftp_proxy"})
      unsetenv(var);
    std::filesystem::current_path(path_);
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  ~temp_dir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path old_cwd_;
};

// One temporary directory for a whole test program.
class TempHome : public ::testing::Environment {
 public:
  explicit TempHome(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override { dir_ = std::make_unique<temp_dir>(prefix_); }
  void TearDown() override { dir_.reset(); }
  const std::string &dir() const { return dir_->path(); }

 private:
  std::string prefix_;
  std::unique_ptr<temp_dir> dir_;
};

// Registers the temporary home of a test program; call once at namespace scope.
inline TempHome *install_temp_home(const char *prefix) {
  return static_cast<TempHome *>(::testing::AddGlobalTestEnvironment(new TempHome(prefix)));
}

// A fresh temporary directory for every test.
class temp_dir_test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<temp_dir>("unit"); }
  void TearDown() override { dir_.reset(); }
  const std::string &dir() const { return dir_->path(); }

 private:
  std::unique_ptr<temp_dir> dir_;
};

inline std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &name, const std::string &text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

// A temporary stream holding content, read from its start.
inline FILE *stream_of(const std::string &content) {
  FILE *fp = tmpfile();
  if (fp) {
    fwrite(content.data(), 1, content.size(), fp);
    rewind(fp);
  }
  return fp;
}

inline bool is_dir(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
