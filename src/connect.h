// Outgoing connections, the FTP data listening socket, and reads and writes with a time limit.
#pragma once

#include <unistd.h>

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

// CONNOK, HOSTFAIL, SOCKFAIL, CONNFAIL or CONNREFUSED. On failure after the socket was
// created, *sock holds it for the caller to close.
retr_code make_connection(int *sock, const char *hostname, unsigned short port);
// Opens the one listening socket for active-mode data connections on port (0: the system
// chooses, and the chosen port is stored back). BINDDONE, SOCKFAIL, BINDFAIL, DATAPORTFAIL
// or LISTENFAIL.
retr_code bindport(unsigned short *port);
// Waits up to the time limit for one data connection on the listening socket. With
// expected_peer (4 bytes, network order), a connection from any other address is closed
// and refused with ACCEPTFAIL, so a third party cannot slip in a data stream.
retr_code acceptport(int *sock, const unsigned char *expected_peer = nullptr);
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
