// Outgoing connections, the FTP data listening socket, and reads and writes with a time limit.
#include "connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "host.h"
#include "init.h"
#include "log.h"

#define DEBUGP(...)                                   \
  do {                                                \
    if (opt.debug) debug_logprintf(__VA_ARGS__);      \
  } while (0)

namespace {

// The one listening socket and the address record it was bound to; accept overwrites
// the record with the peer's address.
int msock = -1;
sockaddr_storage srv;

// Waits for events on fd for at most seconds (0: only polls). 1 when ready, 0 when the
// time ran out, -1 on failure with errno set. ppoll takes the limit as whole seconds, so
// even a huge time-out setting does not overflow a millisecond count.
int wait_once(int fd, short events, long seconds) {
  pollfd p{};
  p.fd = fd;
  p.events = events;
  timespec limit{};
  limit.tv_sec = seconds > 0 ? static_cast<time_t>(seconds) : 0;
  return ppoll(&p, 1, &limit, nullptr);
}

// The same wait, started again with the full limit whenever a signal cuts it short.
int wait_restarting(int fd, short events, long seconds) {
  int res;
  do {
    res = wait_once(fd, events, seconds);
  } while (res < 0 && errno == EINTR);
  return res;
}

// A connect cut short by a signal goes on in the kernel; wait for it to finish and take
// its outcome instead of failing a connection that may well succeed.
int finish_interrupted_connect(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLOUT;
  int res;
  do {
    res = poll(&p, 1, -1);
  } while (res < 0 && errno == EINTR);
  if (res < 0) return -1;
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

bool is_would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// The layers attached to descriptors, indexed by descriptor.
std::vector<std::unique_ptr<io_layer>> layers;

io_layer *layer_of(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= layers.size()) return nullptr;
  return layers[fd].get();
}

// "ADDR:PORT", with the IPv6 address in brackets.
std::string sockaddr_text(const sockaddr_storage &ss) {
  char buf[INET6_ADDRSTRLEN] = "?";
  unsigned short port = 0;
  if (ss.ss_family == AF_INET6) {
    const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(ss);
    inet_ntop(AF_INET6, &s6.sin6_addr, buf, sizeof(buf));
    port = ntohs(s6.sin6_port);
    return std::string("[") + buf + "]:" + std::to_string(port);
  }
  const auto &s4 = reinterpret_cast<const sockaddr_in &>(ss);
  inet_ntop(AF_INET, &s4.sin_addr, buf, sizeof(buf));
  port = ntohs(s4.sin_port);
  return std::string(buf) + ":" + std::to_string(port);
}

socklen_t fill_sockaddr(const ip_address &a, unsigned short port, sockaddr_storage *ss) {
  *ss = sockaddr_storage{};
  if (a.family == AF_INET6) {
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    memcpy(&s6->sin6_addr, a.bytes, 16);
    return sizeof(sockaddr_in6);
  }
  auto *s4 = reinterpret_cast<sockaddr_in *>(ss);
  s4->sin_family = AF_INET;
  s4->sin_port = htons(port);
  memcpy(&s4->sin_addr, a.bytes, 4);
  return sizeof(sockaddr_in);
}

// One connect within the connect time limit: a non-blocking connect and a wait for its outcome,
// so that an address that never answers gives way to the next one. 0, or -1 with errno.
int connect_within(int fd, const sockaddr *sa, socklen_t len) {
  if (opt.connecttimeout <= 0) {
    if (connect(fd, sa, len) == 0) return 0;
    if (errno != EINTR) return -1;
    return finish_interrupted_connect(fd);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int res = connect(fd, sa, len);
  if (res < 0 && (errno == EINPROGRESS || errno == EINTR)) {
    res = wait_ready(fd, true, opt.connecttimeout) < 0 ? -1 : 0;
    if (res == 0) {
      int err = 0;
      socklen_t elen = sizeof(err);
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) < 0) {
        res = -1;
      } else if (err) {
        errno = err;
        res = -1;
      }
    }
  }
  int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return res;
}

bool family_allowed(int family) {
  if (opt.inet4only) return family == AF_INET;
  if (opt.inet6only) return family == AF_INET6;
  return true;
}

void close_master() {
  if (msock != -1) {
    close(msock);
    DEBUGP("Closing fd %d\n", msock);
  }
  msock = -1;
}

}  // namespace

void socket_fd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    detach_io_layer(fd_);
    close(fd_);
    DEBUGP("Closing fd %d\n", fd_);
  }
  fd_ = fd;
}

