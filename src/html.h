// HTML link scanner: finds the attribute values that carry links, one call at a time.
#pragma once

#include <string>

#include "ftp-ls.h"
#include "vorn.h"

// Finds the next link in the n bytes that start at buf and stores its length in *size.
// The first call for a document passes the whole document and a non-zero init; each later
// call passes init 0, the position just behind the link returned last (the returned pointer
// plus *size) and the bytes left from there. The result points into [buf, buf + n) and the
// link, never empty, lies wholly inside that range; it is not terminated. nullptr when the
// bytes are exhausted: the scan is then over and its state (base included) is gone.
//
// The scanner keeps its place inside a tag between calls in one static record, so only one
// document can be scanned at a time. A "#" part is never part of a link; a BASE HREF is
// remembered (see html_base) and not returned; a META refresh returns its "URL=" target.
const char *htmlfindurl(const char *buf, long n, long *size, int init);

// The value of the last BASE HREF seen in the document being scanned, or nullptr. Owned by
// the scanner and valid until its next call.
const char *html_base();

// ---------------------------------------------------------------------------
// The index page of an FTP directory: one preformatted line per listed entry with its
// date, its kind, a link back to it on the server, and its size or link target.

struct parsed_url;

// Writes the page for the listing of u's directory into the output document when one is
// open (it is flushed and stays open), else into a new file (never through a symbolic
// link at its name). Everything that came from the server or the URL is escaped for HTML,
// so that a listing cannot put markup into a local page; in the links only "%", "#" and
// "?" are percent-encoded, the characters that would change what a link names. The URL's
// password is never written. FTPDONE, FILEOPENFAIL or FILEWRITEFAIL after "%s: %s\n".
retr_code ftp_index(const char *file, const parsed_url *u, const fileinfo_list &list);

// s with '"', '&', '<' and '>' written as "&quot;", "&amp;", "&lt;" and "&gt;".
std::string html_quote_string(const std::string &s);
