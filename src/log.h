// Log output: level filter, log stream, in-memory copy, status text for the desktop window.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "vorn.h"

// Keep a copy of all log text in memory (set when logging to a terminal).
extern int save_log_p;
// While set, log writes do not flush the log stream after each message: the progress
// report sets it around the messages of one chunk.
extern int defer_log_flush;

// Opens the log file (append or truncate); without a name the log is the standard error
// stream. A file that cannot be opened ends the program with status 1.
void log_init(const char *file, int appendp);
void logputs(log_level level, const char *s);
void logprintf(log_level level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void logvprintf(log_level level, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
void debug_logprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logflush();
// Moves log output to a fresh "vorn-log" file (only while save_log_p is set: the log
// then goes to a terminal) and tells the user on the standard output stream; fmt has one
// %s, replaced by the file name, and "%%" for a percent sign.
void redirect_output(const char *fmt);
// Async-signal-safe: asks for redirect_output(fmt) at the start of the next log call.
// fmt must stay valid until then (a string literal).
void request_redirect_output(const char *fmt);
// Ends logging for the run: closes a log file, drops the saved copy.
void log_close();

// The log stream while it is a terminal (the standard error stream, no -o or -a, not moved
// into a file since), else null.
FILE *log_terminal();
// True when the last text the log wrote did not end its line.
bool log_line_open();
// Called before the log writes anything, and before it tells the user on the standard
// output stream that it moves into a file: a line drawn in place on the terminal (the
// progress bar) gets out of the way of the text first. leaving is true when the log is
// about to leave the terminal (that move, or the end of the run). One hook; null for none.
using log_line_hook = void (*)(bool leaving);
void set_log_line_hook(log_line_hook hook);

// Where shown log text goes instead of the log stream: a worker process hands its text to
// the process that prints the run's log in order; a capture keeps text for later. The text
// has passed the level filter. One sink; null for none, which is the stream again.
using log_sink = void (*)(const char *text, size_t len);
// Sets the sink and gives the one it replaces.
log_sink set_log_sink(log_sink sink);
// Writes text shown already (a worker's log, in its turn) as the log's own: to the stream,
// the saved copy, and the window's status line.
void log_write_shown(const char *text, size_t len);
// This process becomes a worker: its log goes to sink only, never to a terminal, and it
// keeps no copy of its own.
void log_become_worker(log_sink sink);

// Text that came from a server, or was made from what one sent (a URL, a local name), as a
// message shows it: control characters, C1 controls written in UTF-8 included, become
// "\xHH" escapes, since a terminal acts on them (a title changed, the screen cleared).
// Printable text, other UTF-8 characters and backslashes are kept byte for byte.
std::string printable(std::string_view s);
