// The transfer loop: a body from its socket into the local file (spliced by the kernel
// where it can, through one buffer elsewhere), with the progress report that feeds the
// shared download state, the transfer timer and the rate text.
#include "transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "connect.h"
#include "init.h"
#include "jobs.h"
#include "log.h"
#include "progress-bar.h"
#include "rate-limit.h"
#include "rbuf.h"
#include "share.h"

namespace {

// Every body read through user space passes through this one buffer. Its size sets the
// number of waits, reads and writes per byte: for 1 GiB from nginx on loopback into a file,
// 8 KiB took 1.5 times curl's wall and CPU time, 64 KiB 0.7 times, 256 KiB half; 1 MiB
// saved a little more CPU but not wall time, for another megabyte of memory.
constexpr int TRANSFER_BUFFER_SIZE = 256 * 1024;
char transfer_buffer[TRANSFER_BUFFER_SIZE];

// The most one splice moves, and the size asked for its pipe. The progress report and the
// read time-out see the transfer after every chunk, so a slow link still reports as often
// as its data arrives.
constexpr size_t SPLICE_CHUNK = 1 << 20;

long monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Body bytes t may still read: its limit less what it read, or LONG_MAX without one.
long room(const body_transfer *t) {
  if (t->limit < 0) return LONG_MAX;
  long got = t->wire;
  return got >= t->limit ? 0 : t->limit - got;
}

// Sleeps ns nanoseconds, in slices that let a bar on the terminal go on moving.
void pause_ns(long ns) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  long end_ns = until.tv_nsec + ns;
  until.tv_sec += end_ns / 1000000000L;
  until.tv_nsec = end_ns % 1000000000L;
  constexpr long slice_ns = bar_interval_ms * 1000000L;
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left = (until.tv_sec - now.tv_sec) * 1000000000L + (until.tv_nsec - now.tv_nsec);
    if (left <= 0) return;
    timespec step = until;
    if (left > slice_ns) {
      long next = now.tv_nsec + slice_ns;
      step.tv_sec = now.tv_sec + next / 1000000000L;
      step.tv_nsec = next % 1000000000L;
    }
    // An interrupted sleep goes on to the same end.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &step, nullptr);
    if (left > slice_ns) bar_tick();
  }
}

long (*pace_now_ns)() = rate_limiter::monotonic_ns;
void (*pace_sleep_ns)(long) = pause_ns;

// The run's rate limit on one read of at most want bytes: waits for the read's turn and
// gives how much it may bring. The read gives back what it did not bring (unpaced).
long paced(long want) {
  rate_limiter *lim = run_rate_limiter();
  if (!lim || lim->rate() <= 0 || want <= 0) return want;
  const long n = lim->chunk(want);
  const long wait = lim->reserve(n, pace_now_ns());
  if (wait > 0) {
    int e = errno;
    pace_sleep_ns(wait);
    errno = e;
  }
  return n;
}

void unpaced(long unused) {
  rate_limiter *lim = run_rate_limiter();
  if (lim && unused > 0) lim->refund(unused);
}

// Writes one piece of the body, leaving out the first *skip bytes of the document (they
// are in the output already).
transfer_status write_piece(FILE *fp, const char *buf, long n, long *skip) {
  if (*skip >= n) {
    *skip -= n;
    return TRANSFER_OK;
  }
  buf += *skip;
  n -= *skip;
  *skip = 0;
  return fwrite(buf, 1, static_cast<size_t>(n), fp) == static_cast<size_t>(n)
             ? TRANSFER_OK
             : TRANSFER_WRITE_ERROR;
}

// The disk-backed or pipe output in progress is flushed only when a new dot group starts.
// Without decoders the bytes counted are the bytes read.
void account(body_transfer *t, long n) {
  if (!t->unframe && !t->decode) t->wire += n;
  if (opt.verbose && show_progress(t, n, PROGRESS_CHUNK)) fflush(t->fp);
  t->len += n;
  bar_advance(t->len);
  jobs_note_bytes(n);
}

