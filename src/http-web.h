// What HTTP requests and answers carry for today's web: the run's cookies (the store of
// the run record filled from answers and cookies.txt files, the Cookie line of each
// request) and the codings a request offers and an answer names.
#pragma once

#include <string>
#include <vector>

struct parsed_url;

// The Accept-Encoding line of a request, only when the compression setting asks for one:
// the codings this build decodes, or identity for a continuation (restart_at not 0); ""
// with compression none.
std::string accept_encoding_line(long restart_at);
// Value parser (header_parser signature) of Transfer-Encoding and Content-Encoding: adds
// the value's codings to the body_codings at arg; always 1.
int http_process_codings(const char *hdr, void *arg);

// The Cookie line ("Cookie: ...\r\n") for a request to the requested record ru, or "" when
// cookies are off or none of the stored ones goes there; *shown gets the same line with the
// values masked, for the debug log.
std::string cookie_request_line(const parsed_url *ru, std::string *shown);
// Stores the Set-Cookie values of an answer from ru (nothing when cookies are off); the
// debug log says what became of each, values masked.
void take_set_cookies(const parsed_url *ru, const std::vector<std::string> &values);
// At the start of a run: the loadcookies file into the store, when cookies are on. A file
// that cannot be read is reported and the run goes on without it.
void load_run_cookies();
// At the end of a run: the store into the savecookies file (session cookies only with
// keepsessioncookies), when cookies are on. false after the message when it cannot be
// written; the old file is then left as it was.
bool save_run_cookies();
