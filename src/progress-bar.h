// The progress bar on the log's terminal while a body is transferred: its layout, the moving
// window that gives the current speed, and the one line it keeps on the terminal.
#pragma once

#include <cstdio>
#include <string>

// What one drawing of the bar shows.
struct bar_figures {
  long total = 0;         // size of the whole file; 0 when unknown
  long had = 0;           // bytes the file held before this transfer (a continued download)
  long now = 0;           // bytes the file holds now, had included
  double speed = -1;      // bytes a second lately; negative while not known yet
  long elapsed_ms = 0;    // since the transfer began
  bool final = false;     // the transfer is over: speed is its average, the time its length
  bool complete = false;  // with final: the transfer reached the end of the data
  long marker = 0;        // step of the marker that moves to and fro for an unknown total
};

// One line of at most width - 1 columns, so that no terminal wraps it:
//   " 45% [+++#####.........]  12.3 MiB  1.20 MiB/s  13s left"
// '+' is the part the file had before, '#' what came since. An unknown total shows a marker
// in the bar and the time so far instead of the percentage and the time left; the end shows
// the average speed and the whole time. Narrower terminals lose the bar first, then the
// time, the speed and the size; empty when not even the percentage fits.
std::string format_bar(const bar_figures &f, int width);
// A byte count in 1024-based units with three significant digits: "512 B", "1.50 KiB",
// "12.3 MiB", "999 GiB".
std::string human_size(double bytes);
// "42s", "4m05s", "12h05m", "3d04h"; ">999d" beyond.
std::string human_duration(long seconds);

// The speed of the last few seconds, from samples of (time, bytes so far) taken at least
// a quarter of a second apart, so a stall shows as a falling speed and a burst fades.
class speed_window {
 public:
  // Starts afresh with one sample.
  void reset(long t_ms, long bytes);
  // Keeps the sample unless the last one kept is too recent.
  void add(long t_ms, long bytes);
  // Bytes a second from the oldest sample kept to (t_ms, bytes); negative while the samples
  // span too short a time to tell.
  double rate(long t_ms, long bytes) const;

 private:
  struct sample {
    long t_ms, bytes;
  };
  static constexpr int slots = 12;
  sample ring_[slots] = {};
  int newest_ = 0, count_ = 0;
};

// Milliseconds between two drawings at least.
constexpr long bar_interval_ms = 250;

// The terminal the bar of a transfer into output is drawn on: the log's terminal when the
// bar is wanted (progress setting on, verbose log), unless the output is a terminal itself
// (a document shown there is not to be drawn over). Null: no bar.
FILE *bar_terminal(FILE *output);
// Begins the bar of one transfer on term (null: no bar, and the calls below do nothing).
// The first drawing comes after bar_interval_ms; none while the process is not in the
// terminal's foreground (a job in the background). While the bar is on the terminal, the
// log clears its line before it writes, so the log's text stays as it is.
void bar_begin(FILE *term, long had, long total);
// Bytes the file holds now; draws when the last drawing is old enough or the terminal's
// width changed.
void bar_advance(long now);
// The same without new bytes: while the server sends nothing the speed falls.
void bar_tick();
// The final drawing, and its line ended so that it stays; complete when the transfer
// reached the end of its data. Nothing without a bar; the bar is over afterwards.
void bar_end(bool complete);
// A bar is being drawn.
bool bar_active();
// Replaces the clock the bar reads (monotonic milliseconds); null restores the system's.
void set_bar_clock(long (*clock_ms)());
