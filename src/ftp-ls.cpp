// FTP directory listings in the Unix long layout ("ls -l") turned into file records.
#include "ftp-ls.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "log.h"
#include "local-name.h"
#include "utils.h"

namespace {

const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of s from i as an int; false when there are more than nine of
// them (a field no date needs, and the limit keeps the value inside an int).
bool read_small_number(const std::string &s, size_t &i, int *value) {
  int v = 0;
  int digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (++digits > 9) return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// The size field read backwards from its last digit at i: the value, or -1 when it does
// not fit in a long. *start receives where the scan stopped (0: the line's first byte).
long read_size_backwards(const std::string &line, size_t i, size_t *start) {
  unsigned long value = 0, mult = 1;
  bool overflow = false;
  for (; i > 0 && is_digit(line[i]); --i) {
    if (!overflow) {
      unsigned long digit = static_cast<unsigned long>(line[i] - '0');
      // mult is 10 to the number of digits taken so far; past 19 digits it cannot be.
      if (digit && (mult > static_cast<unsigned long>(LONG_MAX) / digit ||
                    value > static_cast<unsigned long>(LONG_MAX) - digit * mult))
        overflow = true;
      else
        value += digit * mult;
      if (mult > static_cast<unsigned long>(LONG_MAX) / 10)
        mult = static_cast<unsigned long>(LONG_MAX);  // any further non-zero digit overflows
      else
        mult *= 10;
    }
  }
  *start = i;
  return overflow ? -1 : static_cast<long>(value);
}

struct date_fields {
  int month = 0, day = 0, year = 0, hour = 0, min = 0, sec = 0;
  bool valid = true;
};

time_t listing_time(const date_fields &d, const tm &now) {
  if (!d.valid) return -1;
  tm t{};
  t.tm_sec = d.sec;
  t.tm_min = d.min;
  t.tm_hour = d.hour;
  t.tm_mday = d.day;
  t.tm_mon = d.month;
  if (d.year == 0) {
    // A time of day means within the last year: a month after this one was last year's.
    t.tm_year = now.tm_year;
    if (d.month > now.tm_mon) --t.tm_year;
  } else {
    t.tm_year = d.year > 1899 ? d.year - 1900 : d.year;
  }
  t.tm_isdst = -1;
  return mktime(&t);
}

// Removes the one type marker a listing may append to a name.
void strip_marker(fileinfo &f) {
  if (f.name.empty()) return;
  char last = f.name.back();
  if (f.type == DIRECTORY && last == '/') {
    f.name.pop_back();
    debug_logprintf("trailing `/' on dir.\n");
  } else if (f.type == SYMLINK && last == '@') {
    f.name.pop_back();
    debug_logprintf("trailing `@' on link.\n");
  } else if (f.type == PLAINFILE && last == '*' && (f.permissions & 0111)) {
    f.name.pop_back();
    debug_logprintf("trailing `*' on exec.\n");
  }
}

int mode_bits(const std::string &mode) {
  int perms = 0;
  for (int group = 0; group < 3; ++group) {
    const char *p = mode.c_str() + 1 + 3 * group;
    perms <<= 3;
    perms += (p[0] == 'r' ? 4 : 0) + (p[1] == 'w' ? 2 : 0) + (p[2] == 'x' || p[2] == 's' ? 1 : 0);
  }
  return perms;
}

// The name and its date, from the tokens after the month at tokens[m]; false when the line
// is unusable. tokens hold [start, end) offsets into line.
bool read_date_and_name(const std::string &line, const std::vector<std::pair<size_t, size_t>> &tokens,
                        size_t m, fileinfo &f, date_fields &d) {
  if (m + 1 >= tokens.size()) return false;
  size_t i = tokens[m + 1].first;
  int day = 0;
  for (int k = 0; k < 2 && i < tokens[m + 1].second && is_digit(line[i]); ++k, ++i)
    day = day * 10 + (line[i] - '0');
  d.day = day;
  debug_logprintf("day: %d; ", d.day);
  if (m + 2 >= tokens.size()) return false;
  i = tokens[m + 2].first;
  int number = 0;
  if (!read_small_number(line, i, &number)) d.valid = false;
  if (i < line.size() && line[i] == ':') {
    d.hour = number;
    ++i;
    if (!read_small_number(line, i, &d.min)) d.valid = false;
    if (i < line.size() && line[i] == ':') {
      ++i;
      if (!read_small_number(line, i, &d.sec)) d.valid = false;
    }
    debug_logprintf("time: %02d:%02d:%02d (no yr); ", d.hour, d.min, d.sec);
  } else {
    d.year = number;
    debug_logprintf("year: %d (no tm); ", d.year);
  }
  if (m + 3 >= tokens.size()) return false;
  f.name = line.substr(tokens[m + 3].first);
  if (f.type == SYMLINK) {
    size_t arrow = f.name.find(" -> ");
    if (arrow == std::string::npos) return false;
    f.link_target = f.name.substr(arrow + 4);
    f.name.resize(arrow);
    debug_logprintf("link to: %s\n", printable(*f.link_target).c_str());
    if (f.link_target->empty() || f.link_target->find('\0') != std::string::npos) return false;
  }
  return true;
}

// One line of the listing as a record, or nullopt for a line that adds nothing. *unix is
// set when the line has the Unix layout's shape (a size and a month), whether it is
// usable or not.
std::optional<fileinfo> parse_line(std::string line, const tm &now, bool *unix) {
  *unix = false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  debug_logprintf("%s\n", printable(line).c_str());
  if (line.size() >= 5 && strncasecmp(line.c_str(), "total", 5) == 0) return std::nullopt;

  std::vector<std::pair<size_t, size_t>> tokens;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    tokens.emplace_back(i, end);
    i = end;
  }
  if (tokens.empty()) return std::nullopt;

  fileinfo f;
  const std::string mode = line.substr(tokens[0].first, tokens[0].second - tokens[0].first);
  switch (mode[0]) {
    case '-': f.type = PLAINFILE; debug_logprintf("PLAINFILE; "); break;
    case 'd': f.type = DIRECTORY; debug_logprintf("DIRECTORY; "); break;
    case 'l': f.type = SYMLINK; debug_logprintf("SYMLINK; "); break;
    default: f.type = UNKNOWN; debug_logprintf("UNKOWN; "); break;
  }
  f.permissions = mode.size() > 9 ? mode_bits(mode) : 0;
  debug_logprintf("perms %0o; ", static_cast<unsigned>(f.permissions));

  bool usable = false;
  date_fields d;
  for (size_t m = 1; m < tokens.size(); ++m) {
    std::string token = line.substr(tokens[m].first, tokens[m].second - tokens[m].first);
    int month = -1;
    for (int k = 0; k < 12; ++k)
      if (token == months[k]) month = k;
    if (month < 0) continue;
    size_t stop;
    f.size = read_size_backwards(line, tokens[m].first - 2, &stop);
    if (stop == 0) break;
    *unix = true;
    d.month = month;
    debug_logprintf("month: %s; ", months[month]);
    usable = read_date_and_name(line, tokens, m, f, d);
    break;
  }
  if (usable) {
    strip_marker(f);
    if (f.name == "." || f.name == "..") {
      debug_logprintf("\nIgnoring `.' and `..'; ");
      usable = false;
    } else if (!ftp_listed_name_usable_p(f.name)) {
      usable = false;
    }
  }
  if (!usable) {
    debug_logprintf("\nSkipping.\n");
    return std::nullopt;
  }
  debug_logprintf("\n");
  f.mtime = listing_time(d, now);
  return f;
}

bool all_digits(const std::string &s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

// The layout a listing line is in, when it is one this parser does not read: "MS-DOS"
// ('01-31-99  10:00AM  <DIR>  name', a date first) or "VMS" ('NAME.TXT;1  2/4 ...', a
// version after ";" in the first word); nullptr otherwise.
const char *foreign_layout(const std::string &line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return nullptr;
  if (all_digits(line, i, 2) && i + 5 < line.size() && line[i + 2] == '-' && all_digits(line, i + 3, 2) &&
      line[i + 5] == '-')
    return "MS-DOS";
  size_t end = line.find(' ', i);
  std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
  size_t semi = word.rfind(';');
  if (semi != std::string::npos && semi > 0 && semi + 1 < word.size() &&
      all_digits(word, semi + 1, word.size() - semi - 1))
    return "VMS";
  return nullptr;
}

}  // namespace

int ftp_listed_name_usable_p(const std::string &name) {
  return safe_local_component_p(name) && name.find_first_of("\r\n") == std::string::npos;
}

std::optional<fileinfo_list> ftp_parse_unix_ls(const char *file, retr_code *why) {
  FILE *fp = fopen(file, "rb");
  if (!fp) {
    logprintf(UNLESS_QUIET, "%s: %s\n", file, strerror(errno));
    if (why) *why = FILEOPENFAIL;
    return std::nullopt;
  }
  time_t clock = time(nullptr);
  tm now{};
  localtime_r(&clock, &now);
  fileinfo_list list;
  bool overlong;
  bool unix_seen = false;        // a line had the Unix layout's shape
  const char *layout = nullptr;  // the first foreign layout a line was known by
  bool foreign_seen = false;     // a line with text in it had not that shape
  while (std::optional<std::string> line = read_whole_line(fp, FTP_LS_MAX_LINE, &overlong)) {
    if (overlong) {
      debug_logprintf("Listing line longer than %d bytes; Skipping.\n", FTP_LS_MAX_LINE);
      continue;
    }
    const char *foreign = layout ? nullptr : foreign_layout(*line);
    const bool blank = line->find_first_not_of(" \r") == std::string::npos ||
                       strncasecmp(line->c_str(), "total", 5) == 0;
    bool unix = false;
    if (std::optional<fileinfo> f = parse_line(std::move(*line), now, &unix)) {
      if (static_cast<long>(list.size()) == FTP_LS_MAX_ENTRIES) {
        fclose(fp);
        logprintf(UNLESS_QUIET, "%s: the listing has more than %s entries; it is not used.\n",
                  printable(file).c_str(), legible(FTP_LS_MAX_ENTRIES));
        if (why) *why = FTPLISTTOOLONG;
        return std::nullopt;
      }
      list.push_back(std::move(*f));
    }
    unix_seen = unix_seen || unix;
    if (!unix && !blank) {
      foreign_seen = true;
      if (!layout) layout = foreign;
    }
  }
  fclose(fp);
  // Not one line of the Unix layout, but lines all the same: the directory is not empty,
  // its listing is in a layout this parser does not know.
  if (!unix_seen && foreign_seen)
    logprintf(UNLESS_QUIET, "%s: the listing is in %s layout, which is not read here (only the "
                            "Unix \"ls -l\" one is); no entries taken from it.\n",
              printable(file).c_str(), (std::string(layout ? "the " : "an ") + (layout ? layout : "unknown")).c_str());
  return list;
}

std::optional<fileinfo_list> ftp_parse_ls(const char *file, retr_code *why) {
  return ftp_parse_unix_ls(file, why);
}

listing_stream::listing_stream(FILE *file) : file_(file) {
  cookie_io_functions_t io{};
  io.write = &listing_stream::write;
  stream_ = fopencookie(this, "w", io);
  // Unbuffered: each write of the transfer loop reaches the bound's count at once.
  if (stream_) setvbuf(stream_, nullptr, _IONBF, 0);
}

listing_stream::~listing_stream() {
  if (stream_) fclose(stream_);
}

ssize_t listing_stream::write(void *cookie, const char *buf, size_t n) {
  auto *self = static_cast<listing_stream *>(cookie);
  const size_t room = static_cast<size_t>(FTP_LS_MAX_BYTES - self->written_);
  const size_t take = n < room ? n : room;
  const size_t done = fwrite(buf, 1, take, self->file_);
  self->written_ += static_cast<long>(done);
  if (done < take) return 0;  // errno from the write
  if (take < n) {
    self->cut_ = true;
    errno = EFBIG;
    return 0;
  }
  return static_cast<ssize_t>(n);
}
