// HTML link scanner: finds the attribute values that carry links, one call at a time.
#pragma once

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