// Waits for the socket as iread does (data or urgent data, at most the time-out without
// any, ETIMEDOUT after it), but a quarter of a second at a time, so that the bar keeps
// telling the truth while the server sends nothing. 1 when there is something to read, -1
// with errno set.
int wait_drawing(int fd) {
  using clock = std::chrono::steady_clock;
  // A time-out too long to count in milliseconds is no limit at all.
  const long limit = opt.timeout > 0 && opt.timeout < LONG_MAX / 1000 ? opt.timeout * 1000 : -1;
  const clock::time_point start = clock::now();
  for (;;) {
    long slice = bar_interval_ms;
    if (limit >= 0) {
      const long waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
      if (waited >= limit) {
        errno = ETIMEDOUT;
        return -1;
      }
      slice = std::min(slice, limit - waited);
    }
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN | POLLPRI;
    int res = poll(&p, 1, static_cast<int>(slice));
    if (res > 0) return 1;
    if (res < 0 && errno != EINTR) return -1;
    bar_tick();
  }
}

// One read of the body into the buffer, as iread gives it, of at most max bytes, in its
// turn under the rate limit.
int read_chunk(int fd, long max = TRANSFER_BUFFER_SIZE) {
  const int want = static_cast<int>(paced(std::min<long>(max, TRANSFER_BUFFER_SIZE)));
  // A layer (TLS) may hold bytes that the socket no longer shows: it does its own waiting,
  // and the bar then moves only when bytes come.
  const bool plain = plain_socket_p(fd);
  int res;
  for (;;) {
    if (plain && bar_active() && wait_drawing(fd) < 0) {
      res = -1;
      break;
    }
    res = iread(fd, transfer_buffer, want);
    // Without a time-out iread takes the socket as blocking, but the splice that gave way
    // to this loop may have left it non-blocking for the bar.
    if (plain && res < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_drawing(fd) < 0) break;
      continue;
    }
    break;
  }
  unpaced(want - std::max(res, 0));
  return res;
}

// The rest of the body through the buffer.
transfer_status buffered_body(body_transfer *t) {
  long skip = 0;
  int res = 1;
  for (long max; (max = room(t)) > 0 && (res = read_chunk(t->fd, max)) > 0;) {
    if (write_piece(t->fp, transfer_buffer, res, &skip) != TRANSFER_OK) return TRANSFER_WRITE_ERROR;
    account(t, res);
  }
  return res < 0 ? TRANSFER_READ_ERROR : TRANSFER_OK;
}

// Sets or clears one status flag of a descriptor for as long as it lives, and puts it
// back (errno left as it was) when it goes.
class flag_change {
 public:
  flag_change(int fd, int flag, bool on) : fd_(fd) {
    old_ = fcntl(fd, F_GETFL);
    if (old_ < 0) return;
    int now = on ? (old_ | flag) : (old_ & ~flag);
    if (now != old_) changed_ = fcntl(fd, F_SETFL, now) == 0;
  }
  flag_change(const flag_change &) = delete;
  flag_change &operator=(const flag_change &) = delete;
  ~flag_change() {
    if (!changed_) return;
    int e = errno;
    fcntl(fd_, F_SETFL, old_);
    errno = e;
  }
  bool ok() const { return old_ >= 0; }

 private:
  int fd_, old_;
  bool changed_ = false;
};

// The pipe between the socket and the output.
struct splice_pipe {
  int r = -1, w = -1;
  splice_pipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    r = p[0];
    w = p[1];
    // A larger pipe moves more per call; the default size still works when it is refused.
    fcntl(w, F_SETPIPE_SZ, static_cast<int>(SPLICE_CHUNK));
  }
  splice_pipe(const splice_pipe &) = delete;
  splice_pipe &operator=(const splice_pipe &) = delete;
  ~splice_pipe() {
    int e = errno;
    if (r >= 0) close(r);
    if (w >= 0) close(w);
    errno = e;
  }
};

