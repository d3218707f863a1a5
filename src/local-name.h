// Local file names and directories: where a retrieved document is stored, the directories
// its name needs, and the numbered backups of a file about to be overwritten.
#pragma once

#include <string>

struct parsed_url;

// 1 when a name taken from a URL or a server (one host, directory or file component)
// may be used as one component of a local path: not empty, not "." or "..", and holding
// no "/" and no NUL. Every routine that turns server input into a local name asks it.
int safe_local_component_p(const std::string &name);

// Local name of the document a URL names.
std::string url_filename(const parsed_url *u);
// Mirrored directory path plus file name.
std::string mkstruct(const parsed_url *u);
// Creates the directories of a file name's directory part; 0 on success.
int mkalldirs(const std::string &path);
// Moves name to name.1, name.1 to name.2, ... up to the backups setting.
void rotate_backups(const char *fname);
