// Fuzz target: the robots file reader and the matching of paths against its rules.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "init.h"
#include "log.h"
#include "robots.h"
#include "url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string name;
  if (name.empty()) {
    defaults();
    log_init("/dev/null", 0);
    char tmpl[] = "/tmp/robots_fuzz.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
      std::abort();
    close(fd);
    name = tmpl;
    std::atexit([] { unlink(name.c_str()); });
  }
  FILE *fp = std::fopen(name.c_str(), "wb");
  if (!fp)
    std::abort();
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);

  opt.debug = size && (data[0] & 1);
  string_list rules = parse_robots(name.c_str());
  if (rules)
    for (const std::string &r : *rules)
      if (r.empty())
        std::abort();
  // Paths from the same bytes: rules that hold for themselves must match them.
  static const char *const links[] = {"http://h/", "http://h/%7Ejoe/x.html", "http://h/a%2Fb/c"};
  for (const char *link : links) {
    auto u = newurl();
    if (parseurl(link, u.get(), 0) == URLOK)
      robots_match(u.get(), rules);
  }
  if (rules) {
    for (const std::string &r : *rules) {
      parsed_url u;
      u.proto = URLHTTP;
      u.path = r;
      if (robots_match(&u, rules) != 0)
        std::abort();
    }
  }
  return 0;
}
