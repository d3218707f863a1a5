// Fuzz target: the HTML link scanner and the link lists built from its results. Every link
// must lie inside the page, be non-empty and be recorded with the very bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html.h"
#include "init.h"
#include "log.h"
#include "url.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

void scan_directly(const char *buf, long n) {
  long size = 0;
  for (const char *p = htmlfindurl(buf, n, &size, 1); p;
       p = htmlfindurl(p + size, n - (p + size - buf), &size, 0)) {
    check(p >= buf && size > 0 && size <= n && p + size <= buf + n);
    if (const char *base = html_base())
      check(std::strlen(base) <= static_cast<size_t>(n));
  }
  check(html_base() == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    defaults();
    log_init("/dev/null", 0);
    ready = true;
  }
  // The first byte picks the settings, the rest is the page, in a buffer of its own size so
  // that the sanitizer sees any read past its end.
  const uint8_t mode = size ? data[0] : 0;
  std::vector<char> page(data + (size ? 1 : 0), data + size);
  const char *buf = page.data();
  const long n = static_cast<long>(page.size());

  opt.debug = (mode & 1) != 0;
  opt.quiet = (mode & 2) != 0;
  if (mode & 4)
    opt.base = "http://setting/dir/";
  else
    opt.base.reset();
  const char *this_url = (mode & 8) ? "http://u:p@h:80/d/i.html" : nullptr;

  scan_directly(buf, n);
  urlpos_list list = get_urls_html_text("fuzz.html", buf, n, this_url, (mode & 16) != 0);
  long last_end = 0;
  for (const urlpos &l : list) {
    check(l.pos >= last_end && l.size > 0 && l.pos + l.size <= n);
    check(l.raw.size() == static_cast<size_t>(l.size) &&
          std::memcmp(buf + l.pos, l.raw.data(), l.raw.size()) == 0);
    check(!l.url.empty());
    last_end = l.pos + l.size;
  }
  return 0;
}
