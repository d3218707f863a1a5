// Local file names derived from URLs: whatever the URL and the naming settings, the name
// stays below the download directory, one safe component at a time, holds no NUL, and
// keeps what tells two URLs apart: the file the URL names (never the default name in its
// place) and, in a mirrored tree, the port of a server off its scheme's own.
//
// Input: one byte of settings, then the URL text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "local-name.h"
#include "local-tree.h"
#include "run.h"
#include "url.h"

namespace {

// Prefixes as a user gives them; the second to last holds characters a mirrored tree's
// names encode ("my dl" is "my%20dl" there).
const char *const prefixes[] = {".", "dl", "/tmp/vorn-fuzz-prefix", "a/b", "my dl/x~y", "/tmp/p%q r"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_support::reset_settings();
  begin_run();
  const unsigned flags = data[0];
  opt.dirstruct = flags & 1;
  opt.addhostdir = (flags >> 1) & 1;
  opt.noclobber = (flags >> 2) & 1;
  opt.cutdirs = (flags >> 3) & 3;
  opt.dirprefix = prefixes[((flags >> 5) & 7) % (sizeof prefixes / sizeof *prefixes)];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  auto u = newurl();
  if (parseurl(text.c_str(), u.get(), 0) != URLOK) return 0;
  // Where a file of that name exists, the unique name adds ".N" to the last component,
  // which keeps it a safe component.
  std::string name = url_filename(u.get());
  const std::string what = "url [" + u->url + "] settings " + std::to_string(flags) + " -> [" + name + "]";

  FUZZ_CHECK(name.find('\0') == std::string::npos, what);
  std::string rest = name;
  if (opt_string root = download_root()) {
    std::string prefix = *root + "/";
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

  // The default name stands only for a URL that names no file.
  const std::string last = rest.substr(rest.rfind('/') == std::string::npos ? 0 : rest.rfind('/') + 1);
  const bool names_file = !u->file.empty() && u->file != "." && u->file != "..";
  if (names_file && u->file.compare(0, 10, "index.html") != 0)
    FUZZ_CHECK(last.compare(0, 10, "index.html") != 0, what);
  if (!names_file) FUZZ_CHECK(last.compare(0, 10, "index.html") == 0, what);

  // A server off its scheme's port has a tree of its own.
  if (opt.dirstruct && opt.addhostdir && u->port != default_port(u->proto, u->tls)) {
    const std::string port = ":" + std::to_string(u->port);
    const std::string host_dir = rest.substr(0, rest.find('/'));
    FUZZ_CHECK(host_dir.ends_with(port), what);
  }
  // Asked again in the same run, the URL keeps its name; another URL never gets it.
  FUZZ_CHECK(url_filename(u.get()) == name, what);
  return 0;
}
