// The transfer loop: a body from its socket into the local file (spliced by the kernel
// where it can, through one buffer elsewhere), with the progress report that feeds the
// shared download state, the transfer timer and the rate text.
#pragma once

#include <cstdio>
#include <string>

#include "body-decode.h"
#include "vorn.h"

struct rbuf;

enum { PROGRESS_CHUNK = 0, PROGRESS_START = 1, PROGRESS_END = 2 };

// How a body transfer ended: at the end of the data, or with a failed (or timed-out) read
// of the socket, or with a failed write of the output; errno tells why.
enum transfer_status { TRANSFER_OK = 0, TRANSFER_READ_ERROR = -1, TRANSFER_WRITE_ERROR = -2 };

// The dot report of one transfer: where the dots of the current line stand.
struct dot_report {
  long line_bytes = 0;  // bytes one line of dots stands for (0: no dots)
  long offs = 0;        // bytes towards the next dot
  long ndot = 0;        // dots on the current line
  long nrow = 0;        // full lines so far
};

// One body transfer from a socket into an output, with everything it keeps while it runs.
// The caller fills the inputs; get_contents fills the outputs.
struct body_transfer {
  int fd = -1;              // the socket the body comes from
  FILE *fp = nullptr;       // the output
  rbuf *rb = nullptr;       // bytes it already holds for fd come first
  long restval = 0;         // the restart offset: bytes of the document the output has
  long expected = 0;        // the whole document's size, restart offset included; 0 unknown
  long skip = 0;            // leading bytes of the data that are counted, not written (the
                            // output has them already and cannot be cut back)
  long limit = -1;          // body bytes to read at most (a framed body on a connection that
                            // stays open); -1 reads until the server closes
  // Decoders the body goes through, or null; the caller owns them. unframe undoes the
  // transfer codings (chunked): the body ends where their stream ends. decode undoes the
  // content codings of what unframe gives, or of the body itself. Between the two stands
  // the body as the server encoded it, the unit of Content-Length and of ranges: that is
  // what len, skip and the progress count; the output gets what decode gives.
  body_decoder *unframe = nullptr;
  body_decoder *decode = nullptr;

  long len = 0;             // out: restval plus every byte counted
  long elapsed = 0;         // out: milliseconds the transfer took
  // out: with a limit, the body ended exactly at it (with unframe, where its stream ended)
  // and nothing more was waiting, so the connection holds no stray bytes of this answer.
  bool ended_clean = false;
  long decoded = 0;               // out: bytes decode gave (written to the output or skipped)
  // out: why a decoder refused the body, which then ends as a read error (errno EPROTO),
  // and what kind of fault it was; empty and FAULT_NONE otherwise.
  std::string decode_error;
  decode_fault fault = FAULT_NONE;
  long wire = 0;                  // body bytes read from the connection so far

  dot_report dots;          // the report's state
  long start_ms = 0;        // when the transfer began (monotonic milliseconds)
};

// Copies the body of t from t->fd into t->fp: up to t->limit bytes, else until the server
// closes the connection (or the end of the stream unframe undoes). t->len starts at restval
// and grows by every byte counted; expected feeds the progress report (published in the
// shared download state, with verbose only). Bytes t->rb already holds come first. A body
// without decoders goes into a regular file or a pipe spliced by the kernel in chunks of at
// most 1 MiB (each reported); elsewhere, and through decoders, it is read through one
// buffer. Every read, spliced or not, waits first for its turn under the run's rate limit
// (run_rate_limiter), which also sizes it. Every wait for the server is bounded by the timeout setting either way; a read
// error or time-out ends the transfer with the end report, a write error without it. After
// a spliced body a regular file's stream stands at the end of the file. While the log goes
// to a terminal the progress bar (progress-bar.h) is drawn there, and ended with the
// transfer whichever way it ends.
transfer_status get_contents(body_transfer *t);
// The dot report of t for res more bytes (PROGRESS_CHUNK), the start of the transfer with
// res bytes there already (PROGRESS_START), or its end; 1 when the caller should flush its
// output file.
int show_progress(body_transfer *t, long res, int flags);
// Whether connection fd holds nothing past what was read of it: rb (null, or another
// socket's, holds none of it) has no bytes of it left and, on a plain socket, nothing at all
// waits (socket_quiet_p). A TLS layer may hold a few bytes of its own; those show at the
// next read. A framed body that ends so leaves its connection fit for the next exchange.
bool connection_drained(int fd, const rbuf *rb);
// Replaces the clock and the sleep the rate limit paces reads with (monotonic nanoseconds);
// nulls restore the system's.
void set_pace_clock(long (*now_ns)(), void (*sleep_ns)(long));
// Transfer rate text in a static buffer overwritten by the next call.
const char *rate(long bytes, long msecs);
