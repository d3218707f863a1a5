// The transfer loop: a body from its socket into the local file, with the progress report
// that feeds the shared download state, the transfer timer and the rate text.
#include "transfer.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "connect.h"
#include "init.h"
#include "log.h"
#include "rbuf.h"
#include "share.h"

namespace {

// Every body passes through this one buffer. Its size sets the number of waits, reads and
// writes per byte: for 1 GiB from nginx on loopback into a file, 8 KiB took 1.5 times
// curl's wall and CPU time, 64 KiB 0.7 times, 256 KiB half; 1 MiB saved a little more CPU
// but not wall time, for another megabyte of memory.
constexpr int TRANSFER_BUFFER_SIZE = 256 * 1024;
char transfer_buffer[TRANSFER_BUFFER_SIZE];

// Report counters of the current transfer.
long line_bytes, offs, ndot, nrow;

// When reset_timer was last called.
long internal_secs, internal_msecs;

// Writes one piece of the body, leaving out the first *skip bytes of the document (they
// are in the output already). 0, or -2 on a short write.
int write_piece(FILE *fp, const char *buf, long n, long *skip) {
  if (*skip >= n) {
    *skip -= n;
    return 0;
  }
  buf += *skip;
  n -= *skip;
  *skip = 0;
  return fwrite(buf, 1, static_cast<size_t>(n), fp) == static_cast<size_t>(n) ? 0 : -2;
}

// The disk-backed or pipe output in progress is flushed only when a new dot group starts.
void account(FILE *fp, long n, long expected, long *len) {
  if (opt.verbose && show_progress(n, expected, PROGRESS_CHUNK)) fflush(fp);
  *len += n;
}

}  // namespace

int get_contents(int fd, FILE *fp, long *len, long restval, long expected, rbuf *rbuf) {
  return get_contents_skip(fd, fp, len, restval, expected, rbuf, 0);
}

int get_contents_skip(int fd, FILE *fp, long *len, long restval, long expected, rbuf *rbuf,
                      long skip) {
  *len = restval;
  if (opt.verbose) show_progress(restval, expected, PROGRESS_START);
  if (rbuf && rbuf->fd == fd) {
    int n;
    while ((n = rbuf_flush(rbuf, transfer_buffer, TRANSFER_BUFFER_SIZE)) != 0) {
      if (write_piece(fp, transfer_buffer, n, &skip) < 0) return -2;
      account(fp, n, expected, len);
    }
  }
  int res;
  while ((res = iread(fd, transfer_buffer, TRANSFER_BUFFER_SIZE)) > 0) {
    if (write_piece(fp, transfer_buffer, res, &skip) < 0) return -2;
    account(fp, res, expected, len);
  }
  if (res < -1) res = -1;
  if (opt.verbose) {
    int e = errno;
    show_progress(0, expected, PROGRESS_END);
    errno = e;
  }
  return res;
}

int show_progress(long res, long expected, int flags) {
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
    s.the_time.store(elapsed_time() / 1000, relaxed);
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

void reset_timer() {
  timeval t;
  gettimeofday(&t, nullptr);
  internal_secs = t.tv_sec;
  internal_msecs = t.tv_usec / 1000;
}

long elapsed_time() {
  timeval t;
  gettimeofday(&t, nullptr);
  return (t.tv_sec - internal_secs) * 1000 + (t.tv_usec / 1000 - internal_msecs);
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
