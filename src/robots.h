// Robots exclusion: a host's robots file fetched, read into the rules for this agent, and
// links tested against those rules.
#pragma once

#include <memory>

#include "url.h"
#include "vorn.h"

// Record of the robots file (robots_filename, at the root) of the host and port of an HTTP
// URL text, with the URL's user name and password. A URL that does not parse or is not
// HTTP is a programming error.
std::unique_ptr<parsed_url> robots_url(const char *url, const char *robots_filename);

// Fetches that file through retrieve_url after "Loading robots.txt; please ignore errors.\n",
// always afresh: -nc, -N and -c do not apply to it. ROBOTSDONE when it was retrieved, with
// *file (when given) the local name this fetch wrote, which is where its rules are to be
// read (none when the file went into the -O output document); ROBOTSFAIL otherwise (an
// error page too).
[[nodiscard]] retr_code retrieve_robots(const char *url, const char *robots_filename, opt_string *file);

// Longest part of a robots file that is read; the rest is ignored.
enum { ROBOTS_MAX_BYTES = 512 * 1024 };

// The Disallow prefixes of a local robots file that apply to this agent (the useragent
// setting, else "Vorn/" and the version), in file order. The records that name this agent
// apply; only when none does, the "*" records apply; Disallow lines before the first
// User-agent line always apply. An empty Disallow drops the rules gathered before it.
// nullopt when no Disallow line applies or the file cannot be read; an empty list after an
// empty Disallow (nothing is forbidden).
string_list parse_robots(const char *robots_filename);
// The same for the text of a robots file.
string_list parse_robots_text(std::string text);

// 1 when the link u may be retrieved under forbidden (no rules: 1), 0 when a rule is a
// prefix of its path. Both are compared with %XX decoded, except "%2F", which stays apart
// from "/" (so "/~joe/" holds for "/%7Ejoe/x.html", and "/a%2Fb" not for "/a/b").
int robots_match(const parsed_url *u, const string_list &forbidden);