retr_code make_connection(int *sock, const char *hostname, unsigned short port) {
  std::vector<ip_address> all;
  if (!lookup_host(hostname, &all)) return HOSTFAIL;
  std::vector<ip_address> addrs;
  for (const ip_address &a : all)
    if (family_allowed(a.family)) addrs.push_back(a);
  if (addrs.empty()) {
    h_errno = NO_DATA;
    return HOSTFAIL;
  }

  retr_code result = CONNFAIL;
  int fd = -1;
  for (size_t i = 0; i < addrs.size(); ++i) {
    sockaddr_storage ss;
    socklen_t len = fill_sockaddr(addrs[i], port, &ss);
    const std::string text = sockaddr_text(ss);
    // The socket of a failed address; only the last one is left for the caller.
    if (fd >= 0) close(fd);
    fd = socket(addrs[i].family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      result = SOCKFAIL;
      DEBUGP("No socket for %s: %s.\n", text.c_str(), strerror(errno));
      continue;
    }
    if (connect_within(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0) {
      DEBUGP("Connected to %s.\n", text.c_str());
      DEBUGP("Created fd %d.\n", fd);
      *sock = fd;
      return CONNOK;
    }
    int e = errno;
    result = e == ECONNREFUSED ? CONNREFUSED : CONNFAIL;
    DEBUGP("Connecting to %s failed: %s.\n", text.c_str(), strerror(e));
    errno = e;
  }
  *sock = fd;
  return result;
}

std::string peer_text(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) < 0) return "";
  return sockaddr_text(ss);
}

void attach_io_layer(int fd, std::unique_ptr<io_layer> layer) {
  if (fd < 0) return;
  if (static_cast<size_t>(fd) >= layers.size()) layers.resize(fd + 1);
  layers[fd] = std::move(layer);
}

void detach_io_layer(int fd) {
  if (fd >= 0 && static_cast<size_t>(fd) < layers.size()) layers[fd].reset();
}

int plain_socket_p(int fd) { return layer_of(fd) == nullptr; }

int socket_quiet_p(int fd) {
  char c;
  int e = errno;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  bool quiet = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  errno = e;
  return quiet;
}

int wait_ready(int fd, bool for_write, long seconds) {
  short events = for_write ? (POLLOUT | POLLPRI) : (POLLIN | POLLPRI);
  int res;
  if (seconds > 0) {
    res = wait_restarting(fd, events, seconds);
  } else {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    do {
      res = poll(&p, 1, -1);
    } while (res < 0 && errno == EINTR);
  }
  if (res == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  return res < 0 ? -1 : 1;
}

retr_code bindport(unsigned short *port, int family) {
  // Only one listening socket exists; one left over from an earlier call is unreachable
  // by anyone else, so release it rather than leak it.
  close_master();
  msock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (msock < 0) return SOCKFAIL;
  int one = 1;
  if (setsockopt(msock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) return SOCKFAIL;

  srv = sockaddr_storage{};
  socklen_t size = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    auto &s6 = reinterpret_cast<sockaddr_in6 &>(srv);
    s6.sin6_family = AF_INET6;
    s6.sin6_addr = in6addr_any;
    s6.sin6_port = htons(*port);
    size = sizeof(sockaddr_in6);
  } else {
    auto &s4 = reinterpret_cast<sockaddr_in &>(srv);
    s4.sin_family = AF_INET;
    s4.sin_addr.s_addr = htonl(INADDR_ANY);
    s4.sin_port = htons(*port);
  }
  if (bind(msock, reinterpret_cast<sockaddr *>(&srv), size) < 0) {
    close_master();
    return BINDFAIL;
  }
  DEBUGP("Master socket fd %d bound.\n", msock);
  if (*port == 0) {
    socklen_t len = sizeof(srv);
    if (getsockname(msock, reinterpret_cast<sockaddr *>(&srv), &len) < 0) {
      close_master();
      return DATAPORTFAIL;
    }
    *port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(srv).sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in &>(srv).sin_port);
  }
  if (listen(msock, 1) < 0) {
    close_master();
    return LISTENFAIL;
  }
  return BINDDONE;
}

