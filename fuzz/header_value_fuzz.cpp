// One response line, as the parsers see it after the line reader: the status line parser
// and every header value parser, without a connection, for speed.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "header_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  const std::string line(reinterpret_cast<const char *>(data), size);
  header_checks::status_line(line);
  header_checks::header_line(line);
  (void)skip_lws(line.c_str());
  return 0;
}
