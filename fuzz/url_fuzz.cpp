// URL parsing and rebuilding: no crash on any text, and the canonical text of a parsed URL
// parses back to the same record, with the password shown or hidden and without the
// credentials.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "url.h"
#include "utils.h"

namespace {

using fuzz_support::reset_settings;

std::string show(const parsed_url &u) {
  return "url=[" + u.url + "] host=[" + u.host + "] dir=[" + u.dir + "] file=[" + u.file +
         "] user=[" + u.user.value_or("<none>") + "] passwd=[" + u.passwd.value_or("<none>") +
         "] port=" + std::to_string(u.port);
}

bool same_place(const parsed_url &a, const parsed_url &b) {
  return a.proto == b.proto && a.tls == b.tls && a.host == b.host && a.port == b.port && a.dir == b.dir &&
         a.file == b.file;
}

// What goes back through the parser (a redirection's base, a logged URL read again) must
// name the same document, the same credentials, and hide the same password.
void check_canonical(const parsed_url &u) {
  auto again = newurl();
  FUZZ_CHECK(parseurl(u.url.c_str(), again.get(), 1) == URLOK, show(u));
  FUZZ_CHECK(same_place(u, *again), show(u) + " reparsed as " + show(*again));
  FUZZ_CHECK(again->user == u.user && again->passwd == u.passwd,
             show(u) + " reparsed as " + show(*again));
  FUZZ_CHECK(again->url == u.url, show(u) + " reparsed as " + show(*again));

  std::string hidden = *str_url(&u, 1);
  FUZZ_CHECK(hide_password(u.url.c_str()) == hidden, show(u) + " hidden as " + hidden);
  auto masked = newurl();
  FUZZ_CHECK(parseurl(hidden.c_str(), masked.get(), 1) == URLOK, hidden);
  FUZZ_CHECK(same_place(u, *masked), show(u) + " hidden as " + show(*masked));
  if (u.passwd && !u.passwd->empty())
    FUZZ_CHECK(masked->passwd && masked->passwd->find_first_not_of('x') == std::string::npos,
               show(u) + " hidden as " + hidden);

  // The same document without credentials, as a Referer names it.
  std::string bare = without_userinfo(u.url.c_str());
  auto plain = newurl();
  FUZZ_CHECK(parseurl(bare.c_str(), plain.get(), 1) == URLOK, bare);
  FUZZ_CHECK(same_place(u, *plain) && !plain->user && !plain->passwd, show(u) + " without credentials " + bare);
}

// path_simplify's promise: canonical, and so a second pass changes nothing.
void check_simplify(const std::string &text) {
  if (text.empty()) return;
  std::string once = text;
  path_simplify(once);
  std::string twice = once;
  path_simplify(twice);
  FUZZ_CHECK(twice == once, "[" + text + "] -> [" + once + "] -> [" + twice + "]");
  FUZZ_CHECK(once.find("//") == std::string::npos, "[" + text + "] -> [" + once + "]");
  FUZZ_CHECK(once == "/" || once.back() != '/', "[" + text + "] -> [" + once + "]");
  for (size_t i = 0; i <= once.size();) {
    size_t end = once.find('/', i);
    if (end == std::string::npos) end = once.size();
    std::string seg = once.substr(i, end - i);
    FUZZ_CHECK(seg != "." && seg != "..", "[" + text + "] -> [" + once + "]");
    i = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_settings();
  // Every caller hands the parser a C string, so the text ends at a NUL as theirs does.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *s = text.c_str();

  for (int strict : {0, 1}) {
    auto u = newurl();
    if (parseurl(s, u.get(), strict) == URLOK) check_canonical(*u);
  }

  (void)urlproto(s);
  (void)skip_uname(s + skip_proto(s));
  opt_string user, passwd;
  (void)parse_uname(s, &user, &passwd);
  (void)hide_password(s);
  std::string dir, file;
  parse_dir(s, &dir, &file);

  std::string decoded = s;
  decode_string(decoded);
  std::string encoded = encode_string(decoded.c_str());
  std::string back = encoded;
  decode_string(back);
  FUZZ_CHECK(back == std::string(decoded.c_str()), "[" + decoded + "] -> [" + encoded + "]");

  check_simplify(s);
  return 0;
}
