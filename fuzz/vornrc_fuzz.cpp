// The startup file and -e commands: any text goes through the line parser and the command
// handlers without harm, and the settings that end up in request headers stay single
// header lines.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "init.h"

namespace {

std::string vornrc_path;

// Extra headers are whole lines, each ended by CR LF, with no other line break inside.
void check_header_settings(const std::string &what) {
  if (opt.header) {
    const std::string &h = *opt.header;
    size_t i = 0;
    while (i < h.size()) {
      size_t crlf = h.find("\r\n", i);
      FUZZ_CHECK(crlf != std::string::npos, what);
      FUZZ_CHECK(h.substr(i, crlf - i).find_first_of("\r\n") == std::string::npos, what);
      FUZZ_CHECK(check_user_specified_header(h.substr(i, crlf - i).c_str()), what);
      i = crlf + 2;
    }
  }
  if (opt.useragent) FUZZ_CHECK(opt.useragent->find_first_of("\r\n") == std::string::npos, what);
  for (long v : {opt.tries, opt.reclevel, opt.quota, opt.timeout, opt.wait, opt.backups,
                 opt.cutdirs, opt.dotbytes})
    FUZZ_CHECK(v >= 0, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vornrc_path = fuzz_support::enter_private_dir("vorn-fuzz-vornrc") + "/.vornrc";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);

  fuzz_support::reset_settings();
  fuzz_support::write_file(vornrc_path, data, size);
  run_vornrc(vornrc_path.c_str());
  check_header_settings(input);

  // The same text as -e commands, one per line, each applied when it parses.
  fuzz_support::reset_settings();
  for (size_t i = 0; i <= input.size();) {
    size_t nl = input.find('\n', i);
    if (nl == std::string::npos) nl = input.size();
    const std::string line = input.substr(i, nl - i);
    std::string com, val;
    if (parse_line(line.c_str(), com, val) == 1) {
      FUZZ_CHECK(!com.empty() && com.find_first_of("_-") == std::string::npos, line);
      (void)setval(com.c_str(), val.c_str());
    }
    i = nl + 1;
  }
  check_header_settings(input);
  return 0;
}
