// The helpers beneath the settings and the log: comma-separated lists, whole lines, free
// file names and the owning C stream. They use nothing else of the engine, so that every
// unit, the lowest included, may use them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vorn.h"

// Comma-separated elements; white space after each comma is skipped. nullopt for null or "".
string_list sepstring(const char *s);
// first with the elements of second appended (either may be absent).
string_list merge_vecs(string_list first, string_list second);
// Next line without its newline (a carriage return stays), or nullopt at the end of input.
// A line longer than cap bytes is read to its end but comes back empty, with *overlong set.
opt_string read_whole_line(FILE *fp, size_t cap = SIZE_MAX, bool *overlong = nullptr);
// The name itself if nothing of that name exists, else the first free "NAME.N". A dangling
// symbolic link occupies its name, so the result is never a link to somewhere else.
std::string unique_name(const std::string &name);

// Owns one C stream and closes it when it goes out of scope. A stream of the process
// itself is never closed: the standard output and error streams are flushed, the standard
// input is left as it is.
class stdio_file {
 public:
  stdio_file() = default;
  explicit stdio_file(FILE *fp) : fp_(fp) {}
  stdio_file(const stdio_file &) = delete;
  stdio_file &operator=(const stdio_file &) = delete;
  stdio_file(stdio_file &&o) noexcept : fp_(o.release()) {}
  stdio_file &operator=(stdio_file &&o) noexcept {
    if (this != &o) {
      close();
      fp_ = o.release();
    }
    return *this;
  }
  ~stdio_file() { close(); }
  FILE *get() const { return fp_; }
  explicit operator bool() const { return fp_ != nullptr; }
  FILE *release() {
    FILE *fp = fp_;
    fp_ = nullptr;
    return fp;
  }
  // Closes the stream (or flushes one of the process) and forgets it: 0, or EOF with errno
  // set when buffered bytes could not be written. Nothing to close gives 0.
  int close();

 private:
  FILE *fp_ = nullptr;
};
