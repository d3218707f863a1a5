// The user's netrc file: any text reads without harm into entries whose fields are single
// tokens, and lookups over those entries behave.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "netrc.h"

namespace {

std::string netrc_path;

bool one_token(const std::string &s) {
  return !s.empty() && s.find_first_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  netrc_path = fuzz_support::enter_private_dir("vorn-fuzz-netrc") + "/.netrc";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  fuzz_support::write_file(netrc_path, data, size);

  std::vector<netrc_entry> entries = parse_netrc(netrc_path.c_str());
  for (const netrc_entry &e : entries) {
    FUZZ_CHECK(one_token(e.login), e.login);
    if (e.host) FUZZ_CHECK(one_token(*e.host), *e.host);
    if (e.password) FUZZ_CHECK(one_token(*e.password), *e.password);
  }

  // The lookups read the same file through HOME, once per run.
  free_netrc();
  std::vector<std::string> hosts = {"no-such-host"};
  for (const netrc_entry &e : entries)
    if (e.host) hosts.push_back(*e.host);
  for (const std::string &host : hosts) {
    for (int slack : {0, 1}) {
      opt_string user, passwd;
      search_netrc(host.c_str(), &user, &passwd, slack);
      if (user) FUZZ_CHECK(one_token(*user), *user);
      opt_string known_user = std::string("someone");
      search_netrc(host.c_str(), &known_user, &passwd, slack);
      FUZZ_CHECK(known_user && *known_user == "someone", host);
    }
  }
  free_netrc();
  return 0;
}
