// Declarations shared by every engine unit: status codes, document flags, log levels, program names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

static_assert(sizeof(long) == 8, "byte counts are kept in long and must be 64-bit");

// Engine-wide status codes. Protocol codes of parsed URLs are members too, so one
// value can travel from the network layer up to the driver unchanged.
enum retr_code {
  CONNOK, HOSTFAIL, SOCKFAIL, CONNFAIL, CONNREFUSED, REDIRECTED,
  DATAPORTFAIL, BINDFAIL, BINDDONE, LISTENFAIL, ACCEPTFAIL, ACCEPTDONE,
  FTPDONE, FTPBADLOGIN, FTPLOGINREFUSED, FTPPORTFAIL, FTPNOSUCHFILE, FTPBADTYPE,
  FTPREADFAIL, FTPSERVERFAIL, FTPTRANSFERCUT, FTPNORESUME,
  URLOK, URLHTTP, URLFTP, URLFILE, URLBADPROTO, URLBADPORTNUM, URLBADHOSTNAME,
  FILEOPENFAIL, FILEWRITEFAIL, HTTPEOF, HTTPREADFAIL,
  RETRDONE, DEPTHEXCEEDED, RETRFAILED, FTPPASVBAD, FTPPASVREFUSED,
  TRANSFERDONE, TRIESEXHAUSTED, RANGEFAIL, ROBOTSDONE, ROBOTSFAIL,
  PROXYFAIL, AUTHFAIL, QUOTAEXCEEDED, SENDFAIL,
  TLSFAIL,  // a TLS session that cannot be set up: an untrusted certificate, a peer without TLS
  FTPLISTTOOLONG  // a listing past its bounds (FTP_LS_MAX_BYTES, FTP_LS_MAX_ENTRIES): cut, not used
};

// Bits of the document flags word passed by address along the retrieval chain.
enum {
  DT_IS_HTML = 1,
  DT_STATUS_OK = 2,
  DT_HEAD_ONLY = 4,
  DT_NO_CACHE = 8,
  DT_ACCEPT_RANGES = 16,
  // This retrieval wrote the local file (opened it for writing): not set for a file that -nc
  // or -N left in place, nor when the document went into the -O output document. Only such
  // a file is removed again by the reject rules and --delete-after, and only its robots
  // rules are read.
  DT_WRITTEN = 32
};

enum log_level : int { VERBOSE_ONLY = 0, UNLESS_QUIET = 1, TERSE_ONLY = 2, ALWAYS_SHOWN = 3 };

// A text setting or result that may be absent ("none"), as distinct from empty.
using opt_string = std::optional<std::string>;
// A list setting: nullopt means "no list", which differs from an empty list.
using string_list = std::optional<std::vector<std::string>>;

// The program name without directories, prefix of every problem message.
extern std::string exec_name;
extern const char *const version_string;
