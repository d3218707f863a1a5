// HTTP response head lines and the generic header value parsers.
#include "headers.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "cookies.h"
#include "init.h"
#include "log.h"

int header_get(rbuf *rbuf, std::string *line, int flags) {
  std::string &l = *line;
  l.clear();
  l.reserve(80);
  for (;;) {
    // HEADER_LINE_MAX counts every byte of the line as read, line ends included, so the
    // cap holds for a folded header as well as for one that never ends.
    if (l.size() >= HEADER_LINE_MAX) return HEADER_TOO_LONG;
    char c;
    int res = rbuf_readchar(rbuf, &c);
    if (res == 0) return HEADER_EOF;
    if (res < 0) return HEADER_ERROR;
    l.push_back(c);
    if (c != '\n') continue;

    size_t i = l.size() - 1;  // position of this line feed
    bool ends_now = (flags & HEADER_NO_CONTINUATION) || i == 0 || (i == 1 && l[0] == '\r');
    if (!ends_now) {
      char next;
      res = rbuf_peek(rbuf, &next);
      if (res == 0) return HEADER_EOF;
      if (res < 0) return HEADER_ERROR;
      if (next == ' ' || next == '\t') continue;
    }
    l.pop_back();
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Cookie values are secrets like passwords: the debug log shows their names only.
    if (opt.debug) debug_logprintf("%s\n", printable(masked_header_line(l)).c_str());
    return HEADER_OK;
  }
}

int header_process(const char *header, const char *name, header_parser procfun, void *arg) {
  size_t n = strlen(name);
  if (strncasecmp(header, name, n) != 0) return 0;
  header += n;
  if (*header != ':') return 0;
  ++header;
  header += skip_lws(header);
  return procfun(header, arg);
}

int skip_lws(const char *string) {
  const char *p = string;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return static_cast<int>(p - string);
}

int header_extract_number(const char *header, void *closure) {
  long result = 0;
  const char *p = header;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    // A value too large for a byte count is as unusable as one with letters in it.
    if (result > (LONG_MAX - digit) / 10) return 0;
    result = result * 10 + digit;
  }
  if (*p) return 0;
  *static_cast<long *>(closure) = result;
  return 1;
}

int header_strdup(const char *header, void *closure) {
  *static_cast<opt_string *>(closure) = header;
  return 1;
}