// The bytes a first splice put into the pipe, when the output took none of them: they go
// out through the buffer, and the buffered loop does the rest.
transfer_status drain_pipe(const splice_pipe &p, long n, body_transfer *t) {
  long skip = 0;
  while (n > 0) {
    ssize_t got = read(p.r, transfer_buffer, static_cast<size_t>(std::min<long>(n, TRANSFER_BUFFER_SIZE)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return TRANSFER_WRITE_ERROR;
    if (write_piece(t->fp, transfer_buffer, got, &skip) != TRANSFER_OK) return TRANSFER_WRITE_ERROR;
    account(t, got);
    n -= got;
  }
  return TRANSFER_OK;
}

// The rest of the body moved by the kernel, socket -> pipe -> output, never through user
// space. Taken when the output is a regular file or a pipe and the kernel accepts splice
// for both ends; false when it does not and nothing was moved (the caller reads through
// the buffer instead), else true with *status set.
bool splice_body(body_transfer *t, transfer_status *status) {
  const int fd = t->fd;
  FILE *fp = t->fp;
  int out = fileno(fp);
  struct stat st;
  if (out < 0 || fstat(out, &st) != 0) return false;
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !S_ISFIFO(st.st_mode)) return false;
  // splice refuses an output opened for appending. The body goes to the end of the file
  // anyway, so the flag is lifted while it is spliced; a stream of the process may share
  // its file with others, so that one goes through the buffer instead.
  const int out_flags = fcntl(out, F_GETFL);
  if (out_flags < 0) return false;
  const bool appending = (out_flags & O_APPEND) != 0;
  if (appending && (fp == stdout || fp == stderr)) return false;
  splice_pipe p;
  if (p.r < 0) return false;
  // What stdio holds (the drained read buffer, saved headers) goes first.
  if (fflush(fp) != 0) {
    *status = TRANSFER_WRITE_ERROR;
    return true;
  }
  flag_change no_append(out, O_APPEND, false);
  if (appending && (!no_append.ok() || lseek(out, 0, SEEK_END) < 0)) return false;
  // With a time-out the socket is not to block in the splice: it is waited for as iread
  // waits, so that the limit bounds every wait for the server; with the bar it is waited
  // for in slices, so that the bar moves on while the server is silent.
  const bool drawing = bar_active();
  flag_change nonblocking(fd, O_NONBLOCK, opt.timeout > 0 || drawing);
  if (!nonblocking.ok()) return false;

  *status = TRANSFER_OK;
  for (bool first = true;; first = false) {
    // Never past the end of a framed body: what follows it is the next answer's.
    const long max = room(t);
    if (max == 0) break;
    // The rate limit sizes each splice and says when it may start.
    const long want = paced(std::min<long>(max, SPLICE_CHUNK));
    ssize_t n;
    for (;;) {
      n = splice(fd, nullptr, p.w, nullptr, static_cast<size_t>(want), SPLICE_F_MOVE | SPLICE_F_MORE);
      if (n >= 0 || errno == EINTR) {
        if (n >= 0) break;
        continue;
      }
      if (errno != EAGAIN || !(opt.timeout > 0 || drawing)) break;
      if ((drawing ? wait_drawing(fd) : wait_for_read(fd)) <= 0) break;
    }
    unpaced(want - std::max<long>(n, 0));
    if (n < 0) {
      if (first && (errno == EINVAL || errno == ENOSYS)) return false;  // this socket cannot be spliced from
      *status = TRANSFER_READ_ERROR;
      break;
    }
    if (n == 0) break;
    for (ssize_t left = n; left > 0;) {
      ssize_t w = splice(p.r, nullptr, out, nullptr, static_cast<size_t>(left),
                         SPLICE_F_MOVE | SPLICE_F_MORE);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && first && left == n && errno == EINVAL) {
        // This output cannot be spliced into.
        *status = drain_pipe(p, n, t);
        if (*status == TRANSFER_OK) *status = buffered_body(t);
        return true;
      }
      if (w <= 0) {
        if (w == 0) errno = EIO;
        *status = TRANSFER_WRITE_ERROR;
        return true;
      }
      left -= w;
    }
    account(t, n);
  }
  // stdio's idea of the file position is behind what the kernel wrote.
  if (regular) {
    int e = errno;
    fseeko(fp, 0, SEEK_END);
    errno = e;
  }
  return true;
}

