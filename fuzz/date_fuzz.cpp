// HTTP dates (Last-Modified) and the locale-free strptime under them.
//
// Input: a date text; when it holds a line feed, the part before it is also tried as a
// strptime format on the part after it.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "cmpt.h"
#include "fuzz_support.h"
#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::string text = input.c_str();
  (void)http_atotm(text.c_str());

  size_t nl = input.find('\n');
  if (nl == std::string::npos) return 0;
  const std::string format = input.substr(0, nl).c_str();
  const std::string date = input.substr(nl + 1).c_str();
  struct tm tm{};
  const char *end = cmpt::strptime(date.c_str(), format.c_str(), &tm);
  if (end)
    FUZZ_CHECK(end >= date.c_str() && end <= date.c_str() + date.size(), format + " / " + date);
  return 0;
}
