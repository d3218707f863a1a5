// URLs found in a plain text file (-i): every piece the scanner cuts out is a slice of the
// text that starts with a protocol name, and goes through the URL parser without harm.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "url.h"

namespace {

std::string list_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  list_path = fuzz_support::enter_private_dir("vorn-fuzz-url-list") + "/urls";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  fuzz_support::write_file(list_path, data, size);
  const std::string text(reinterpret_cast<const char *>(data), size);

  for (const urlpos &pos : get_urls_file(list_path.c_str())) {
    FUZZ_CHECK(!pos.url.empty() && text.find(pos.url) != std::string::npos, pos.url);
    FUZZ_CHECK(has_proto(pos.url.c_str()), pos.url);
    auto u = newurl();
    (void)parseurl(pos.url.c_str(), u.get(), 0);
  }
  return 0;
}
