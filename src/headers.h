// HTTP response head lines and the generic header value parsers.
#pragma once

#include <string>

#include "rbuf.h"
#include "vorn.h"

enum { HEADER_OK = 0, HEADER_ERROR = 1, HEADER_EOF = 2, HEADER_TOO_LONG = 3 };
enum { HEADER_NO_CONTINUATION = 2 };
// A single head line (continuations included) may not grow past this many bytes: a peer
// that never sends a line end must not make the client eat memory.
constexpr size_t HEADER_LINE_MAX = 64 * 1024;

// Reads one line into *line (without its final line end), joining continuation lines
// unless HEADER_NO_CONTINUATION. *line always holds what was read.
int header_get(rbuf *rbuf, std::string *line, int flags);
using header_parser = int (*)(const char *value, void *closure);
// The parser's result when header is the named header ("Name:" case-insensitive), else 0.
int header_process(const char *header, const char *name, header_parser procfun, void *arg);
int skip_lws(const char *string);
// closure: long*. 1 when the value is all digits (and fits).
int header_extract_number(const char *header, void *closure);
// closure: opt_string*.
int header_strdup(const char *header, void *closure);
