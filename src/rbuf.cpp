// Buffered reader on one socket, for header and reply lines read a byte at a time.
#include "rbuf.h"

#include <cstring>

void rbuf_initialize(rbuf *rbuf, int fd) {
  rbuf->fd = fd;
  rbuf->pos = rbuf->buffer;
  rbuf->left = 0;
}

int rbuf_initialized_p(const rbuf *rbuf) { return rbuf->fd != -1; }

// Only marks the reader unused; the descriptor is not closed here.
void rbuf_uninitialize(rbuf *rbuf) { rbuf->fd = -1; }

// Leaves pos and left alone, so the next rbuf_readchar returns the same byte.
int rbuf_peek(rbuf *rbuf, char *store) {
  if (!rbuf->left) {
    rbuf->pos = rbuf->buffer;
    int res = iread(rbuf->fd, rbuf->buffer, sizeof(rbuf->buffer));
    if (res <= 0) return res;
    rbuf->left = res;
  }
  *store = *rbuf->pos;
  return 1;
}

// Takes only bytes already buffered, without reading the socket: with 10 left and maxsize 4 it
// returns 4 and keeps 6. A null where skips them.
int rbuf_flush(rbuf *rbuf, char *where, int maxsize) {
  if (!rbuf->left || maxsize <= 0) return 0;
  int howmuch = rbuf->left < maxsize ? rbuf->left : maxsize;
  if (where) memcpy(where, rbuf->pos, howmuch);
  rbuf->left -= howmuch;
  rbuf->pos += howmuch;
  return howmuch;
}

void rbuf_discard(rbuf *rbuf) {
  rbuf->left = 0;
  rbuf->pos = rbuf->buffer;
}