// The next piece of the body that t's read buffer holds, in the transfer buffer and in its
// turn under the rate limit: they came over the connection with the head. 0 when it holds
// no more (or holds another connection's bytes).
int from_read_buffer(body_transfer *t) {
  if (!t->rb || t->rb->fd != t->fd || t->rb->left == 0 || room(t) == 0) return 0;
  const long want = paced(std::min<long>(room(t), TRANSFER_BUFFER_SIZE));
  const int n = rbuf_flush(t->rb, transfer_buffer, static_cast<int>(want));
  unpaced(want - n);
  return n;
}

// The bytes of a body without decoders: those the read buffer holds, those to skip, then
// the rest, spliced where the kernel can.
transfer_status plain_body(body_transfer *t) {
  long skip = t->skip;
  for (int n; (n = from_read_buffer(t)) != 0;) {
    if (write_piece(t->fp, transfer_buffer, n, &skip) != TRANSFER_OK) return TRANSFER_WRITE_ERROR;
    account(t, n);
  }
  // Bytes to skip are read through the buffer; what follows them may be spliced.
  int res = 1;
  while (skip > 0 && room(t) > 0 && (res = read_chunk(t->fd, room(t))) > 0) {
    if (write_piece(t->fp, transfer_buffer, res, &skip) != TRANSFER_OK) return TRANSFER_WRITE_ERROR;
    account(t, res);
  }
  transfer_status status = res < 0 ? TRANSFER_READ_ERROR : TRANSFER_OK;
  // A TLS connection's bytes on the wire are not the body: it is read through its layer.
  if (res > 0 && room(t) > 0 && (!plain_socket_p(t->fd) || !splice_body(t, &status)))
    status = buffered_body(t);
  return status;
}

// Decoded bytes into the output, less the first skip of them (the output has those).
class output_sink : public body_sink {
 public:
  output_sink(body_transfer *t, long skip) : t_(t), skip_(skip) {}
  bool write(const char *data, size_t n) override {
    if (write_piece(t_->fp, data, static_cast<long>(n), &skip_) != TRANSFER_OK) return false;
    t_->decoded += static_cast<long>(n);
    return true;
  }

 private:
  body_transfer *t_;
  long skip_;
};

// The body as the server encoded it, between the two decoders: counted, then decoded into
// the output (or written there, without a content coding). What follows the end of a
// content coding's stream is dropped.
class encoded_sink : public body_sink {
 public:
  encoded_sink(body_transfer *t, output_sink &out) : t_(t), out_(out) {}
  bool write(const char *data, size_t n) override {
    account(t_, static_cast<long>(n));
    if (!t_->decode) return out_.write(data, n);
    if (content_done) return true;
    size_t took;
    decode_status s = t_->decode->feed(data, n, &took, out_);
    if (s == DECODE_DONE) content_done = true;
    if (s == DECODE_ERROR) content_failed = true;
    return s == DECODE_MORE || s == DECODE_DONE;
  }
  bool content_done = false, content_failed = false;

 private:
  body_transfer *t_;
  output_sink &out_;
};

// One body through its decoders.
class decoding {
 public:
  explicit decoding(body_transfer *t) : t_(t), out_(t, t->skip), encoded_(t, out_) {}

