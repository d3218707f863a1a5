// Link conversion: the links of a saved page rewritten to the saved copies, relative to the
// page, written beside it and renamed over it.
#pragma once

#include <string>

#include "url.h"

// Path of the local file target relative to the directory of the local file document (a
// target that begins with "/" is returned as it is); neither is encoded. The document must
// not begin with "/" unless the target does.
std::string construct_relative(const char *document, const char *target);
// A local path as link text: every byte but letters, digits, "/" and "-._~!$()*+,;=@"
// percent-encoded, so that a browser reading the link opens exactly that file.
std::string local_link_text(const std::string &path);
// Rewrites the HTML document file so that each link of links (in document order) that
// carries LINK_CONVERT and not LINK_RELATIVE_DIR, and whose recorded bytes still stand at
// its position, points at its local_name, relative to the document. The new text is written
// beside the file and renamed over it; a document that cannot be read or replaced keeps its
// bytes, with "Cannot convert links in %s: %s\n". Nothing is written when no link changes.
void convert_links(const char *file, const urlpos_list &links);
