// Today's web in HTTP requests and answers: the run's cookies, the codings offered.
#include "http-web.h"

#include <ctime>

#include "body-decode.h"
#include "cookies.h"
#include "init.h"
#include "log.h"
#include "run.h"
#include "url.h"

namespace {

// The requested server as the store sees it: the host in lower case (names are
// case-insensitive), the path without its query.
cookie_url cookie_target(const parsed_url *ru) {
  cookie_url to;
  to.host = ru->host;
  for (char &c : to.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  to.path = ru->path.substr(0, ru->path.find('?'));
  if (to.path.empty() || to.path[0] != '/') to.path.insert(0, "/");
  to.secure = ru->tls;
  return to;
}

}  // namespace

// A continuation asks for the body as it is stored: the offsets of a range are those of
// the encoded body, and a decoder could not start in the middle of a stream.
std::string accept_encoding_line(long restart_at) {
  if (opt.compression == COMPRESSION_NONE) return "";
  if (restart_at) return "Accept-Encoding: identity\r\n";
  return std::string("Accept-Encoding: ") + offered_codings() + "\r\n";
}

int http_process_codings(const char *hdr, void *arg) {
  parse_codings(hdr, static_cast<body_codings *>(arg));
  return 1;
}

std::string cookie_request_line(const parsed_url *ru, std::string *shown) {
  shown->clear();
  if (!opt.cookies) return "";
  std::string value = run.cookies.header_for(cookie_target(ru), time(nullptr));
  if (value.empty()) return "";
  *shown = "Cookie: " + masked_cookie_pairs(value) + "\r\n";
  return "Cookie: " + value + "\r\n";
}

void take_set_cookies(const parsed_url *ru, const std::vector<std::string> &values) {
  if (!opt.cookies || values.empty()) return;
  const cookie_url from = cookie_target(ru);
  const time_t now = time(nullptr);
  for (const std::string &v : values) {
    cookie_outcome o = run.cookies.set_cookie(v, from, now);
    if (!opt.debug) continue;
    const std::string name = printable(o.name);
    switch (o.verdict) {
      case COOKIE_STORED:
        debug_logprintf("Cookie %s=<hidden> stored for %s.\n", name.c_str(), printable(o.domain).c_str());
        break;
      case COOKIE_EXPIRED:
        debug_logprintf("Cookie %s expired: removed from %s.\n", name.c_str(), printable(o.domain).c_str());
        break;
      case COOKIE_REFUSED:
        debug_logprintf("Cookie %s from %s refused: %s.\n", name.empty() ? "?" : name.c_str(),
                        printable(from.host).c_str(), o.reason);
        break;
    }
  }
}

void load_run_cookies() {
  if (!opt.loadcookies || !opt.cookies) return;
  std::string err;
  if (!run.cookies.load(opt.loadcookies->c_str(), time(nullptr), &err)) {
    logprintf(UNLESS_QUIET, "Cannot read cookies from `%s' (%s).\n", opt.loadcookies->c_str(),
              err.c_str());
    return;
  }
  debug_logprintf("Loaded %ld cookies from `%s'.\n", static_cast<long>(run.cookies.all().size()),
                  opt.loadcookies->c_str());
}

bool save_run_cookies() {
  if (!opt.savecookies || !opt.cookies) return true;
  std::string err;
  if (!run.cookies.save(opt.savecookies->c_str(), opt.keepsessioncookies, time(nullptr), &err)) {
    logprintf(ALWAYS_SHOWN, "Cannot save cookies to `%s' (%s).\n", opt.savecookies->c_str(),
              err.c_str());
    return false;
  }
  debug_logprintf("Saved cookies to `%s'.\n", opt.savecookies->c_str());
  return true;
}