  // Raw body bytes in; false once the body is complete or has failed.
  bool feed(const char *p, size_t n) {
    t_->wire += static_cast<long>(n);
    size_t took = n;
    decode_status s;
    if (t_->unframe)
      s = t_->unframe->feed(p, n, &took, encoded_);
    else
      s = encoded_.write(p, n) ? DECODE_MORE : DECODE_SINK_ERROR;
    if (s == DECODE_DONE) {
      complete_ = true;
      leftover = static_cast<long>(n - took);
      return false;
    }
    if (s != DECODE_MORE) return failed(s, t_->unframe);
    // Without a framing of its own the body is complete when the content stream is.
    if (!t_->unframe && encoded_.content_done) complete_ = true;
    return !complete_;
  }

  // The input is over (the connection closed, the length reached, the framing ended):
  // every decoder must have come to the end of its stream.
  void finish() {
    if (t_->unframe) {
      decode_status s = t_->unframe->finish(encoded_);
      if (s != DECODE_DONE) {
        failed(s, t_->unframe);
        return;
      }
    }
    if (t_->decode && !encoded_.content_done) {
      decode_status s = t_->decode->finish(out_);
      if (s == DECODE_ERROR) {
        encoded_.content_failed = true;
        failed(DECODE_SINK_ERROR, nullptr);
      } else if (s == DECODE_SINK_ERROR) {
        failed(s, nullptr);
      }
    }
  }

  bool going() const { return status == TRANSFER_OK && !complete_; }

  transfer_status status = TRANSFER_OK;
  long leftover = 0;  // bytes of the last piece past the end of the framing

 private:
  // A decoder refused the input (s DECODE_ERROR from d), or a later stage stopped it
  // (DECODE_SINK_ERROR): the content decoder, or the output.
  bool failed(decode_status s, body_decoder *d) {
    if (s == DECODE_SINK_ERROR && !encoded_.content_failed) {
      status = TRANSFER_WRITE_ERROR;  // errno as the write left it
      return false;
    }
    if (s == DECODE_SINK_ERROR) d = t_->decode;
    t_->decode_error = d->reason();
    t_->fault = d->fault();
    status = TRANSFER_READ_ERROR;
    errno = EPROTO;
    return false;
  }

  body_transfer *t_;
  output_sink out_;
  encoded_sink encoded_;
  bool complete_ = false;
};

// The bytes of a body through its decoders: those the read buffer holds, then the socket
// through the buffer, until the framing ends, the limit is reached or the server closes.
// *leftover: bytes read past the end of the framing.
transfer_status decoded_body(body_transfer *t, long *leftover) {
  decoding d(t);
  for (int n; d.going() && (n = from_read_buffer(t)) != 0;) d.feed(transfer_buffer, static_cast<size_t>(n));
  int res = 1;
  while (d.going() && room(t) > 0 && (res = read_chunk(t->fd, room(t))) > 0)
    d.feed(transfer_buffer, static_cast<size_t>(res));
  if (d.going() && res < 0) return TRANSFER_READ_ERROR;
  if (d.status == TRANSFER_OK) d.finish();
  *leftover = d.leftover;
  return d.status;
}

}  // namespace

transfer_status get_contents(body_transfer *t) {
  t->len = t->restval;
  t->wire = 0;
  t->decoded = 0;
  t->decode_error.clear();
  t->fault = FAULT_NONE;
  t->ended_clean = false;
  t->start_ms = monotonic_ms();
  const auto done = [t](transfer_status status) {
    t->elapsed = monotonic_ms() - t->start_ms;
    return status;
  };
  if (opt.verbose) show_progress(t, t->restval, PROGRESS_START);
  // Whichever way the transfer ends, its bar's line ends with it.
  struct bar_session {
    bar_session(FILE *term, long had, long total) { bar_begin(term, had, total); }
    ~bar_session() {
      int e = errno;
      bar_end(false);
      errno = e;
    }
  } bar(bar_terminal(t->fp), t->restval, t->expected);
  long leftover = 0;
  const bool decoders = t->unframe || t->decode;
  transfer_status status = decoders ? decoded_body(t, &leftover) : plain_body(t);
  if (status == TRANSFER_WRITE_ERROR) return done(status);
  // The framing ends the body (nothing read past it), or else the limit does.
  const bool at_end = t->unframe ? leftover == 0 : t->limit >= 0 && room(t) == 0;
  if (status == TRANSFER_OK && at_end) t->ended_clean = connection_drained(t->fd, t->rb);
  if (opt.verbose) {
    int e = errno;
    bar_end(status == TRANSFER_OK);
    show_progress(t, 0, PROGRESS_END);
    errno = e;
  }
  return done(status);
}

