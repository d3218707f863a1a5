// FTP directory listings in the Unix long layout ("ls -l") turned into file records.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "vorn.h"

enum ftype { PLAINFILE = 0, DIRECTORY = 1, SYMLINK = 2, UNKNOWN = 3 };

// One entry of a listing. Every name in a parsed list is usable as one local path
// component and as a command argument: never empty, "." or "..", and free of "/", NUL,
// CR and LF (ftp_listed_name_usable_p).
struct fileinfo {
  ftype type = UNKNOWN;
  std::string name;          // as listed, without its type marker ("/", "@" or "*")
  long size = 0;             // bytes as listed; 0 when not listed, -1 when the listed
                             // number does not fit in 64 bits (unknown)
  time_t mtime = -1;         // -1 when the date could not be read or converted
  int permissions = 0;       // 0 to 0777; 0 when the mode column is too short
  opt_string link_target;    // for SYMLINK only: the text after " -> ", never empty
};

// In listing order.
using fileinfo_list = std::vector<fileinfo>;

// The bounds of one listing. A directory of a hundred thousand entries lists in a few
// megabytes; past these a listing is no directory's (an endless LIST once sent 2.78 GB in
// a second and a half), and reading it whole would take memory and disk without limit.
// The bytes are counted as the listing arrives, the entries as they are parsed.
enum : long { FTP_LS_MAX_BYTES = 16L << 20, FTP_LS_MAX_ENTRIES = 100000 };

// The listing saved in file, parsed. nullopt when it cannot be had, with the reason in
// *why when given: FILEOPENFAIL (after "%s: %s\n" at UNLESS_QUIET) when the file cannot be
// opened, FTPLISTTOOLONG (after "FILE: the listing has more than 100,000 entries; it is not
// used.\n" at UNLESS_QUIET) past FTP_LS_MAX_ENTRIES. An empty list when it holds no
// usable line. The one place where another listing layout would be chosen.
std::optional<fileinfo_list> ftp_parse_ls(const char *file, retr_code *why = nullptr);
// The same for the Unix layout. Lines that do not fit it are skipped one by one, with
// "Skipping.\n" in debug mode; a line past FTP_LS_MAX_LINE bytes is skipped whole. A
// listing with lines but not one in the Unix layout says so: "FILE: the listing is in the
// MS-DOS layout, which is not read here (...)" (VMS, or an unknown one) at UNLESS_QUIET.
std::optional<fileinfo_list> ftp_parse_unix_ls(const char *file, retr_code *why = nullptr);

// A listing's bytes on their way into its local file, cut at FTP_LS_MAX_BYTES: what comes
// past the bound is not written (the write fails with EFBIG) and cut() tells of it. The
// stream is unbuffered; it writes into file, which it neither flushes nor closes.
class listing_stream {
 public:
  explicit listing_stream(FILE *file);
  ~listing_stream();
  listing_stream(const listing_stream &) = delete;
  listing_stream &operator=(const listing_stream &) = delete;
  // The stream to write the listing to (file itself when no stream could be made).
  FILE *get() const { return stream_ ? stream_ : file_; }
  bool cut() const { return cut_; }

 private:
  static ssize_t write(void *cookie, const char *buf, size_t n);
  FILE *file_;
  FILE *stream_ = nullptr;
  long written_ = 0;
  bool cut_ = false;
};

// Longest listing line read. Names are at most 255 bytes and link targets 4096 on the
// systems that serve these listings; a line far beyond that is not a listing line, and
// bounding it keeps a hostile listing from growing our memory.
enum { FTP_LS_MAX_LINE = 16 * 1024 };

// 1 when a name that a server listed may name a local file and be sent back in a command:
// not empty, not "." or "..", and holding no "/", NUL, CR or LF.
int ftp_listed_name_usable_p(const std::string &name);
