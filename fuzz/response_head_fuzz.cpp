// A response head read from a connection through the read buffer, line by line as the
// HTTP client reads it (status line without continuations, then folded header lines up
// to the empty line), each line handed to the status and header value parsers.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "header_checks.h"
#include "headers.h"
#include "rbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  fuzz_support::served_bytes server(std::string(reinterpret_cast<const char *>(data), size));
  rbuf rb;
  rbuf_initialize(&rb, server.fd());
  for (int n = 1;; ++n) {
    std::string line;
    int res = header_get(&rb, &line, n == 1 ? HEADER_NO_CONTINUATION : 0);
    FUZZ_CHECK(line.size() <= HEADER_LINE_MAX, std::to_string(line.size()));
    if (res != HEADER_OK) break;
    if (n == 1) {
      header_checks::status_line(line);
      continue;
    }
    if (line.empty()) break;
    header_checks::header_line(line);
  }
  // The body starts with whatever the head left in the buffer.
  char body[4096];
  while (rbuf_flush(&rb, body, sizeof body) > 0) {
  }
  return 0;
}