int show_progress(body_transfer *t, long res, int flags) {
  const long expected = t->expected;
  dot_report &d = t->dots;
  long &line_bytes = d.line_bytes, &offs = d.offs, &ndot = d.ndot, &nrow = d.nrow;
  shared_download_state &s = *download_state;
  constexpr auto relaxed = std::memory_order_relaxed;
  s.file_length.store(expected, relaxed);

  // A dot style of zero sizes would divide by zero or never leave the counting loop; such
  // a style counts no dots at all.
  const bool dots = opt.dotbytes > 0 && opt.dotsinline > 0;
  const auto group_start = [](long dot) { return opt.dotspacing > 0 && dot % opt.dotspacing == 0; };

  if (flags == PROGRESS_END) {
    if (expected && dots) {
      std::string pad;
      for (long i = ndot; i < opt.dotsinline; ++i) {
        if (group_start(i)) pad += ' ';
        pad += ' ';
      }
      logputs(VERBOSE_ONLY, pad.c_str());
    }
    logputs(VERBOSE_ONLY, "\n\n");
    return 0;
  }

  defer_log_flush = 1;
  int result = 0;
  if (flags == PROGRESS_START) {
    offs = nrow = ndot = 0;
    line_bytes = dots ? opt.dotsinline * opt.dotbytes : 0;
    if (res && line_bytes && res >= line_bytes) {
      nrow = res / line_bytes;
      res %= line_bytes;
      long skipped = nrow * line_bytes / 1024;
      logprintf(VERBOSE_ONLY, "\n          [ skipping %ldK ]", skipped);
      ndot = 0;
      char info[64];
      snprintf(info, sizeof info, " [ skipping %ldK ]", skipped);
      s.the_info.set(info);
      s.current_value.store(nrow * line_bytes, relaxed);
    }
  }
  offs += res;
  if (!s.download_over.load(relaxed)) {
    s.current_value.fetch_add(res, relaxed);
    s.the_time.store((monotonic_ms() - t->start_ms) / 1000, relaxed);
  }
  if (dots) {
    while (offs >= opt.dotbytes) {
      if (group_start(ndot)) result = 1;
      if (++ndot == opt.dotsinline) {
        ndot = 0;
        ++nrow;
      }
      offs -= opt.dotbytes;
    }
  }
  defer_log_flush = 0;
  if (result) logflush();
  return result;
}

void set_pace_clock(long (*now_ns)(), void (*sleep_ns)(long)) {
  pace_now_ns = now_ns ? now_ns : rate_limiter::monotonic_ns;
  pace_sleep_ns = sleep_ns ? sleep_ns : pause_ns;
}

bool connection_drained(int fd, const rbuf *rb) {
  if (rb && rb->fd == fd && rb->left > 0) return false;
  return !plain_socket_p(fd) || socket_quiet_p(fd);
}

const char *rate(long bytes, long msecs) {
  // The widest text comes from the largest byte count over one millisecond: about 8.8e15
  // MB/s, 24 characters; 48 bytes hold it and snprintf bounds anything else.
  static char res[48];
  if (msecs == 0) msecs = 1;
  double r = 1000.0 * static_cast<double>(bytes) / static_cast<double>(msecs);
  if (r < 1024.0)
    snprintf(res, sizeof res, "%.2f B/s", r);
  else if (r < 1024.0 * 1024.0)
    snprintf(res, sizeof res, "%.2f KB/s", r / 1024.0);
  else
    snprintf(res, sizeof res, "%.2f MB/s", r / (1024.0 * 1024.0));
  return res;
}
