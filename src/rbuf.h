// Buffered reader on one socket, for header and reply lines read a byte at a time.
#pragma once

#include "connect.h"

struct rbuf {
  int fd = -1;
  char buffer[4096];
  char *pos = buffer;
  int left = 0;
  int last_read = 0;
};

void rbuf_initialize(rbuf *rbuf, int fd);
int rbuf_initialized_p(const rbuf *rbuf);
void rbuf_uninitialize(rbuf *rbuf);
int rbuf_peek(rbuf *rbuf, char *store);
int rbuf_flush(rbuf *rbuf, char *where, int maxsize);
void rbuf_discard(rbuf *rbuf);

// 1 with one byte consumed; else the socket read's result (0 end of stream, -1 error).
inline int rbuf_readchar(rbuf *rbuf, char *store) {
  if (rbuf->left) {
    --rbuf->left;
    *store = *rbuf->pos++;
    return 1;
  }
  rbuf->pos = rbuf->buffer;
  rbuf->last_read = iread(rbuf->fd, rbuf->buffer, sizeof(rbuf->buffer));
  if (rbuf->last_read <= 0) return rbuf->last_read;
  rbuf->left = rbuf->last_read - 1;
  *store = *rbuf->pos++;
  return 1;
}
