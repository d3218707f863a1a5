// The file name of a Content-Disposition header (RFC 6266, with the filename* form of
// RFC 8187), and its reduction to one name that is safe as a local file.
#pragma once

#include <string>

#include "base.h"

// The name the value gives, decoded but not yet made safe: filename* (charset UTF-8 or
// ISO-8859-1, the latter turned into UTF-8) wins over filename wherever they stand; a quoted
// filename loses its quotes and backslash escapes. nullopt when there is neither, or the
// value does not parse.
opt_string disposition_filename(const char *value);

// A name a server gave, reduced to one safe file name in the download directory: only
// its last component ("/" and "\" both end one), without control characters, without
// leading dots (no hidden files) and white space, at most 255 bytes (a whole UTF-8
// character at the end), and then accepted by safe_local_component_p. nullopt when
// nothing usable is left ("..", "/", "", ".").
opt_string safe_disposition_name(const std::string &name);
