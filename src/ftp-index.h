// The HTML index page of an FTP directory: one preformatted line per listed entry with its
// date, its kind, a link back to it on the server, and its size or link target.
#pragma once

#include "ftp-ls.h"
#include "vorn.h"

struct parsed_url;

// Writes the page for the listing of u's directory into the output document when one is
// open (it is flushed and stays open), else into a new file opened as every local file is
// (open_local_file: never through a symbolic link, never at a program file or anything
// but a regular file). Everything that came from the server or the URL is escaped for HTML,
// so that a listing cannot put markup into a local page; in the links only "%", "#" and
// "?" are percent-encoded, the characters that would change what a link names. The URL's
// password is never written. FTPDONE, FILEOPENFAIL or FILEWRITEFAIL after "%s: %s\n".
[[nodiscard]] retr_code ftp_index(const char *file, const parsed_url *u, const fileinfo_list &list);
