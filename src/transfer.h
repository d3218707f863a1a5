// The transfer loop: a body from its socket into the local file, with the progress report
// that feeds the shared download state, the transfer timer and the rate text.
#pragma once

#include <cstdio>

#include "vorn.h"

struct rbuf;

enum { PROGRESS_CHUNK = 0, PROGRESS_START = 1, PROGRESS_END = 2 };

// How a body transfer ended: at the end of the data, or with a failed (or timed-out) read
// of the socket, or with a failed write of the output; errno tells why.
enum transfer_status { TRANSFER_OK = 0, TRANSFER_READ_ERROR = -1, TRANSFER_WRITE_ERROR = -2 };

// Copies a body from fd into fp. *len starts at restval and grows by every byte written.
transfer_status get_contents(int fd, FILE *fp, long *len, long restval, long expected,
                             rbuf *rbuf);
// The same, but the first skip bytes of the data are counted and not written: they are
// in an output that cannot be cut back already, and the server sent the whole body again.
transfer_status get_contents_skip(int fd, FILE *fp, long *len, long restval, long expected,
                                  rbuf *rbuf, long skip);
// 1 when the caller should flush its output file.
int show_progress(long res, long expected, int flags);
void reset_timer();
long elapsed_time();
// Transfer rate text in a static buffer overwritten by the next call.
const char *rate(long bytes, long msecs);
