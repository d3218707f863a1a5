// The authentication challenge of a 401 answer: scheme recognition, the Digest attribute
// reader and the authorization line built from the challenge.
//
// Input: the WWW-Authenticate value; a line feed in it ends the value, and what follows
// becomes the user name (so credentials with odd bytes are encoded too).
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  const std::string input(reinterpret_cast<const char *>(data), size);
  size_t nl = input.find('\n');
  const std::string challenge = input.substr(0, nl).c_str();
  const std::string user = nl == std::string::npos ? "user" : input.substr(nl + 1).c_str();
  const char *au = challenge.c_str();

  (void)known_authentication_scheme_p(au);
  for (const char *name : {"realm", "nonce", "opaque"}) {
    opt_string value;
    int n = extract_header_attr(au, name, &value);
    FUZZ_CHECK(n >= -1 && n <= static_cast<int>(challenge.size()), challenge);
    if (n > 0) FUZZ_CHECK(value && value->size() < static_cast<size_t>(n), challenge);
  }
  opt_string line = create_authorization_line(au, user.c_str(), "secret", "GET", "/dir/f");
  if (line) {
    FUZZ_CHECK(line->compare(0, 15, "Authorization: ") == 0, *line);
    FUZZ_CHECK(line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0, *line);
  }
  std::string basic = basic_authentication_encode(user.c_str(), "secret", "Proxy-Authorization");
  // One header line: the Base64 text holds no line break whatever the user name holds.
  FUZZ_CHECK(basic.find_first_of("\r\n") == basic.size() - 2, basic);
  return 0;
}
