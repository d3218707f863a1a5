// The request head built from a URL, a referring page and a challenge, all of which may
// come from a server: it stays a well-formed head (CR LF lines, one empty line at the
// end), a proxy's request line carries no credentials, and the debug copy shows no
// password.
//
// Input: one byte of settings (proxy, HEAD, no-cache, range, challenge, referer), then the
// URL, the referer and the challenge, each ended by a line feed.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "http.h"
#include "url.h"

namespace {

const char *const secret = "Zq8-secret-Zq8";

std::string next_line(const std::string &s, size_t *pos) {
  size_t nl = s.find('\n', *pos);
  if (nl == std::string::npos) nl = s.size();
  std::string line = s.substr(*pos, nl - *pos);
  *pos = nl < s.size() ? nl + 1 : nl;
  return line.c_str();
}

void check_head(const std::string &head, const std::string &what) {
  FUZZ_CHECK(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0, what + head);
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r') FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n', what + head);
    if (head[i] == '\n') FUZZ_CHECK(i > 0 && head[i - 1] == '\r', what + head);
  }
  FUZZ_CHECK(head.find("\r\n\r\n") == head.size() - 4, what + head);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_support::enter_private_dir("vorn-fuzz-request");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_support::reset_settings();
  const unsigned flags = data[0];
  const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t pos = 0;
  const std::string url = next_line(input, &pos);
  const std::string referer = next_line(input, &pos);
  const std::string challenge = next_line(input, &pos);
  opt.httpuser = "fuzzuser";
  opt.httppasswd = secret;

  auto u = newurl();
  if (parseurl(url.c_str(), u.get(), 0) != URLOK || u->proto != URLHTTP) return 0;
  if ((flags >> 5) & 1) u->referer = referer;
  if (flags & 1) {
    auto proxy = newurl();
    if (parseurl("http://puser:ppass@127.0.0.1:3128/", proxy.get(), 1) != URLOK) abort();
    proxy->proxy = std::move(u);
    u = std::move(proxy);
  }
  const int dt = ((flags >> 1) & 1 ? DT_HEAD_ONLY : 0) | ((flags >> 2) & 1 ? DT_NO_CACHE : 0);
  const long restart_at = (flags >> 3) & 1 ? 1234567890123L : 0;
  const opt_string wwwauth = (flags >> 4) & 1 ? opt_string(challenge) : std::nullopt;

  http_request req = build_http_request(u.get(), dt, restart_at, wwwauth);
  const std::string what = "url [" + url + "] flags " + std::to_string(flags) + ":\n";
  check_head(req.head, what);
  check_head(req.shown, what);
  if (u->proxy) {
    const std::string request_line = req.head.substr(0, req.head.find("\r\n"));
    FUZZ_CHECK(request_line.find('@') == std::string::npos, what + req.head);
  }
  if (input.find(secret) == std::string::npos)
    FUZZ_CHECK(req.shown.find(secret) == std::string::npos, what + req.shown);
  return 0;
}
