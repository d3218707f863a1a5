// Outgoing connections, the FTP data listening socket, and reads and writes with a time limit.
#pragma once

#include <unistd.h>

#include <sys/socket.h>

#include <memory>

#include "host.h"
#include "vorn.h"

// Owns one socket descriptor and closes it when it goes out of scope.
class socket_fd {
 public:
  socket_fd() = default;
  explicit socket_fd(int fd) : fd_(fd) {}
  socket_fd(const socket_fd &) = delete;
  socket_fd &operator=(const socket_fd &) = delete;
  socket_fd(socket_fd &&o) noexcept : fd_(o.release()) {}
  socket_fd &operator=(socket_fd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~socket_fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);  // closes the old descriptor (debug "Closing fd %d\n")
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// CONNOK, HOSTFAIL, SOCKFAIL, CONNFAIL or CONNREFUSED. Every address of the host (within
// the -4 and -6 settings) is tried in the system's order until one accepts, each within
// the connecttimeout limit; the result of the last one is reported. On failure after a socket was
// created, *sock holds the last one for the caller to close.
[[nodiscard]] retr_code make_connection(int *sock, const char *hostname, unsigned short port);
// The address a connected socket reaches, as "ADDR:PORT" ("[ADDR]:PORT" for IPv6), or "".
std::string peer_text(int fd);

// A layer between a connected socket and its readers and writers (TLS). Once attached to
// a descriptor, iread and iwrite on it go through the layer, so the code that reads
// headers, replies and bodies is the same for every connection. The layer answers like
// iread and iwrite themselves, time limit included.
class io_layer {
 public:
  virtual ~io_layer() = default;
  virtual int read(int fd, char *buf, int len) = 0;
  virtual int write(int fd, const char *buf, int len) = 0;
};
// Attaches layer to fd, replacing one attached before.
void attach_io_layer(int fd, std::unique_ptr<io_layer> layer);
// Drops the layer of fd, if any; socket_fd and closeport do it before they close.
void detach_io_layer(int fd);
// 1 when fd has no layer: its bytes on the wire are the bytes its reader gets, so a
// transfer may move them without reading them (splice); 0 for a TLS connection.
int plain_socket_p(int fd);
// 1 when nothing at all is waiting on the socket fd: no bytes (not even a TLS record), no
// end of stream, no error. A connection kept between exchanges must be so to be reused.
int socket_quiet_p(int fd);
// Waits until fd is readable (for_write false) or writable, at most seconds (0: without
// limit). 1 when ready, -1 with errno set on failure, ETIMEDOUT when the time ran out.
// A signal does not end the wait.
int wait_ready(int fd, bool for_write, long seconds);
// Opens the one listening socket for active-mode data connections on port (0: the system
// chooses, and the chosen port is stored back), of the address family given (AF_INET6 for
// an IPv6 control connection). BINDDONE, SOCKFAIL, BINDFAIL, DATAPORTFAIL or LISTENFAIL.
[[nodiscard]] retr_code bindport(unsigned short *port, int family = AF_INET);
// Waits up to the time limit for one data connection on the listening socket. With
// expected_peer (4 bytes, network order), a connection from any other address is closed
// and refused with ACCEPTFAIL, so a third party cannot slip in a data stream. With
// control_fd, the wait also ends (ACCEPTFAIL, errno 0) when that socket has something to
// read first: a server that cannot connect says so on its control connection instead of
// letting us wait out the whole time limit. A connection already waiting comes first.
[[nodiscard]] retr_code acceptport(int *sock, const unsigned char *expected_peer = nullptr, int control_fd = -1);
// The same with the peer of either family.
[[nodiscard]] retr_code acceptport(int *sock, const ip_address &expected_peer, int control_fd = -1);
// The local (peer false) or remote address of a connected socket: 1, or 0 when it has none
// of IPv4 or IPv6.
int socket_address(int fd, bool peer, ip_address *out);
// Closes sock (unless -1) and the listening socket.
void closeport(int sock);
// Local IPv4 address of a connected socket (4 bytes, network order, static), or nullptr.
unsigned char *conaddr(int fd);
// Bytes read, 0 at end of stream, -1 on error or time-out (errno ETIMEDOUT).
int iread(int fd, char *buf, int len);
// Negative on failure or time-out.
int iwrite(int fd, const char *buf, int len);
// The wait iread makes before each receive when a time-out is set: until fd has data or
// the time-out passes, started again with the full limit after a signal. 1 when ready; -1
// with errno ETIMEDOUT after the time-out, or with the wait's own error.
int wait_for_read(int fd);
