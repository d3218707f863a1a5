// Retrieval dispatcher: takes a URL through proxies and redirections to its protocol, and
// retrieves the URLs listed in a file.
#pragma once

#include <string>
#include <vector>

#include "url.h"
#include "vorn.h"

// Retrieves one URL, following redirections. *file and *newloc (when given) receive the
// local name and the URL retrieved last. While run.follow_redirect is set it is asked
// before each redirection is followed; a refused one ends the retrieval with RETRFAILED
// and *newloc holding the refused target. The credentials origin is this URL's host and
// port for the retrieval (and is remembered in run.start_origin), unless a walk pinned it.
// recursive says whether an FTP directory URL is walked: -1 as the recursive setting says,
// 0 not (a link of an HTML walk), 1 walked.
[[nodiscard]] retr_code retrieve_url(const char *url, opt_string *file, opt_string *newloc,
                       const char *refurl, int *dt, int recursive = -1);
// Retrieves a list of URLs one after another; with -r each HTML document retrieved is
// walked through run.walk, which the driver sets, and with --delete-after each file is
// removed after its walk. With quota, stops once the quota is passed (QUOTAEXCEEDED);
// *count (when given) grows by one for each URL tried. The status of the last retrieval,
// RETRDONE for none. With run.walk.retrieve_list set, the list goes there instead
// (several at once).
[[nodiscard]] retr_code retrieve_urls(const std::vector<std::string> &urls, bool quota, int *count);
// Retrieves every URL of an input file (its links, with html), as retrieve_urls with the
// quota. FILEOPENFAIL when the file cannot be read.
[[nodiscard]] retr_code retrieve_from_file(const char *file, int html, int *count);
// With --delete-after, removes the local file of a retrieval whose flags dt say it wrote
// it ("Removing %s.\n"; "unlink: %s\n" when that fails).
void delete_retrieved(const opt_string &file, int dt);
