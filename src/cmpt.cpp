// Locale-free strptime with English names, so HTTP dates parse the same everywhere.
#include "cmpt.h"

#include <cstring>

namespace cmpt {
namespace {

const char *const weekday_name[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
const char *const ab_weekday_name[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const month_name[] = {"January", "February", "March",     "April",
                                  "May",     "June",     "July",      "August",
                                  "September", "October", "November", "December"};
const char *const ab_month_name[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The C locale's classes, spelled out so that a program's setlocale cannot change a parse.
bool c_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool c_isdigit(char c) { return c >= '0' && c <= '9'; }
char c_tolower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char *skip_space(const char *rp) {
  while (c_isspace(*rp)) ++rp;
  return rp;
}

// Consumes name when the text starts with it in any letter case.
bool match_name(const char *&rp, const char *name) {
  size_t len = strlen(name);
  for (size_t i = 0; i < len; ++i)
    if (rp[i] == '\0' || c_tolower(rp[i]) != c_tolower(name[i])) return false;
  rp += len;
  return true;
}

// Index of the first table entry whose full or abbreviated name starts the text, or -1.
int match_table(const char *&rp, const char *const *full, const char *const *ab, int n) {
  for (int i = 0; i < n; ++i)
    if (match_name(rp, full[i]) || match_name(rp, ab[i])) return i;
  return -1;
}

// Reading stops once another digit would take the value past the maximum, so the value
// stays below ten times the maximum and cannot overflow; "45" against 31 reads 4.
bool get_number(const char *&rp, int from, int to, int &val) {
  if (!c_isdigit(*rp)) return false;
  val = 0;
  do {
    val = val * 10 + (*rp++ - '0');
  } while (c_isdigit(*rp) && val * 10 <= to);
  return val >= from && val <= to;
}

bool skip_digits(const char *&rp) {
  if (!c_isdigit(*rp)) return false;
  while (c_isdigit(*rp)) ++rp;
  return true;
}

// What one parse has learnt that a later conversion needs.
struct parse_state {
  int decided;
  bool have_I = false;  // the hour came from %I
  bool is_pm = false;
};

// One conversion, the letter after "%" (and after an E or O modifier): consumes its text.
bool convert(char conv, const char *&rp, struct tm *tm, parse_state &st) {
  int val;
  switch (conv) {
    case '%':
      if (*rp != '%') return false;
      ++rp;
      break;
    case 'a':
    case 'A': {
      int day = match_table(rp, weekday_name, ab_weekday_name, 7);
      if (day < 0) return false;
      tm->tm_wday = day;
      break;
    }
    case 'b':
    case 'B':
    case 'h': {
      int mon = match_table(rp, month_name, ab_month_name, 12);
      if (mon < 0) return false;
      tm->tm_mon = mon;
      break;
    }
    case 'c':
      rp = strptime_internal(rp, "%a %b %e %H:%M:%S %Y", tm, st.decided);
      if (!rp) return false;
      break;
    case 'C':
    case 'g':
      if (!get_number(rp, 0, 99, val)) return false;
      break;
    case 'd':
    case 'e':
      if (!get_number(rp, 1, 31, val)) return false;
      tm->tm_mday = val;
      break;
    case 'D':
    case 'x':
      rp = strptime_internal(rp, "%m/%d/%y", tm, st.decided);
      if (!rp) return false;
      break;
    case 'G':
      if (!skip_digits(rp)) return false;
      break;
    case 'H':
      if (!get_number(rp, 0, 23, val)) return false;
      tm->tm_hour = val;
      st.have_I = false;
      break;
    case 'I':
      if (!get_number(rp, 1, 12, val)) return false;
      tm->tm_hour = val % 12;
      st.have_I = true;
      break;
    case 'j':
      if (!get_number(rp, 1, 366, val)) return false;
      tm->tm_yday = val - 1;
      break;
    case 'm':
      if (!get_number(rp, 1, 12, val)) return false;
      tm->tm_mon = val - 1;
      break;
    case 'M':
      if (!get_number(rp, 0, 59, val)) return false;
      tm->tm_min = val;
      break;
    case 'n':
    case 't':
      rp = skip_space(rp);
      break;
    case 'p':
      if (match_name(rp, "PM")) {
        st.is_pm = true;
      } else if (!match_name(rp, "AM")) {
        return false;
      }
      break;
    case 'r':
      rp = strptime_internal(rp, "%I:%M:%S %p", tm, st.decided);
      if (!rp) return false;
      break;
    case 'R':
      rp = strptime_internal(rp, "%H:%M", tm, st.decided);
      if (!rp) return false;
      break;
    case 's': {
      if (!c_isdigit(*rp)) return false;
      time_t secs = 0;
      // A count of seconds that does not fit the clock is no date at all.
      for (; c_isdigit(*rp); ++rp) {
        int digit = *rp - '0';
        if (__builtin_mul_overflow(secs, 10, &secs) || __builtin_add_overflow(secs, digit, &secs))
          return false;
      }
      if (!localtime_r(&secs, tm)) return false;
      break;
    }
    case 'S':
      if (!get_number(rp, 0, 61, val)) return false;
      tm->tm_sec = val;
      break;
    case 'T':
    case 'X':
      rp = strptime_internal(rp, "%H:%M:%S", tm, st.decided);
      if (!rp) return false;
      break;
    case 'u':
      if (!get_number(rp, 1, 7, val)) return false;
      tm->tm_wday = val % 7;
      break;
    case 'U':
    case 'V':
    case 'W':
      if (!get_number(rp, 0, 53, val)) return false;
      break;
    case 'w':
      if (!get_number(rp, 0, 6, val)) return false;
      tm->tm_wday = val;
      break;
    case 'y':
      if (!get_number(rp, 0, 99, val)) return false;
      tm->tm_year = val >= 50 ? val : val + 100;
      break;
    case 'Y':
      if (!get_number(rp, 0, 2036, val)) return false;
      tm->tm_year = val - 1900;
      break;
    case 'Z':
      break;
    default:
      return false;
  }
  return true;
}

// The E and O modifiers at fmt (just after the "%"). E takes one of "cCxXyY" and O one of
// "deHImMSw", each then read as without the modifier; O with "U", "V", "W" or "y" reads a
// number and drops it. Leaves fmt at the conversion letter and gives it, 0 for a number
// already read, or -1 for an invalid modifier or number.
int modified(const char *&fmt, const char *&rp) {
  char conv = *fmt;
  int val;
  if (conv == '\0') return -1;  // the format ends right after "%"
  if (conv == 'E') {
    ++fmt;
    if (*fmt == '\0' || !strchr("cCxXyY", *fmt)) return -1;
    return *fmt;
  }
  if (conv == 'O') {
    ++fmt;
    if (*fmt != '\0' && strchr("UVW", *fmt)) return get_number(rp, 0, 53, val) ? 0 : -1;
    if (*fmt == 'y') return get_number(rp, 0, 99, val) ? 0 : -1;
    if (*fmt == '\0' || !strchr("deHImMSw", *fmt)) return -1;
    return *fmt;
  }
  return conv;
}

}  // namespace

const char *strptime_internal(const char *rp, const char *fmt, struct tm *tm, int decided) {
  if (!rp || !fmt || !tm) return nullptr;
  // Only the built-in English names exist here; decided merely keeps the calling convention.
  parse_state st{decided};

  while (*fmt != '\0') {
    if (c_isspace(*fmt)) {
      rp = skip_space(rp);
      ++fmt;
      continue;
    }
    if (*fmt != '%') {
      if (*fmt != *rp) return nullptr;
      ++fmt;
      ++rp;
      continue;
    }
    ++fmt;
    int conv = modified(fmt, rp);
    if (conv < 0) return nullptr;
    if (conv > 0 && !convert(static_cast<char>(conv), rp, tm, st)) return nullptr;
    ++fmt;
  }

  if (st.have_I && st.is_pm) tm->tm_hour += 12;
  return rp;
}

const char *strptime(const char *buf, const char *format, struct tm *tm) {
  return strptime_internal(buf, format, tm, 2);
}

}  // namespace cmpt
