// Credentials from the user's ".netrc" file.
#pragma once

#include <vector>

#include "vorn.h"

struct netrc_entry {
  opt_string host;  // nullopt for the default entry
  std::string login;
  opt_string password;
};

// Completes a missing user and password from the entry for host (or the default entry
// when slack_default is set and no user is known). Reads the file on first use in a run.
// The netrc file credentials are read from, whether or not it exists: ~/.netrc; nullopt
// without a home directory.
opt_string netrc_file_path();
void search_netrc(const char *host, opt_string *acc, opt_string *passwd, int slack_default);
std::vector<netrc_entry> parse_netrc(const char *path);
// Empties the list and marks it unread, so the next run reads the file again.
void free_netrc();
