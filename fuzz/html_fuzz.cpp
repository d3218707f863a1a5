// Fuzz target: the HTML link scanner and the link lists built from its results. Every link
// must lie inside the page, be non-empty and be recorded with the very bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

struct found_link {
  long pos;
  std::string text;
  bool operator==(const found_link &o) const { return pos == o.pos && text == o.text; }
};

std::vector<found_link> scan_directly(const char *buf, long n) {
  std::vector<found_link> found;
  long size = 0;
  for (const char *p = htmlfindurl(buf, n, &size, 1); p;
       p = htmlfindurl(p + size, n - (p + size - buf), &size, 0)) {
    check(p >= buf && size > 0 && size <= n && p + size <= buf + n);
    if (const char *base = html_base())
      check(std::strlen(base) <= static_cast<size_t>(n));
    found.push_back({p - buf, std::string(p, static_cast<size_t>(size))});
  }
  check(html_base() == nullptr);
  return found;
}

// The same page fed to a scanner in pieces of a few bytes, the sink stopping the scan now
// and then: it must find exactly what the whole page gives.
std::vector<found_link> scan_in_pieces(const char *buf, long n, uint8_t mode) {
  html_scanner scanner;
  std::vector<found_link> found;
  const long piece = 1 + (mode >> 5);
  long i = 0;
  while (i < n) {
    const long len = piece < n - i ? piece : n - i;
    i += scanner.scan(buf + i, len, [&](long pos, std::string_view text) {
      check(pos >= 0 && pos + static_cast<long>(text.size()) <= n &&
            std::memcmp(buf + pos, text.data(), text.size()) == 0);
      found.push_back({pos, std::string(text)});
      return found.size() % 3 != 0;
    });
  }
  return found;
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

  check(scan_directly(buf, n) == scan_in_pieces(buf, n, mode));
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
