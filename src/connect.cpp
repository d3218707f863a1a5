// Outgoing connections, the FTP data listening socket, and reads and writes with a time limit.
#include "connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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
sockaddr_in srv;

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
    close(fd_);
    DEBUGP("Closing fd %d\n", fd_);
  }
  fd_ = fd;
}

retr_code make_connection(int *sock, const char *hostname, unsigned short port) {
  sockaddr_in sa{};
  unsigned char addr[4];
  if (!store_hostaddress(addr, hostname)) return HOSTFAIL;
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  memcpy(&sa.sin_addr, addr, 4);

  *sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*sock < 0) return SOCKFAIL;
  if (connect(*sock, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
    if (errno != EINTR || finish_interrupted_connect(*sock) < 0)
      return errno == ECONNREFUSED ? CONNREFUSED : CONNFAIL;
  }
  DEBUGP("Created fd %d.\n", *sock);
  return CONNOK;
}

retr_code bindport(unsigned short *port) {
  // Only one listening socket exists; one left over from an earlier call is unreachable
  // by anyone else, so release it rather than leak it.
  close_master();
  msock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (msock < 0) return SOCKFAIL;
  int one = 1;
  if (setsockopt(msock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) return SOCKFAIL;

  srv = sockaddr_in{};
  srv.sin_family = AF_INET;
  srv.sin_addr.s_addr = htonl(INADDR_ANY);
  srv.sin_port = htons(*port);
  if (bind(msock, reinterpret_cast<sockaddr *>(&srv), sizeof(srv)) < 0) {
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
    *port = ntohs(srv.sin_port);
  }
  if (listen(msock, 1) < 0) {
    close_master();
    return LISTENFAIL;
  }
  return BINDDONE;
}

retr_code acceptport(int *sock, const unsigned char *expected_peer) {
  if (msock < 0) return ACCEPTFAIL;
  // Not repeated on a signal: the caller treats any failed wait as a failed accept.
  if (wait_once(msock, POLLIN | POLLPRI, opt.timeout) <= 0) return ACCEPTFAIL;
  socklen_t len = sizeof(srv);
  *sock = accept4(msock, reinterpret_cast<sockaddr *>(&srv), &len, SOCK_CLOEXEC);
  if (*sock < 0) return ACCEPTFAIL;
  if (expected_peer &&
      (srv.sin_family != AF_INET || memcmp(&srv.sin_addr, expected_peer, 4) != 0)) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &srv.sin_addr, text, sizeof(text));
    DEBUGP("Refusing data connection from %s.\n", text);
    close(*sock);
    DEBUGP("Closing fd %d\n", *sock);
    *sock = -1;
    return ACCEPTFAIL;
  }
  DEBUGP("Created socket fd %d.\n", *sock);
  return ACCEPTDONE;
}

void closeport(int sock) {
  if (sock != -1) {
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
