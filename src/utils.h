// Support routines: the memory-exhaustion report, string lists, number and time texts,
// paths and local files.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base.h"
#include "vorn.h"

// Installs a std::new_handler for an exhausted heap: it clears save_log_p, logs
// "%s: %s: Not enough memory.\n" with exec_name and "new", and ends the program with status 1.
void install_new_handler();

// A programming error: "PROG: UNIT: FUNCTION: Assertion `TEXT' failed." on the standard
// error stream, then the program ends, whatever the build type (NDEBUG must not silence it).
[[noreturn]] void assertion_failed(const char *unit, const char *func, const char *text);
#define VORN_ASSERT(unit, cond, text) ((cond) ? (void)0 : assertion_failed(unit, __func__, text))

// Copy of the bytes [beg, end).
std::string strdupdelim(const char *beg, const char *end);

// Sorted string list without duplicates (or in insertion order with SLIST_NOSORT).
enum { SLIST_NOSORT = 1 };
using slist = std::vector<std::string>;
void add_slist(slist &l, const std::string &s, int flags);
// 1 when s is in l; l must be kept sorted (filled without SLIST_NOSORT).
int in_slist(const slist &l, const std::string &s);

// 1 when s1 is a prefix of s2.
int frontcmp(const char *s1, const char *s2);
// Extension of the last path component, or nullopt when it has none.
opt_string suffix(const char *path);
// Number with a comma every three digits, in a static buffer overwritten by the next call.
const char *legible(long n);
// Count of decimal digits of n; the sign is not counted.
int numdigit(long n);
// Room long_to_string needs for any 64-bit value: 19 digits, a sign and the terminator.
enum { LONG_STRING_SIZE = 21 };
// Decimal text of n, "-" first for negatives; buffer holds at least LONG_STRING_SIZE bytes.
void long_to_string(char *buffer, long n);
// Current local time of day "%02d:%02d:%02d" in a static buffer; stores the clock in *tm when given.
const char *time_str(time_t *tm);
// Text of a URL parse error code (URLBADPROTO, URLBADPORTNUM, URLBADHOSTNAME).
const char *uerrmsg(int code);
// Size of the buffer pwd_cuserid fills; longer names are cut to fit.
enum { PWD_CUSERID_SIZE = 32 };
// Login name of the real user id; copied into buf when given (PWD_CUSERID_SIZE bytes, the copy
// is bounded by that and always terminated), else a pointer to the C library's own text,
// valid until the next user database call. nullptr when unknown.
const char *pwd_cuserid(char *buf);

// Canonical form of a URL directory path, in place: no "." segments, ".." folded into its
// parent (never climbing above the start), no doubled or trailing slashes; "/" when nothing is left.
void path_simplify(std::string &path);
// Creates every missing directory of path (mode 0777 less the umask; the root is never
// made); 0 on success, -1 on failure. Logs nothing.
int make_directory(const std::string &path);
// 1 when name can be accessed at all, else 0.
int file_exists_p(const char *name);
// 1 when name exists and is not a directory; a symbolic link counts as itself.
int file_non_directory_p(const char *name);
// Sets access and modification times; logs "utime: %s\n" on failure.
void touch(const char *name, time_t tm);
// Removes name when it is a symbolic link; 0 when done or not a link, else unlink's result.
int remove_link(const char *name);
// Rest of the stream.
std::string load_file(FILE *fp);
// Moves the program to the background; returns only in the child. Without a log file it
// picks a fresh "vorn-log" name for opt.logfile first. A failed fork exits with status 1.
void fork_to_background();

// ---------------------------------------------------------------------------
// Accept/reject rules: the one place that decides which files and directories a
// recursive, wildcard or listing-driven retrieval takes, for FTP and HTTP alike.

// Flag of accdir: a leading "/" of the directory and of plain (wildcard-free) list entries
// is ignored.
enum { ACCDIR_ABSOLUTE = 1 };

// 1 when any entry of list matches s: a wildcard entry through fnmatch (flags 0); a plain
// entry when it equals s, or with backward set when s ends with it (case-sensitive).
int in_acclist(const std::vector<std::string> &list, const char *s, int backward);
// 1 when the file name of path (after its last "/") may be retrieved under opt.accept
// and opt.reject (plain entries are suffixes: "gif" takes "a.gif" and "agif").
int acceptable(const char *path);
// 1 when directory may be entered under opt.includedirectories and
// opt.excludedirectories: a wildcard entry matches through fnmatch with FNM_PATHNAME, a
// plain entry when it is a prefix of directory. An include list that is set but empty
// refuses every directory.
int accdir(const char *directory, int flags);
