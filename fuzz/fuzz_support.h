// Shared by the fuzz targets: checks that end the run as a finding, a private working
// directory, and a socket that serves given bytes to the engine's readers.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "init.h"

namespace fuzz_support {

// A broken promise of the code under test: say which, then abort, which libFuzzer reports
// and saves as a crash input like a sanitizer finding.
#define FUZZ_CHECK(cond, what)                                                         \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      fprintf(stderr, "fuzz check failed: %s (%s:%d): %s\n", #cond, __FILE__, __LINE__, \
              std::string(what).c_str());                                              \
      abort();                                                                         \
    }                                                                                  \
  } while (0)

// Built-in settings with the debug log off and no name lookups: realhost() would ask the
// resolver about fuzzed host names, and nothing here may reach beyond this machine.
inline void reset_settings() {
  defaults();
  opt.simplehostcheck = 1;
  opt.timeout = 30;
}

// Makes a fresh directory under TMPDIR (or /dev/shm, or /tmp) the HOME of the program, so
// targets that look at files see only their own, and returns its absolute name; it goes
// when the program ends. The working directory stays: libFuzzer reads the inputs named
// on the command line relative to it, after the targets' set-up. Memory-backed where possible:
// targets that write a file per input run several times faster there.
inline std::string enter_private_dir(const char *name) {
  const char *base = getenv("TMPDIR");
  if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    perror("fuzz: private directory");
    abort();
  }
  static std::string made;
  made = tmpl;
  atexit([] { std::filesystem::remove_all(made); });
  setenv("HOME", tmpl.c_str(), 1);
  for (const char *var : {"VORNRC", "no_proxy", "http_proxy", "ftp_proxy"}) unsetenv(var);
  return tmpl;
}

// Replaces the file's contents with the given bytes; a failure is the harness's, not a finding.
inline void write_file(const std::string &path, const void *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp || fwrite(data, 1, size, fp) != size || fclose(fp) != 0) {
    perror(path.c_str());
    abort();
  }
}

// One end of a connected socket pair whose other end sends the given bytes from a thread
// of its own and then ends its side of the stream, as a server would. The reader may stop
// early: closing the reading end makes the writer's next send fail (without SIGPIPE) and
// the thread end. The reader may also write, as a client sends its commands: the peer
// keeps what it was sent for received().
class served_bytes {
 public:
  explicit served_bytes(std::string data) : data_(std::move(data)) {
    signal(SIGPIPE, SIG_IGN);
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
      perror("fuzz: socketpair");
      abort();
    }
    // Most inputs fit in the socket's buffer at once; a thread (costly per input) sends
    // only what does not.
    size_t off = 0;
    while (off < data_.size()) {
      ssize_t n = send(fds_[1], data_.data() + off, data_.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (off == data_.size()) {
      shutdown(fds_[1], SHUT_WR);
      return;
    }
    writer_ = std::thread([this, off]() mutable {
      while (off < data_.size()) {
        ssize_t n = send(fds_[1], data_.data() + off, data_.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      shutdown(fds_[1], SHUT_WR);
    });
  }
  served_bytes(const served_bytes &) = delete;
  served_bytes &operator=(const served_bytes &) = delete;
  ~served_bytes() {
    shutdown(fds_[0], SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[0]; }
  // The bytes the reader has written to fd() since the last call (its writes have
  // returned, so they wait in the peer's buffer, which holds far more than a few command
  // lines).
  std::string received() {
    std::string res;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) res.append(buf, static_cast<size_t>(n));
    return res;
  }

 private:
  std::string data_;
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

}  // namespace fuzz_support
