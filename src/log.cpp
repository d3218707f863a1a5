// Log output: level filter, log stream, in-memory copy, status text for the desktop window.
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "init.h"
#include "base.h"
#include "share.h"

int save_log_p;
int defer_log_flush;

namespace {

// The copy stops growing once its capacity passes this (one byte short of 10 MiB): past
// that a terminal session has long since scrolled away what a redirection would rescue.
constexpr long saved_log_limit = 10485759;
// Free room made before a formatted message is copied in, so that ordinary messages never
// grow the copy twice; a longer message grows it to fit instead of being cut.
constexpr long saved_log_reserve = 32768;
// Only this much of a message is examined for the window's status line; a status line
// longer than a window title is useless anyway.
constexpr size_t info_scan_limit = 1023;

// The log: a file of its own, or the standard error stream (which is never closed); none
// means the standard error stream, taken on first use.
stdio_file logfp;
bool log_discard;       // all output dropped (a redirection file could not be opened)
bool on_terminal;       // the log is the standard error stream and that is a terminal
bool line_open;         // the last text written did not end its line
log_line_hook line_hook;
log_sink sink;          // shown text goes here instead of the stream

std::vector<char> saved_log;  // capacity saved_log_size, terminated text of saved_log_offset bytes
long saved_log_size;
long saved_log_offset;

std::vector<char> format_buffer;  // reused between messages so most are formatted once

// A signal handler may not touch stdio or the heap: it may have interrupted a log call
// halfway through a write or a growth of the saved copy. So the handler only leaves the
// message here and the next log call, back in ordinary context, does the moving.
std::atomic<const char *> pending_redirect{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free);

void act_on_pending_redirect() {
  if (const char *fmt = pending_redirect.exchange(nullptr)) redirect_output(fmt);
}

bool level_shown(log_level level) {
  switch (level) {
    case VERBOSE_ONLY:
      return opt.verbose != 0;
    case UNLESS_QUIET:
      return !opt.quiet;
    case TERSE_ONLY:
      return !opt.verbose && !opt.quiet;
    default:
      return true;
  }
}

// The stream to write to, or null when output is dropped.
FILE *log_stream() {
  if (log_discard) return nullptr;
  if (!logfp) logfp = stdio_file(stderr);
  return logfp.get();
}

void write_log(FILE *fp, const char *s, size_t len) {
  if (line_hook) line_hook(false);
  // Write errors are ignored: there is nowhere left to report them.
  if (len) {
    (void)!fwrite(s, 1, len, fp);
    line_open = s[len - 1] != '\n';
  }
  if (!defer_log_flush) fflush(fp);
}

void leave_terminal() {
  if (line_hook) line_hook(true);
  on_terminal = false;
}

// Grows the saved copy (doubling, from 32) until it holds at least need bytes.
void grow_saved_log(long need) {
  if (saved_log_size >= need) return;
  long size = saved_log_size < 32 ? 32 : saved_log_size;
  while (size < need) size *= 2;
  saved_log.resize(static_cast<size_t>(size));
  saved_log_size = size;
}

void save_text(const char *s, size_t len, long reserve) {
  if (!save_log_p || saved_log_size > saved_log_limit) return;
  long need = saved_log_offset + static_cast<long>(len) + 1;
  grow_saved_log(need > saved_log_offset + reserve ? need : saved_log_offset + reserve);
  memcpy(saved_log.data() + saved_log_offset, s, len);
  saved_log_offset += static_cast<long>(len);
  saved_log[static_cast<size_t>(saved_log_offset)] = '\0';
}

void drop_saved_log() {
  std::vector<char>().swap(saved_log);
  saved_log_size = 0;
  saved_log_offset = 0;
}

// Text that passed the level filter: to the sink, or to the log stream and the saved copy
// (reserve as save_text takes it).
void put_shown(const char *s, size_t len, long reserve) {
  if (sink) {
    sink(s, len);
    return;
  }
  FILE *fp = log_stream();
  if (!fp) return;
  write_log(fp, s, len);
  save_text(s, len, reserve);
}

// The first line of a message becomes the window's status text, unless the message is a
// single character followed by a line break (a progress-dot row ending, say).
void update_info(const char *msg, size_t len) {
  size_t scan = len < info_scan_limit ? len : info_scan_limit;
  const char *nl = static_cast<const char *>(memchr(msg, '\n', scan));
  if (!nl) return;
  if (scan >= 2 && msg[1] == '\n') return;
  download_state->the_info.set(msg, static_cast<size_t>(nl - msg));
}

// fmt with its one "%s" replaced by arg and "%%" by "%". Done by hand because fmt is
// built elsewhere and must not be able to ask for more arguments than there are.
std::string fill_in(const char *fmt, const char *arg) {
  std::string out;
  bool used = false;
  for (const char *p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out.push_back('%');
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !used) {
      out.append(arg);
      used = true;
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

}  // namespace

void log_init(const char *file, int appendp) {
  logfp.close();
  log_discard = false;
  on_terminal = false;
  line_open = false;
  if (file) {
    logfp = stdio_file(fopen(file, appendp ? "a" : "w"));
    if (!logfp) {
      perror(file);
      exit(1);
    }
  } else {
    logfp = stdio_file(stderr);
    if (isatty(fileno(stderr))) {
      save_log_p = 1;
      on_terminal = true;
    }
  }
}

void logputs(log_level level, const char *s) {
  act_on_pending_redirect();
  if (!level_shown(level)) return;
  put_shown(s, strlen(s), 0);
}

void logvprintf(log_level level, const char *fmt, va_list args) {
  act_on_pending_redirect();
  if (format_buffer.size() < 1024) format_buffer.resize(1024);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(format_buffer.data(), format_buffer.size(), fmt, copy);
  va_end(copy);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  if (len >= format_buffer.size()) {
    format_buffer.resize(len + 1);
    vsnprintf(format_buffer.data(), format_buffer.size(), fmt, args);
  }
  const char *msg = format_buffer.data();

  update_info(msg, len);
  if (!level_shown(level)) return;
  put_shown(msg, len, saved_log_reserve);
}

void logprintf(log_level level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logvprintf(level, fmt, args);
  va_end(args);
}

void debug_logprintf(const char *fmt, ...) {
  if (!opt.debug) return;
  va_list args;
  va_start(args, fmt);
  logvprintf(ALWAYS_SHOWN, fmt, args);
  va_end(args);
}

void logflush() {
  act_on_pending_redirect();
  if (FILE *fp = log_stream()) fflush(fp);
}

void redirect_output(const char *fmt) {
  if (!save_log_p) return;
  leave_terminal();
  std::string name = unique_name("vorn-log");
  stdio_file fp(fopen(name.c_str(), "w"));
  int open_errno = errno;  // the close below may change errno before it is reported
  logfp.close();
  if (fp) {
    logfp = std::move(fp);
    log_discard = false;
  } else {
    printf("%s: %s: %s\n", exec_name.c_str(), name.c_str(), strerror(open_errno));
    log_discard = true;
  }
  fputs(fill_in(fmt, name.c_str()).c_str(), stdout);
  fflush(stdout);
  save_log_p = 0;
  if (saved_log_offset > 0) {
    if (FILE *out = log_stream())
      write_log(out, saved_log.data(), static_cast<size_t>(saved_log_offset));
  }
  drop_saved_log();
}

void request_redirect_output(const char *fmt) { pending_redirect.store(fmt); }

void log_close() {
  leave_terminal();
  line_open = false;
  pending_redirect.store(nullptr);
  logfp.close();
  log_discard = false;
  save_log_p = 0;
  drop_saved_log();
  std::vector<char>().swap(format_buffer);
}

log_sink set_log_sink(log_sink s) {
  log_sink old = sink;
  sink = s;
  return old;
}

void log_write_shown(const char *text, size_t len) {
  act_on_pending_redirect();
  if (sink) {
    sink(text, len);
    return;
  }
  // Each line of it may be the window's status line, as it was in the worker.
  for (size_t i = 0; i < len;) {
    const char *nl = static_cast<const char *>(memchr(text + i, '\n', len - i));
    size_t end = nl ? static_cast<size_t>(nl - text) + 1 : len;
    update_info(text + i, end - i);
    i = end;
  }
  put_shown(text, len, 0);
}

void log_become_worker(log_sink s) {
  sink = s;
  on_terminal = false;
  line_hook = nullptr;
  save_log_p = 0;
  drop_saved_log();
  pending_redirect.store(nullptr);
}

FILE *log_terminal() { return on_terminal && !log_discard ? logfp.get() : nullptr; }

bool log_line_open() { return line_open; }

void set_log_line_hook(log_line_hook hook) { line_hook = hook; }

namespace {

// A C0 control or DEL; a C1 control is the second byte of a UTF-8 pair starting with C2.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool starts_c1(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

void append_escape(std::string &out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (is_control(c)) {
      append_escape(out, c);
    } else if (starts_c1(s, i)) {
      append_escape(out, c);
      append_escape(out, static_cast<unsigned char>(s[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
