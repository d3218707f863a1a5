// Credentials from the user's ".netrc" file.
#include "netrc.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "init.h"
#include "utils.h"

namespace {

// Holds the parsed entries in file order. The flag beside it is set before the read, so a missing
// or unreadable file is not tried again until free_netrc clears it.
std::vector<netrc_entry> netrc_list;
bool processed_netrc = false;

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)); }

}  // namespace

opt_string netrc_file_path() {
  opt_string home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/" + ".netrc";
}

// The first entry whose host matches, ignoring case, settles the search: if its login differs from
// a known user, the password stays unset and neither later entries nor the default one are tried.
void search_netrc(const char *host, opt_string *acc, opt_string *passwd, int slack_default) {
  if (!opt.netrc) return;
  if (!processed_netrc) {
    processed_netrc = true;
    if (opt_string path = netrc_file_path()) {
      if (file_exists_p(path->c_str())) netrc_list = parse_netrc(path->c_str());
    }
  }
  if (netrc_list.empty()) return;
  if (*acc && *passwd) return;
  // Without slack_default, only the password of an already known user is looked up.
  if (!*acc && !slack_default) return;

  for (const netrc_entry &e : netrc_list) {
    if (!e.host || strcasecmp(e.host->c_str(), host) != 0) continue;
    if (*acc) {
      if (e.login == **acc) *passwd = e.password;
    } else {
      *acc = e.login;
      if (e.password) *passwd = e.password;
    }
    return;
  }
  if (!slack_default || *acc) return;
  for (const netrc_entry &e : netrc_list) {
    if (e.host) continue;
    *acc = e.login;
    if (!*passwd) *passwd = e.password;
    return;
  }
}

// Splits the file into blank-separated tokens; a keyword is remembered in pending and the next
// token becomes its value. "machine h login u password p" fills one entry, which joins the list
// when the next "machine", "default" or the end of input closes it.
std::vector<netrc_entry> parse_netrc(const char *path) {
  std::vector<netrc_entry> list;
  stdio_file fp(fopen(path, "r"));
  if (!fp) {
    fprintf(stderr, "%s: Cannot read %s (%s).\n", exec_name.c_str(), path, strerror(errno));
    return list;
  }

  enum class kw { none, account, login, macdef, machine, password };
  kw pending = kw::none;
  std::optional<netrc_entry> current;
  bool in_macro = false;
  int ln = 0;

  auto close_entry = [&]() {
    // An entry without a login is dropped here.
    if (current && !current->login.empty()) list.push_back(std::move(*current));
    current.reset();
  };
  auto orphan = [&](const char *keyword) {
    fprintf(stderr, "%s: %s:%d: warning: \"%s\" token appears before any machine name\n",
            exec_name.c_str(), path, ln, keyword);
  };

  while (opt_string next = read_whole_line(fp.get())) {
    const std::string &line = *next;
    ++ln;
    // Macro text is skipped up to an empty line, so a word like "machine" inside it opens no
    // entry.
    if (in_macro) {
      if (line.empty()) in_macro = false;
      continue;
    }
    const char *p = line.c_str();
    const char *end = p + line.size();
    while (p < end) {
      while (p < end && is_space(*p)) ++p;
      // A '#' starts a comment only at the beginning of a token; "a#b" stays whole.
      if (p >= end || *p == '#') break;
      const char *tok_beg = p;
      while (p < end && !is_space(*p)) ++p;
      std::string tok(tok_beg, p);

      // Values are taken before keywords are compared, so a password spelled "login" works. As
      // pending outlives the line, a value may stand on the next one.
      if (pending != kw::none) {
        kw k = pending;
        pending = kw::none;
        switch (k) {
          case kw::machine:
            close_entry();
            current.emplace();
            current->host = tok;
            break;
          case kw::login:
            if (current) current->login = tok;
            else orphan("login");
            break;
          case kw::password:
            if (current) current->password = tok;
            else orphan("password");
            break;
          // The account value is consumed but not stored.
          case kw::account:
            if (!current) orphan("account");
            break;
          case kw::macdef:
            if (!current) orphan("macdef");
            in_macro = true;
            p = end;
            break;
          case kw::none:
            break;
        }
        continue;
      }

      // Takes no value, so the entry opens at once, with host left unset as its mark.
      if (tok == "default") {
        close_entry();
        current.emplace();
      } else if (tok == "account") {
        pending = kw::account;
      } else if (tok == "login") {
        pending = kw::login;
      } else if (tok == "macdef") {
        pending = kw::macdef;
      } else if (tok == "machine") {
        pending = kw::machine;
      } else if (tok == "password") {
        pending = kw::password;
      } else {
        fprintf(stderr, "%s: %s:%d: unknown token \"%s\"\n", exec_name.c_str(), path, ln,
                tok.c_str());
      }
    }
  }
  // No later keyword closes the last entry.
  close_entry();
  return list;
}

void free_netrc() {
  netrc_list.clear();
  processed_netrc = false;
}
