// Joining a Location or link to the URL it came from, as a redirection does: a link without
// a protocol stays on the base's host and port, and the joined text parses sanely; a
// network-path reference ("//host/x") keeps only the base's scheme, never its credentials.
//
// Input: the base URL, a line feed, the link. A base that does not parse is replaced by a
// fixed one with credentials, so every input exercises the join.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  const std::string input(reinterpret_cast<const char *>(data), size);
  size_t nl = input.find('\n');
  std::string base_text = nl == std::string::npos ? "" : input.substr(0, nl);
  std::string link = nl == std::string::npos ? input : input.substr(nl + 1);
  link = link.c_str();  // a header value ends at a NUL

  auto base = newurl();
  if (parseurl(base_text.c_str(), base.get(), 0) != URLOK) {
    base = newurl();
    (void)parseurl("http://user:secret@127.0.0.1:8080/dir/page.html", base.get(), 0);
  }

  std::string joined = link;
  const bool relative = !has_proto(link.c_str());
  if (relative)
    joined = construct(base->url.c_str(), link.c_str(), static_cast<int>(link.size()), 1);

  // The dispatcher parses a redirection's target strictly.
  auto target = newurl();
  if (parseurl(joined.c_str(), target.get(), 1) != URLOK) return 0;
  const bool network_path = relative && link.compare(0, 2, "//") == 0;
  if (network_path) {
    FUZZ_CHECK(target->proto == base->proto && target->tls == base->tls,
               "base [" + base->url + "] link [" + link + "] joined [" + joined + "]");
    if (base->user && link.find('@') == std::string::npos)
      FUZZ_CHECK(!target->user && !target->passwd,
                 "base [" + base->url + "] link [" + link + "] joined [" + joined + "]");
  } else if (relative) {
    FUZZ_CHECK(target->host == base->host && target->port == base->port,
               "base [" + base->url + "] link [" + link + "] joined [" + joined + "] leads to " +
                   target->host + ":" + std::to_string(target->port));
    FUZZ_CHECK(target->user == base->user && target->passwd == base->passwd,
               "base [" + base->url + "] link [" + link + "] joined [" + joined + "]");
  }
  (void)url_equal(joined.c_str(), base->url.c_str());
  return 0;
}
