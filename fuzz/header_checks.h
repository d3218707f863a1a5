// What the response-head targets do with one line: the status line parser and every
// header value parser the HTTP client offers a line to, with their promises checked.
#pragma once

#include <string>

#include "fuzz_support.h"
#include "headers.h"
#include "http.h"

namespace header_checks {

inline void status_line(const std::string &line) {
  const char *reason = nullptr;
  int status = parse_http_status_line(line.c_str(), &reason);
  if (status < 0) return;
  FUZZ_CHECK(status <= 999, line);
  FUZZ_CHECK(reason && reason >= line.c_str() && reason <= line.c_str() + line.size(), line);
}

// Offers the line to each header the client reads, the way the response loop does, and
// the values it keeps to the code that uses them later (dates, the challenge).
inline void header_line(const std::string &line) {
  const char *l = line.c_str();
  long length = -1;
  if (header_process(l, "Content-Length", header_extract_number, &length))
    FUZZ_CHECK(length >= 0, line);
  opt_string type;
  if (header_process(l, "Content-Type", http_process_type, &type))
    FUZZ_CHECK(type && type->size() <= line.size(), line);
  opt_string location;
  header_process(l, "Location", header_strdup, &location);
  opt_string modified;
  if (header_process(l, "Last-Modified", header_strdup, &modified)) (void)http_atotm(modified->c_str());
  int none = 0;
  header_process(l, "Accept-Ranges", http_process_none, &none);
  content_range range;
  if (header_process(l, "Content-Range", http_process_range, &range))
    FUZZ_CHECK(range.range_first >= 0 && range.range_last >= 0 && range.range_total >= 0, line);
  opt_string challenge;
  if (header_process(l, "WWW-Authenticate", header_strdup, &challenge) &&
      known_authentication_scheme_p(challenge->c_str())) {
    opt_string auth = create_authorization_line(challenge->c_str(), "user", "secret", "GET", "/dir/f");
    if (auth) {
      FUZZ_CHECK(auth->compare(0, 15, "Authorization: ") == 0, *auth);
      FUZZ_CHECK(auth->size() >= 2 && auth->compare(auth->size() - 2, 2, "\r\n") == 0, *auth);
    }
  }
}

}  // namespace header_checks
