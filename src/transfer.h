// The transfer loop: a body from its socket into the local file (spliced by the kernel
// where it can, through one buffer elsewhere), with the progress report that feeds the
// shared download state, the transfer timer and the rate text.
#pragma once

#include <cstdio>

#include "vorn.h"

struct rbuf;

enum { PROGRESS_CHUNK = 0, PROGRESS_START = 1, PROGRESS_END = 2 };

// How a body transfer ended: at the end of the data, or with a failed (or timed-out) read
// of the socket, or with a failed write of the output; errno tells why.
enum transfer_status { TRANSFER_OK = 0, TRANSFER_READ_ERROR = -1, TRANSFER_WRITE_ERROR = -2 };

// Copies a body from fd into fp until the server closes the connection. *len starts at
// restval (the restart offset) and grows by every byte written; expected is the whole
// document's size, restart offset included, or 0 when unknown, for the progress report
// (published in the shared download state, with verbose only). Bytes rbuf already holds
// for fd come first. Into a regular file or a pipe the rest is spliced by the kernel in
// chunks of at most 1 MiB (each reported); elsewhere it is read through one buffer. Every
// wait for the server is bounded by the timeout setting either way; a read error or
// time-out ends the transfer with the end report, a write error without it. After a
// spliced body a regular file's stream stands at the end of the file. While the log goes
// to a terminal the progress bar (progress-bar.h) is drawn there, and ended with the
// transfer whichever way it ends.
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
