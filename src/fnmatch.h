// Shell-style wildcard matching for accept/reject rules, FTP globbing and robots rules.
#pragma once

// Matching flags. This unit is the engine's own matcher: the C library's <fnmatch.h>
// must not be included beside this header (its macros would collide with these names).
enum { FNM_PATHNAME = 1, FNM_NOESCAPE = 2, FNM_PERIOD = 4 };
enum { FNM_NOMATCH = 1 };

// 0 when text matches pattern, FNM_NOMATCH when it does not, and -1 with errno EINVAL for
// flags outside the three above. "*" matches any run of characters, "/" included even with
// FNM_PATHNAME; "?" and "[...]" ("!" or "^" negates, "a-z" ranges, compared as signed
// bytes) match one character, never a "/" under FNM_PATHNAME; a backslash quotes the next
// character unless FNM_NOESCAPE; with FNM_PERIOD a "." at the start of text (or after a
// "/" under FNM_PATHNAME) is matched only by a literal ".". Time is linear in the product
// of the two lengths, whatever the pattern.
int fnmatch(const char *pattern, const char *text, int flags);

// 1 when s holds any of "*", "?", "[" or "]", else 0.
int has_wildcards_p(const char *s);
