// Local file names and directories: where a retrieved document is stored, the directories
// its name needs, and the numbered backups of a file about to be overwritten.
#pragma once

#include <string>

#include "base.h"

struct parsed_url;

// 1 when a name taken from a URL or a server (one host, directory or file component)
// may be used as one component of a local path: not empty, not "." or "..", and holding
// no "/" and no NUL. Every routine that turns server input into a local name asks it.
int safe_local_component_p(const std::string &name);

// The download root as the local names begin with it: the -P prefix, encoded as the rest of
// a mirrored tree's path is (with -x, "my dl" is "my%20dl"), as given otherwise; nullopt
// for the working directory.
opt_string download_root();

// Local name of the document a URL names.
std::string url_filename(const parsed_url *u);
// The numbering rule of a new local file at name: with -nc, -c, -N or a mirrored tree the
// name itself (unless a directory stands there); otherwise, when something is there
// already, the first free "name.N".
std::string numbered_local_name(const std::string &name);
// Mirrored directory path plus file name.
std::string mkstruct(const parsed_url *u);
// Creates the directories of a file name's directory part; 0 on success. A file that
// stands where one of them must go is the user's and stays: the message names it, and the
// result is -1 with errno ENOTDIR.
int mkalldirs(const std::string &path);
// Moves name to name.1, name.1 to name.2, ... up to the backups setting.
void rotate_backups(const char *fname);

// Opens the local file of a retrieval, at a name the engine chose, for writing the
// document: its directories made (mkalldirs), with backups asked for and a fresh file the
// old one rotated (rotate_backups), a symbolic link standing at the name removed
// (remove_link), then the file opened in binary mode, appending or truncating, without
// following a link planted there meanwhile. Nothing is ever written through a link at the
// name, nor through one on the way below the download root: that is refused with the
// message that names the link (refuse_link_on_the_way) and errno ELOOP. An empty stdio_file with errno set when it cannot be opened. The protocol loops
// open every local file here; an output document the user named with -O is not one.
stdio_file open_local_file(const std::string &name, bool append);
// The bytes a retrieval may continue from at that name: the size of a regular file, or -1
// when there is none. A symbolic link is not one: open_local_file replaces it, so it is
// never continued.
long continuable_size(const std::string &name);
