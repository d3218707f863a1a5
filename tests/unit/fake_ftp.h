// Test support for the FTP command routines: a scripted control peer on 127.0.0.1 that
// greets, answers each command line with the next scripted reply, and records every byte
// the client sent.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rbuf.h"
#include "test_support.h"

class fake_ftp_server {
 public:
  // A reply that never ends: one line of "x" streamed until the client stops reading.
  static std::string endless() { return std::string("\0endless\0", 9); }

  // replies[0] is the greeting ("" sends none); replies[i] answers the i-th command line.
  // Once the script is used up the peer's side is closed; further lines are still recorded.
  explicit fake_ftp_server(std::vector<std::string> replies)
      : replies_(std::move(replies)), pair_(test_support::make_pair()) {
    if (pipe(stop_) != 0) ADD_FAILURE() << "pipe";
    rbuf_initialize(&control_, pair_.w.get());
    thread_ = std::thread([this] { run(); });
  }
  ~fake_ftp_server() { finish(); }

  // The client's end of the control connection, ready for the command routines.
  rbuf *control() { return &control_; }
  // Ends the exchange (the client's side is shut for writing, so the peer has read
  // everything) and returns every byte the client sent.
  std::string finish() {
    if (thread_.joinable()) {
      shutdown(pair_.w.get(), SHUT_WR);
      char c = 0;
      (void)!write(stop_[1], &c, 1);
      thread_.join();
      close(stop_[0]);
      close(stop_[1]);
    }
    std::lock_guard<std::mutex> g(mu_);
    return received_;
  }

 private:
  // Sends bytes unless told to stop; false when the client went away or the test ended.
  bool send_all(const char *data, size_t len) {
    int fd = pair_.r.get();
    while (len) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return false;
      ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  // Sends the next scripted reply; after the last one the peer sends nothing more (end of
  // stream), so a client waiting for another reply fails at once.
  bool reply(size_t &next) {
    const std::string &r = replies_[next++];
    if (r != endless()) {
      bool ok = send_all(r.data(), r.size());
      if (next == replies_.size()) shutdown(pair_.r.get(), SHUT_WR);
      return ok;
    }
    const std::string chunk(65536, 'x');
    while (send_all(chunk.data(), chunk.size())) {
    }
    return false;
  }
  void run() {
    size_t next = 0;
    if (next < replies_.size() && !reply(next)) return;
    std::string pending;
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{pair_.r.get(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0) return;
      // What the client sent before finish() is read before the stop is obeyed.
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t n = recv(pair_.r.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      {
        std::lock_guard<std::mutex> g(mu_);
        received_.append(buf, static_cast<size_t>(n));
      }
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        pending.erase(0, nl + 1);
        if (next < replies_.size() && !reply(next)) return;
      }
    }
  }

  std::vector<std::string> replies_;
  test_support::tcp_pair pair_;
  rbuf control_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::string received_;
};
