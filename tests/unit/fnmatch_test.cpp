// Tests of the wildcard matcher: a table of patterns, and agreement with a plain
// try-every-split matcher on random patterns and names.
#include "fnmatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

namespace {

// Checks the wildcard matcher from two sides: a table with hand-written answers pins down the odd
// cases, and a slow matcher spelled out in this file judges random patterns against random names.
// fnmatch gives 0 for a match, FNM_NOMATCH for none and -1 with errno set for flags it does not
// know. A change to the matching rules has to be made in the table and in the slow matcher alike,
// or the two tests contradict each other.
struct match_case {
  const char *pattern;
  const char *text;
  int flags;
  int result;
};

TEST(fnmatch, table) {
  const int P = FNM_PATHNAME, E = FNM_NOESCAPE, D = FNM_PERIOD;
  const match_case cases[] = {
      {"*.c", "a/b.c", P, 0},          // the asterisk crosses the slash
      {"?", "/", P, FNM_NOMATCH},
      {"?", "/", 0, 0},
      {"a**b", "ab", 0, 0},
      {"a*?", "a", 0, FNM_NOMATCH},
      {"a*?", "ab", 0, 0},
      {"*?b", "/ab", P, FNM_NOMATCH},  // the "?" after a star is taken at the star
      {"[abc", "[abc", 0, 0},
      {"[abc", "a", 0, FNM_NOMATCH},
      {"[!a]", "b", 0, 0},
      {"[!a]", "a", 0, FNM_NOMATCH},
      {"[^a]", "a", 0, FNM_NOMATCH},
      {"[a-c]", "b", 0, 0},
      {"[a-c]", "d", 0, FNM_NOMATCH},
      {"[]]", "]", 0, 0},
      {"[!]]", "]", 0, FNM_NOMATCH},
      {"[!]]", "x", 0, 0},
      {"[a-]", "-", 0, 0},
      {"[\\]]", "]", 0, 0},
      {"[a/]", "a", P, FNM_NOMATCH},   // a "/" after a member refuses the set
      {"[a-", "a", 0, FNM_NOMATCH},
      {"\\*", "*", 0, 0},
      {"\\*", "x", 0, FNM_NOMATCH},
      {"\\*", "\\x", E, 0},
      {"a\\", "a\\", 0, FNM_NOMATCH},  // a backslash ending the pattern matches nothing
      {"a\\", "a\\", E, 0},
      {"*", ".profile", D, FNM_NOMATCH},
      {"?profile", ".profile", D, FNM_NOMATCH},
      {".*", ".profile", D, 0},
      {"*", "x/.y", P | D, 0},         // the star takes the rest whole
      {"x/*", "x/.y", P | D, FNM_NOMATCH},
      {"x*", "x.y", D, 0},
      {"*.txt", "notes.txt", 0, 0},
      {"*.txt", "notes.txt.gz", 0, FNM_NOMATCH},
      {"*a*b*c", "xaxbxc", 0, 0},
      {"*a*b*c", "xaxcxb", 0, FNM_NOMATCH},
      {"", "", 0, 0},
      {"", "a", 0, FNM_NOMATCH},
      {"*", "", 0, 0},
      {"?", "", 0, FNM_NOMATCH},
      {"[a]", "", 0, FNM_NOMATCH},
      {"\xe9*", "\xe9t\xe9", 0, 0},
      {"[\x80-\xff]", "\xe9", 0, 0},   // signed bytes: 0x80 is the low end
      {"[a-\xe9]", "b", 0, FNM_NOMATCH},
  };
  for (const match_case &c : cases)
    EXPECT_EQ(fnmatch(c.pattern, c.text, c.flags), c.result)
        << "'" << c.pattern << "' against '" << c.text << "' flags " << c.flags;
}

TEST(fnmatch, unknown_flags_are_an_error) {
  errno = 0;
  // The random test uses flag values 0 to 7 as valid, so 8 is the first unknown bit.
  EXPECT_EQ(fnmatch("a", "a", 8), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(fnmatch, hostile_names_cost_no_more_than_their_length) {
  // Backtracking over every split would take billions of steps here.
  std::string name(20000, 'a');
  // A name without "b" is the worst case, since the failure shows only after the stars have been
  // tried.
  EXPECT_EQ(fnmatch("*a*a*a*a*a*a*a*a*b", name.c_str(), 0), FNM_NOMATCH);
  name += "b";
  EXPECT_EQ(fnmatch("*a*a*a*a*a*a*a*a*b", name.c_str(), 0), 0);
  std::string pattern;
  for (int i = 0; i < 2000; ++i) pattern += "*?";
  // The run of "*?" takes 2000 characters, then "b" is looked for in the other 18001 and found at
  // the very end.
  EXPECT_EQ(fnmatch((pattern + "b").c_str(), name.c_str(), 0), 0);
}

TEST(has_wildcards_p, table) {
  // A lone closing bracket counts here, although fnmatch compares it as an ordinary character.
  EXPECT_EQ(has_wildcards_p("file]"), 1);
  EXPECT_EQ(has_wildcards_p("a*"), 1);
  EXPECT_EQ(has_wildcards_p("a?"), 1);
  EXPECT_EQ(has_wildcards_p("[a"), 1);
  EXPECT_EQ(has_wildcards_p("file.txt"), 0);
  EXPECT_EQ(has_wildcards_p(""), 0);
}

// The matcher as the rules describe it, trying every position after a star.
class reference {
 public:
  reference(const char *text, int flags) : start_(text), flags_(flags) {}
  // The flags argument can differ from flags_ in one bit: the call made after a star drops
  // FNM_PERIOD. Each branch leaves p on the last pattern character it used, and the loop steps
  // past it.
  int match(const char *p, const char *t, int flags) const {
    const bool pathname = flags_ & FNM_PATHNAME, noescape = flags_ & FNM_NOESCAPE;
    const bool period = flags & FNM_PERIOD;
    for (;; ++p) {
      char c = *p;
      // t[-1] is read only when t is past the start. In "x/.y" with FNM_PATHNAME the dot follows a
      // slash and so counts as leading.
      bool lead = t == start_ || (pathname && t[-1] == '/');
      if (c == '\0') return *t ? FNM_NOMATCH : 0;
      if (c == '?') {
        if (!*t || (pathname && *t == '/') || (period && lead && *t == '.')) return FNM_NOMATCH;
        ++t;
      } else if (c == '\\' && !noescape) {
        c = *++p;
        // A backslash at the end of the pattern stops here, before the loop could step past the
        // terminator.
        if (!c || *t != c) return FNM_NOMATCH;
        ++t;
      } else if (c == '*') {
        if (period && lead && *t == '.') return FNM_NOMATCH;
        // Stars and question marks in a row are taken together, each "?" using up one character on
        // the spot. So "*?b" fails on "/ab" with FNM_PATHNAME: the "?" meets the slash, though the
        // star could have swallowed it.
        for (c = *++p; c == '*' || c == '?'; c = *++p) {
          if (c == '?') {
            if (!*t || (pathname && *t == '/')) return FNM_NOMATCH;
            ++t;
          }
        }
        // A star at the end takes all that is left, slashes included.
        if (!c) return 0;
        // The first literal character wanted after the star, used to skip hopeless positions. A
        // set has no such character, so it is tried everywhere.
        char c1 = !noescape && c == '\\' ? p[1] : c;
        if (!*t) return FNM_NOMATCH;
        for (; *t; ++t)
          if ((c == '[' || *t == c1) && match(p, t, flags & ~FNM_PERIOD) == 0) return 0;
        return FNM_NOMATCH;
      } else if (c == '[') {
        if (!*t || (period && lead && *t == '.')) return FNM_NOMATCH;
        // With no "]" in the rest of the pattern the bracket stands for itself, so "[abc" matches
        // the text "[abc".
        if (std::string(p + 1).find(']') == std::string::npos) {
          if (*t != '[') return FNM_NOMATCH;
          ++t;
          continue;
        }
        const char *q = p + 1;
        bool neg = *q == '!' || *q == '^';
        if (neg) ++q;
        bool hit = false;
        // A "]" straight after the opening is a member and does not close the set: "[]]" matches
        // "]".
        bool first = true;
        for (;;) {
          if (!first && *q == ']') break;
          first = false;
          char lo = *q++;
          if (!noescape && lo == '\\') lo = *q++;
          if (!lo) return FNM_NOMATCH;
          char hi = lo;
          // Comes before the comparison, so "[a/]" refuses even "a" when FNM_PATHNAME is set.
          if (pathname && *q == '/') return FNM_NOMATCH;
          // A "-" just before the closing bracket is a plain member, as in "[a-]".
          if (*q == '-' && q[1] != ']') {
            ++q;
            hi = *q++;
            if (!noescape && hi == '\\') hi = *q ? *q++ : '\0';
            if (!hi) return FNM_NOMATCH;
          }
          // As signed bytes 0x80 is -128 and 0xe9 is -23, so "[a-\xe9]" runs from 97 down to -23
          // and holds nothing.
          if (static_cast<signed char>(*t) >= static_cast<signed char>(lo) &&
              static_cast<signed char>(*t) <= static_cast<signed char>(hi)) {
            hit = true;
            // After a hit the rest of the set is skipped, stepping over escapes so that an escaped
            // "]" does not end it. Slashes are no longer looked at: "[ab/]" takes "a" but refuses
            // "b" under FNM_PATHNAME.
            while (*q != ']') {
              if (!*q) return FNM_NOMATCH;
              if (!noescape && *q == '\\' && !*++q) return FNM_NOMATCH;
              ++q;
            }
            break;
          }
          if (!*q) return FNM_NOMATCH;
        }
        // Refuses a miss in a plain set and a hit in a negated one.
        if (hit == neg) return FNM_NOMATCH;
        p = q;
        ++t;
      } else {
        if (*t != c) return FNM_NOMATCH;
        ++t;
      }
    }
  }

 private:
  const char *start_;
  int flags_;
};

TEST(fnmatch, agrees_with_trying_every_split) {
  // A fixed seed gives the same cases on each run, so a disagreement can be repeated.
  std::mt19937 rng(20240611);
  // Few letters and many special characters, so that short random strings often meet the rules and
  // sometimes match.
  const std::string pattern_chars = "ab/.*?[]!-\\";
  const std::string text_chars = "ab/.[]-\\";
  auto pick = [&](const std::string &alphabet, int max_len) {
    std::string s(rng() % (max_len + 1), ' ');
    for (char &ch : s) ch = alphabet[rng() % alphabet.size()];
    return s;
  };
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string p = pick(pattern_chars, 7), t = pick(text_chars, 7);
    int flags = static_cast<int>(rng() % 8);
    int want = reference(t.c_str(), flags).match(p.c_str(), t.c_str(), flags);
    ASSERT_EQ(fnmatch(p.c_str(), t.c_str(), flags), want)
        << "'" << p << "' against '" << t << "' flags " << flags;
    matches += want == 0;
  }
  EXPECT_GT(matches, 1000);  // the random cases are not all trivial refusals
}

}  // namespace
