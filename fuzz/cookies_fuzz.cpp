// Set-Cookie values and cookies.txt lines from outside: the store's parser and bounds, the
// Cookie line it then sends, its masked form, and a file saved and read back.
#include <cstdint>
#include <string>

#include "cookies.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in(reinterpret_cast<const char *>(data), size);
  static const std::string home = fuzz_support::enter_private_dir("cookies");
  const time_t now = 1700000000;
  // The first line picks the request host and path; every later line is one Set-Cookie.
  size_t nl = in.find('\n');
  std::string first = in.substr(0, nl);
  cookie_url from{"www.example.com", "/d/f.html", first.find('s') != std::string::npos};
  if (first.find('h') != std::string::npos) from.host = "127.0.0.1";
  cookie_jar jar;
  size_t at = nl == std::string::npos ? in.size() : nl + 1;
  while (at < in.size()) {
    size_t end = in.find('\n', at);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(at, end - at);
    jar.set_cookie(line, from, now);
    (void)masked_header_line("Set-Cookie: " + line);
    (void)cookie_date(line);
    at = end + 1;
  }
  FUZZ_CHECK(jar.all().size() <= COOKIES_MAX, "store past its bound");
  for (const cookie &c : jar.all()) {
    FUZZ_CHECK(c.name.size() + c.value.size() <= COOKIE_MAX_BYTES, c.name);
    FUZZ_CHECK(c.host_only ? c.domain == from.host : domain_match(from.host, c.domain), c.domain);
    FUZZ_CHECK(!c.secure || from.secure, "Secure cookie from plain http");
  }
  std::string line = jar.header_for(from, now);
  FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, line);
  (void)masked_cookie_pairs(line);

  // The same bytes as a cookies.txt file: loaded, saved, loaded again alike.
  const std::string file = home + "/cookies.txt", saved = home + "/saved.txt";
  FILE *fp = fopen(file.c_str(), "wb");
  if (!fp) return 0;
  fwrite(in.data(), 1, in.size(), fp);
  fclose(fp);
  cookie_jar loaded;
  std::string err;
  loaded.load(file.c_str(), now, &err);
  if (loaded.save(saved.c_str(), true, now, &err)) {
    cookie_jar again;
    FUZZ_CHECK(again.load(saved.c_str(), now, &err), err);
    FUZZ_CHECK(again.all().size() == loaded.all().size(), "cookies lost in a saved file");
  }
  return 0;
}
