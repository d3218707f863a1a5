// The progress bar on the log's terminal while a body is transferred: its layout, the moving
// window that gives the current speed, and the one line it keeps on the terminal.
#include "progress-bar.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <ctime>

#include "init.h"
#include "log.h"

namespace {

std::string printf_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char *fmt, ...) {
  char buf[64];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Every field has a fixed width, so that the line keeps still while its figures change.
constexpr size_t size_width = 8;    // "1023 KiB"
constexpr size_t speed_width = 10;  // "1023 KiB/s"
constexpr size_t time_width = 12;   // "999d23h left"
// A bar narrower than this tells too little to be worth its room.
constexpr size_t min_bar_cells = 10;
constexpr size_t marker_cells = 3;

std::string pad_left(std::string s, size_t w) {
  if (s.size() < w) s.insert(0, w - s.size(), ' ');
  return s;
}

std::string pad_right(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// 100 only when the whole file is there.
long percent_of(long now, long total) {
  if (now >= total) return 100;
  if (now <= 0) return 0;
  long p = static_cast<long>(static_cast<double>(now) * 100.0 / static_cast<double>(total));
  return std::min(p, 99L);
}

std::string speed_text(const bar_figures &f) {
  return f.speed < 0 ? "--" : human_size(f.speed) + "/s";
}

std::string time_text(const bar_figures &f) {
  if (f.final) return human_duration(f.elapsed_ms / 1000) + " total";
  if (f.total <= 0) return human_duration(f.elapsed_ms / 1000) + " so far";
  if (f.now >= f.total) return "0s left";
  if (f.speed < 0) return "";
  if (f.speed == 0) return "stalled";
  // A billion seconds is far past what the text can show.
  double left = std::min(static_cast<double>(f.total - f.now) / f.speed, 1e9);
  return human_duration(static_cast<long>(left + 0.999)) + " left";
}

std::string bar_cells(const bar_figures &f, size_t cells) {
  if (f.total > 0) {
    auto upto = [&](long bytes) -> size_t {
      if (bytes <= 0) return 0;
      if (bytes >= f.total) return cells;
      return static_cast<size_t>(static_cast<double>(bytes) / static_cast<double>(f.total) *
                                 static_cast<double>(cells));
    };
    const size_t had = upto(f.had), now = std::max(had, upto(f.now));
    return std::string(had, '+') + std::string(now - had, '#') + std::string(cells - now, '.');
  }
  if (f.final && f.complete) return std::string(cells, '#');
  const long span = static_cast<long>(cells - marker_cells);
  const long step = (f.marker < 0 ? 0 : f.marker) % (2 * span);
  std::string s(cells, '.');
  s.replace(static_cast<size_t>(step <= span ? step : 2 * span - step), marker_cells, marker_cells,
            '#');
  return s;
}

}  // namespace

std::string format_bar(const bar_figures &f, int width) {
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  const bool known = f.total > 0;
  const std::string pct = known ? printf_string("%3ld%%", percent_of(f.now, f.total)) : "";
  const std::string size = pad_left(human_size(static_cast<double>(std::max(f.now, 0L))), size_width);
  const std::string speed = pad_left(speed_text(f), speed_width);
  const std::string tail = size + "  " + speed + "  " + pad_right(time_text(f), time_width);
  // "PPP% [" and "] ": the percentage's place stays blank for an unknown total.
  const size_t fixed = 6 + 2 + tail.size();
  if (room >= fixed + min_bar_cells)
    return (known ? pct : "    ") + " [" + bar_cells(f, room - fixed) + "] " + tail;
  const std::string lead = known ? pct + " " : "";
  for (const std::string &line : {lead + tail, lead + size + "  " + speed, lead + size, pct})
    if (!line.empty() && line.size() <= room) return line;
  return "";
}

std::string human_size(double bytes) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  constexpr int last = sizeof units / sizeof units[0] - 1;
  if (!(bytes > 0)) bytes = 0;
  int u = 0;
  while (bytes >= 1024 && u < last) {
    bytes /= 1024;
    ++u;
  }
  if (u == 0) return printf_string("%.0f B", bytes);
  int digits = bytes < 9.995 ? 2 : bytes < 99.95 ? 1 : 0;
  // What would print as 1024 of one unit is 1.00 of the next.
  if (digits == 0 && bytes >= 1023.5 && u < last) {
    bytes /= 1024;
    ++u;
    digits = 2;
  }
  return printf_string("%.*f %s", digits, bytes, units[u]);
}

std::string human_duration(long s) {
  if (s < 0) s = 0;
  if (s < 60) return printf_string("%lds", s);
  if (s < 3600) return printf_string("%ldm%02lds", s / 60, s % 60);
  if (s < 100 * 3600) return printf_string("%ldh%02ldm", s / 3600, s / 60 % 60);
  if (s / 86400 > 999) return ">999d";
  return printf_string("%ldd%02ldh", s / 86400, s / 3600 % 24);
}

namespace {
// Samples closer than this say more about the network's bursts than about its speed.
constexpr long sample_gap_ms = 250;
// Less than this since the first sample gives no speed worth showing.
constexpr long min_span_ms = 100;
}  // namespace

void speed_window::reset(long t_ms, long bytes) {
  newest_ = 0;
  count_ = 1;
  ring_[0] = {t_ms, bytes};
}

void speed_window::add(long t_ms, long bytes) {
  if (count_ && t_ms - ring_[newest_].t_ms < sample_gap_ms) return;
  newest_ = (newest_ + 1) % slots;
  ring_[newest_] = {t_ms, bytes};
  count_ = std::min(count_ + 1, slots);
}

