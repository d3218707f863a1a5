// Test support for the HTTP client units: a scripted server on 127.0.0.1 that records the
// request bytes, and a fixture that gives each test a fresh engine state in a temporary
// directory with HOME pointing there and the log going to a file.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "init.h"
#include "log.h"
#include "run.h"
#include "share.h"
#include "test_support.h"

using test_support::read_file;
using test_support::write_file;

// Answers the n-th connection with the n-th scripted reply (raw bytes, sent whole, then the
// connection is closed) after reading the request head. Once the script is used up the
// listening socket is closed, so a further connection is refused at once.
class fake_http_server {
 public:
  // Ends a reply that is sent and then left open until the client gives up on it.
  static std::string hold_open() { return std::string("\0hold-open\0", 11); }

  explicit fake_http_server(std::vector<std::string> replies)
      : fake_http_server([&](const std::string &) { return std::move(replies); }) {}
  // The script may name the server itself (a Location back to it): it is built from the
  // server's base URL once the port is known.
  explicit fake_http_server(const std::function<std::vector<std::string>(const std::string &base)> &make) {
    lsock_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lsock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lsock_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(lsock_, 8) != 0)
      ADD_FAILURE() << "fake server cannot listen";
    socklen_t len = sizeof sa;
    getsockname(lsock_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    replies_ = make(base());
    if (pipe(stop_) != 0) ADD_FAILURE() << "pipe";
    thread_ = std::thread([this] { run(); });
  }
  ~fake_http_server() {
    char c = 0;
    (void)!write(stop_[1], &c, 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    if (lsock_ >= 0) close(lsock_);
  }
  unsigned short port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request heads received so far, in order.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void run() {
    for (size_t i = 0; i < replies_.size(); ++i) {
      pollfd p[2] = {{lsock_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
      int c = accept(lsock_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Read up to the end of the head; a client that sends more is not what these tests use.
      while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        pollfd q[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(q, 2, -1) <= 0 || (q[1].revents & POLLIN)) {
          close(c);
          return;
        }
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(req);
      }
      std::string r = replies_[i];
      const std::string hold = hold_open();
      bool held = r.size() >= hold.size() && r.compare(r.size() - hold.size(), hold.size(), hold) == 0;
      if (held) r.resize(r.size() - hold.size());
      for (size_t off = 0; off < r.size();) {
        ssize_t n = send(c, r.data() + off, r.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      while (held) {
        pollfd q[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(q, 2, -1) <= 0 || (q[1].revents & POLLIN) || recv(c, buf, sizeof buf, 0) <= 0) break;
      }
      shutdown(c, SHUT_WR);
      // Let the client read everything before the socket goes; a close with unread request
      // bytes would reset the connection and lose the reply.
      while (recv(c, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
      close(c);
    }
    close(lsock_);
    lsock_ = -1;
  }

  std::vector<std::string> replies_;
  int lsock_ = -1;
  int stop_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// A fresh engine run per test, inside its own temporary directory.
class engine_test : public test_support::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    dir_ = dir();
    defaults();
    begin_run();
    opt.verbose = 1;
    opt.tries = 3;
    init_params();
    log_init((dir_ + "/log.txt").c_str(), 0);
  }
  void TearDown() override {
    log_close();
    cleanup();
    temp_dir_test::TearDown();
  }
  // Everything logged so far.
  std::string log_text() {
    logflush();
    return read_file(dir_ + "/log.txt");
  }

  std::string dir_;
};

// A complete response with a body and the given extra header lines (each ending in CR LF).
inline std::string http_reply(const std::string &status, const std::string &headers,
                              const std::string &body) {
  return "HTTP/1.0 " + status + "\r\n" + headers + "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