namespace {

// The address of a socket address record (IPv4, or IPv6), or family 0 for anything else.
ip_address address_of(const sockaddr_storage &ss) {
  ip_address a;
  if (ss.ss_family == AF_INET) {
    a.family = AF_INET;
    memcpy(a.bytes, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, 4);
  } else if (ss.ss_family == AF_INET6) {
    a.family = AF_INET6;
    memcpy(a.bytes, &reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr, 16);
  }
  return a;
}

retr_code accept_from(int *sock, const ip_address *expected_peer, int control_fd) {
  if (msock < 0) return ACCEPTFAIL;
  // Not repeated on a signal: the caller treats any failed wait as a failed accept.
  pollfd p[2] = {{msock, POLLIN | POLLPRI, 0}, {control_fd, POLLIN | POLLPRI, 0}};
  timespec limit{};
  limit.tv_sec = opt.timeout > 0 ? static_cast<time_t>(opt.timeout) : 0;
  if (ppoll(p, control_fd >= 0 ? 2 : 1, &limit, nullptr) <= 0) return ACCEPTFAIL;
  if (!(p[0].revents & (POLLIN | POLLPRI))) {
    errno = 0;
    return ACCEPTFAIL;
  }
  socklen_t len = sizeof(srv);
  *sock = accept4(msock, reinterpret_cast<sockaddr *>(&srv), &len, SOCK_CLOEXEC);
  if (*sock < 0) return ACCEPTFAIL;
  if (expected_peer && !(address_of(srv) == *expected_peer)) {
    DEBUGP("Refusing data connection from %s.\n", sockaddr_text(srv).c_str());
    close(*sock);
    DEBUGP("Closing fd %d\n", *sock);
    *sock = -1;
    return ACCEPTFAIL;
  }
  DEBUGP("Created socket fd %d.\n", *sock);
  return ACCEPTDONE;
}

}  // namespace

retr_code acceptport(int *sock, const unsigned char *expected_peer, int control_fd) {
  if (!expected_peer) return accept_from(sock, nullptr, control_fd);
  ip_address peer;
  peer.family = AF_INET;
  memcpy(peer.bytes, expected_peer, 4);
  return accept_from(sock, &peer, control_fd);
}

retr_code acceptport(int *sock, const ip_address &expected_peer, int control_fd) {
  return accept_from(sock, &expected_peer, control_fd);
}

int socket_address(int fd, bool peer, ip_address *out) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  int res = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len)
                 : getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  if (res < 0) return 0;
  *out = address_of(ss);
  return out->family != 0;
}

void closeport(int sock) {
  if (sock != -1) {
    detach_io_layer(sock);
    close(sock);
    DEBUGP("Closing fd %d\n", sock);
  }
  close_master();
}

unsigned char *conaddr(int fd) {
  static unsigned char res[4];
  sockaddr_in mysrv{};
  socklen_t len = sizeof(mysrv);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&mysrv), &len) < 0) return nullptr;
  if (mysrv.sin_family != AF_INET) return nullptr;
  memcpy(res, &mysrv.sin_addr, 4);
  return res;
}

int wait_for_read(int fd) {
  int res = wait_restarting(fd, POLLIN | POLLPRI, opt.timeout);
  if (res == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  return res < 0 ? -1 : 1;
}

int iread(int fd, char *buf, int len) {
  if (io_layer *l = layer_of(fd)) return l->read(fd, buf, len);
  for (;;) {
    if (opt.timeout > 0 && wait_for_read(fd) < 0) return -1;
    // With a time limit the wait above is the only place allowed to block.
    ssize_t res = recv(fd, buf, len, opt.timeout > 0 ? MSG_DONTWAIT : 0);
    if (res < 0 && (errno == EINTR || (opt.timeout > 0 && is_would_block(errno)))) continue;
    return static_cast<int>(res);
  }
}

int iwrite(int fd, const char *buf, int len) {
  if (len <= 0) return 0;
  if (io_layer *l = layer_of(fd)) return l->write(fd, buf, len);
  ssize_t res = 0;
  while (len > 0) {
    if (opt.timeout > 0) {
      int w = wait_restarting(fd, POLLOUT | POLLPRI, opt.timeout);
      if (w == 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      if (w < 0) return -1;
    }
    // A peer that went away must give an error here, not a SIGPIPE that ends the program.
    // With a time limit, send only what fits now: a blocking send of a long buffer to a
    // peer that stopped reading would otherwise outlast the limit.
    res = send(fd, buf, len, MSG_NOSIGNAL | (opt.timeout > 0 ? MSG_DONTWAIT : 0));
    if (res < 0 && (errno == EINTR || (opt.timeout > 0 && is_would_block(errno)))) continue;
    if (res <= 0) return static_cast<int>(res);
    buf += res;
    len -= static_cast<int>(res);
  }
  return static_cast<int>(res);
}
