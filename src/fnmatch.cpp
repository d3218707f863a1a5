// Shell-style wildcard matching for accept/reject rules, FTP globbing and robots rules.
#include "fnmatch.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// A pattern is a run of one-character items (literals, "?", "\x", "[...]") cut into
// segments by runs of "*" and "?". A star run takes its "?" characters at once and then
// any text at all, so every segment matches a fixed-length window of the text and the
// leftmost window that fits is always as good as any later one. Placing each segment at
// its leftmost fit, without backtracking, gives the same answers as trying every split
// and keeps a hostile name or pattern from costing more than length times length.
enum class walk_end {
  fail,       // an item did not match
  done,       // the pattern ended; a match only if the text ended too
  star_tail,  // the pattern ended inside a star run: the rest of the text matches
  star        // a star run was taken; the next segment starts here
};

struct matcher {
  const char *text;
  size_t n;
  bool pathname, noescape;

  bool leading(size_t t) const { return t == 0 || (pathname && text[t - 1] == '/'); }

  // One "[...]" item at p (pointing at the "["); on success p and t move past it.
  bool bracket(const char *&p, size_t &t, bool period) const {
    if (t == n) return false;
    if (period && leading(t) && text[t] == '.') return false;
    if (!strchr(p + 1, ']')) {
      // Without any closing bracket the "[" is an ordinary character.
      if (text[t] != '[') return false;
      ++p;
      ++t;
      return true;
    }
    const char *q = p + 1;
    bool negate = *q == '!' || *q == '^';
    if (negate) ++q;
    const signed char here = static_cast<signed char>(text[t]);
    char c = *q++;
    bool matched = false;
    for (;;) {
      if (!noescape && c == '\\') c = *q++;
      if (c == '\0') return false;
      signed char lo = static_cast<signed char>(c), hi = lo;
      c = *q++;
      if (pathname && c == '/') return false;
      if (c == '-' && *q != ']') {
        char e = *q++;
        if (!noescape && e == '\\') e = *q ? *q++ : '\0';
        if (e == '\0') return false;
        hi = static_cast<signed char>(e);
        c = *q++;
      }
      if (here >= lo && here <= hi) {
        matched = true;
        break;
      }
      if (c == ']') break;
    }
    if (matched) {
      // Skip the members not looked at, up to the closing bracket.
      while (c != ']') {
        if (c == '\0') return false;
        if (!noescape && c == '\\') {
          if (*q == '\0') return false;
          ++q;
        }
        c = *q++;
      }
      if (negate) return false;
    } else if (!negate) {
      return false;
    }
    p = q;
    ++t;
    return true;
  }

  // Matches items from p against the text from t, up to the end of the pattern or through
  // the next star run. period: FNM_PERIOD still applies (only before the first star).
  walk_end walk(const char *&p, size_t &t, bool period) const {
    for (;;) {
      char c = *p;
      switch (c) {
        case '\0':
          return walk_end::done;
        case '?':
          if (t == n || (pathname && text[t] == '/') ||
              (period && leading(t) && text[t] == '.'))
            return walk_end::fail;
          ++p;
          ++t;
          break;
        case '*':
          if (period && t < n && leading(t) && text[t] == '.') return walk_end::fail;
          for (; *p == '*' || *p == '?'; ++p) {
            if (*p == '?') {
              if (t == n || (pathname && text[t] == '/')) return walk_end::fail;
              ++t;
            }
          }
          return *p ? walk_end::star : walk_end::star_tail;
        case '[':
          if (!bracket(p, t, period)) return walk_end::fail;
          break;
        case '\\':
          if (!noescape) {
            ++p;
            c = *p;
            if (c == '\0') return walk_end::fail;
          }
          [[fallthrough]];
        default:
          if (t == n || text[t] != c) return walk_end::fail;
          ++p;
          ++t;
          break;
      }
    }
  }
};

}  // namespace

int fnmatch(const char *pattern, const char *text, int flags) {
  if (flags & ~(FNM_PATHNAME | FNM_NOESCAPE | FNM_PERIOD)) {
    errno = EINVAL;
    return -1;
  }
  const matcher m{text, strlen(text), (flags & FNM_PATHNAME) != 0, (flags & FNM_NOESCAPE) != 0};
  const char *p = pattern;
  size_t t = 0;
  walk_end r = m.walk(p, t, (flags & FNM_PERIOD) != 0);
  for (;;) {
    switch (r) {
      case walk_end::fail: return FNM_NOMATCH;
      case walk_end::done: return t == m.n ? 0 : FNM_NOMATCH;
      case walk_end::star_tail: return 0;
      case walk_end::star: break;
    }
    // p is at the first item of the next segment: find its leftmost fit at or after t.
    char c = *p;
    char literal = !m.noescape && c == '\\' ? p[1] : c;
    bool placed = false;
    for (size_t pos = t; pos < m.n; ++pos) {
      if (c != '[' && text[pos] != literal) continue;
      const char *q = p;
      size_t u = pos;
      walk_end s = m.walk(q, u, false);
      if (s == walk_end::fail) continue;
      // The last segment must end with the text; try the next window.
      if (s == walk_end::done && u != m.n) continue;
      r = s;
      p = q;
      t = u;
      placed = true;
      break;
    }
    if (!placed) return FNM_NOMATCH;
  }
}

int has_wildcards_p(const char *s) {
  for (; *s; ++s)
    if (*s == '*' || *s == '?' || *s == '[' || *s == ']') return 1;
  return 0;
}
