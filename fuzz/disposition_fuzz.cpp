// Header values of today's web from outside: Content-Disposition through the name parser
// and the reducer, and Transfer-Encoding or Content-Encoding through the codings parser.
#include <cstdint>
#include <string>

#include "body-decode.h"
#include "content-disposition.h"
#include "fuzz_support.h"
#include "local-name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Header values are texts: a NUL ends one.
  const std::string value(reinterpret_cast<const char *>(data), size);
  const char *v = value.c_str();
  if (opt_string raw = disposition_filename(v)) {
    if (opt_string name = safe_disposition_name(*raw)) {
      FUZZ_CHECK(safe_local_component_p(*name), *name);
      FUZZ_CHECK(name->find_first_of("/\\") == std::string::npos, *name);
      FUZZ_CHECK(name->front() != '.' && name->size() <= 255, *name);
      for (unsigned char c : *name) FUZZ_CHECK(c >= 0x20 && c != 0x7f, *name);
      // Reducing a safe name changes nothing.
      FUZZ_CHECK(safe_disposition_name(*name) == name, *name);
    }
  }
  body_codings codings;
  parse_codings(v, &codings);
  FUZZ_CHECK(codings.list.size() <= value.size(), "more codings than bytes");
  return 0;
}
