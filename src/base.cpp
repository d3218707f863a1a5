// The helpers beneath the settings and the log: comma-separated lists, whole lines, free
// file names and the owning C stream.
#include "base.h"

#include <sys/stat.h>

#include <iterator>

namespace {

// White space as the C locale knows it; these routines never depend on the user's locale.
bool c_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

string_list sepstring(const char *s) {
  if (!s || !*s) return std::nullopt;
  std::vector<std::string> res;
  const char *start = s;
  const char *p = s;
  while (*p) {
    if (*p == ',') {
      res.emplace_back(start, p);
      ++p;
      while (c_isspace(*p)) ++p;
      start = p;
    } else {
      ++p;
    }
  }
  res.emplace_back(start, p);
  return res;
}

string_list merge_vecs(string_list first, string_list second) {
  if (!first) return second;
  if (!second) return first;
  first->insert(first->end(), std::make_move_iterator(second->begin()),
                std::make_move_iterator(second->end()));
  return first;
}

opt_string read_whole_line(FILE *fp, size_t cap, bool *overlong) {
  std::string line;
  bool cut = false;
  int c;
  bool any = false;
  while ((c = getc(fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < cap)
      line.push_back(static_cast<char>(c));
    else
      cut = true;
  }
  if (overlong) *overlong = cut;
  if (!any) return std::nullopt;
  if (cut) line.clear();
  return line;
}

std::string unique_name(const std::string &name) {
  // lstat, not access: a dangling symbolic link is not a free name, writing to it would
  // create its target.
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return name;
  for (long count = 1;; ++count) {
    std::string candidate = name + "." + std::to_string(count);
    if (lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

int stdio_file::close() {
  FILE *fp = release();
  if (!fp) return 0;
  if (fp == stdin) return 0;
  if (fp == stdout || fp == stderr) return fflush(fp);
  return fclose(fp);
}