double speed_window::rate(long t_ms, long bytes) const {
  if (!count_) return -1;
  const sample &oldest = ring_[(newest_ - count_ + 1 + slots) % slots];
  const long span = t_ms - oldest.t_ms;
  if (span < min_span_ms) return -1;
  return static_cast<double>(std::max(bytes - oldest.bytes, 0L)) * 1000.0 / static_cast<double>(span);
}

namespace {

long monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long (*bar_clock)() = monotonic_ms;

// The bar of the transfer in progress. Its line is on the terminal while shown is not 0;
// the cursor then stands at the start of that line, so anything else the terminal gets
// first clears it.
struct bar_run {
  FILE *term = nullptr;  // null: no bar
  long had = 0, total = 0, now = 0;
  long start_ms = 0, next_draw_ms = 0;
  long marker = 0, marker_bytes = 0;  // the marker moves only while bytes come
  int width = 80;
  size_t shown = 0;  // columns of the bar's line on the terminal
  speed_window speed;
};
bar_run bar;

volatile std::sig_atomic_t resized;

void note_resize(int) { resized = 1; }

// Only where nobody else looks after the signal: a program embedding the engine keeps its own.
void watch_resizes() {
  static bool done;
  if (done) return;
  done = true;
  struct sigaction old = {};
  if (sigaction(SIGWINCH, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
      old.sa_handler != SIG_DFL)
    return;
  struct sigaction sa = {};
  sa.sa_handler = note_resize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// A job sent to the background keeps its log, but draws no bar over the shell's line.
bool in_foreground(FILE *term) {
  const pid_t fg = tcgetpgrp(fileno(term));
  return fg < 0 || fg == getpgrp();
}

int terminal_width(FILE *term) {
  winsize ws = {};
  if (ioctl(fileno(term), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Each write is one piece that starts with a carriage return and ends with one carriage
// return or line feed, with neither in between, so that the bar's pieces can be told from
// the log's text, whose lines end in a line feed alone.
void put(const std::string &s) {
  // Errors are ignored: a terminal that is gone takes the log with it.
  (void)!fwrite(s.data(), 1, s.size(), bar.term);
  fflush(bar.term);
}

void clear_line() {
  if (!bar.shown) return;
  put("\r" + std::string(bar.shown, ' ') + "\r");
  bar.shown = 0;
}

void on_log_line(bool leaving) {
  if (bar.term) clear_line();
  if (leaving) bar.term = nullptr;
}

void draw(long t, bool final, bool complete) {
  if (resized) {
    resized = 0;
    bar.width = terminal_width(bar.term);
  }
  bar.speed.add(t, bar.now);
  if (bar.now != bar.marker_bytes) {
    ++bar.marker;
    bar.marker_bytes = bar.now;
  }
  bar_figures f;
  f.total = bar.total;
  f.had = bar.had;
  f.now = bar.now;
  f.elapsed_ms = t - bar.start_ms;
  f.final = final;
  f.complete = complete;
  f.marker = bar.marker;
  f.speed = final ? static_cast<double>(bar.now - bar.had) * 1000.0 /
                        static_cast<double>(std::max(f.elapsed_ms, 1L))
                  : bar.speed.rate(t, bar.now);
  bar.next_draw_ms = t + bar_interval_ms;
  if (!in_foreground(bar.term)) return;

  std::string text = format_bar(f, bar.width);
  if (text.empty()) {
    clear_line();
    return;
  }
  // Blanks cover what a longer line before left, as far as the terminal is wide now.
  const size_t cover = std::min(bar.shown, static_cast<size_t>(std::max(bar.width - 1, 0)));
  if (text.size() < cover) text.append(cover - text.size(), ' ');
  std::string out;
  // The log's line is left as it stands; the bar takes the next one.
  if (!bar.shown && log_line_open()) out = "\r\n";
  out += "\r" + text + (final ? "\n" : "\r");
  put(out);
  bar.shown = final ? 0 : text.size();
}

}  // namespace

FILE *bar_terminal(FILE *output) {
  if (!opt.progress || !opt.verbose) return nullptr;
  FILE *term = log_terminal();
  if (!term) return nullptr;
  const int fd = output ? fileno(output) : -1;
  if (fd >= 0 && isatty(fd)) return nullptr;
  return term;
}

void bar_begin(FILE *term, long had, long total) {
  if (bar.term) bar_end(false);
  bar = bar_run();
  if (!term) return;
  watch_resizes();
  set_log_line_hook(on_log_line);
  bar.term = term;
  bar.had = bar.now = bar.marker_bytes = had;
  bar.total = total;
  bar.width = terminal_width(term);
  resized = 0;
  bar.start_ms = bar_clock();
  bar.next_draw_ms = bar.start_ms + bar_interval_ms;
  bar.speed.reset(bar.start_ms, had);
}

void bar_advance(long now) {
  bar.now = now;
  bar_tick();
}

void bar_tick() {
  if (!bar.term) return;
  const long t = bar_clock();
  if (t >= bar.next_draw_ms || resized) draw(t, false, false);
}

void bar_end(bool complete) {
  if (!bar.term) return;
  draw(bar_clock(), true, complete);
  bar.term = nullptr;
}

bool bar_active() { return bar.term != nullptr; }

void set_bar_clock(long (*clock_ms)()) { bar_clock = clock_ms ? clock_ms : monotonic_ms; }
