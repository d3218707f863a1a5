// Local file names derived from URLs: whatever the URL and the naming settings, the name
// stays below the download directory, one safe component at a time.
//
// Input: one byte of settings, then the URL text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "local-name.h"
#include "url.h"

namespace {

// Prefixes without unsafe characters, so they appear in the name exactly as given.
const char *const prefixes[] = {".", "dl", "/tmp/vorn-fuzz-prefix", "a/b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_support::reset_settings();
  const unsigned flags = data[0];
  opt.dirstruct = flags & 1;
  opt.addhostdir = (flags >> 1) & 1;
  opt.noclobber = (flags >> 2) & 1;
  opt.cutdirs = (flags >> 3) & 3;
  opt.dirprefix = prefixes[(flags >> 5) & 3];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  auto u = newurl();
  if (parseurl(text.c_str(), u.get(), 0) != URLOK) return 0;
  // Where a file of that name exists, the unique name adds ".N" to the last component,
  // which keeps it a safe component.
  std::string name = url_filename(u.get());
  const std::string what = "url [" + u->url + "] settings " + std::to_string(flags) + " -> [" + name + "]";

  FUZZ_CHECK(name.find('\0') == std::string::npos, what);
  std::string rest = name;
  if (*opt.dirprefix != ".") {
    std::string prefix = *opt.dirprefix + "/";
    FUZZ_CHECK(rest.compare(0, prefix.size(), prefix) == 0, what);
    rest.erase(0, prefix.size());
  }
  FUZZ_CHECK(!rest.empty() && rest[0] != '/', what);
  for (size_t i = 0; i <= rest.size();) {
    size_t end = rest.find('/', i);
    if (end == std::string::npos) end = rest.size();
    FUZZ_CHECK(safe_local_component_p(rest.substr(i, end - i)), what);
    i = end + 1;
  }
  if (!opt.dirstruct) FUZZ_CHECK(rest.find('/') == std::string::npos, what);
  return 0;
}
