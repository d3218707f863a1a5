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

// The name url_filename starts from, before any numbering (".1") makes it free: the same
// for every URL that would compete for one local file.
std::string local_base_name(const parsed_url *u);
// 1 when a file name a server chose starts with "." ("." and ".." aside, which name no
// file): the startup and credential files of programs look so, and a walk saves such a
// name only when the URL the user gave names it.
int dot_name_p(const std::string &file);
// The message for such a name left out of a walk: "Not saving `NAME': a name that starts
// with \".\" is saved only when the URL given names it.\n" at VERBOSE_ONLY.
void log_dot_name_refused(const std::string &name);

// Local name of the document a URL names. A name this run chose for a document of another
// server (the FTP server of a host for a page of its web server, another port without
// host directories) is not given again: that file is never replaced with this server's
// document, which gets the first free "NAME.N" beside it instead (or the one it had there
// in this run). The documents of one server share names as the settings make them.
std::string url_filename(const parsed_url *u);
// The numbering rule of a new local file at name: with -nc, -c, -N or a mirrored tree the
// name itself (unless a directory stands there); otherwise, when something is there
// already, the first free "name.N".
std::string numbered_local_name(const std::string &name);
// Mirrored directory path plus file name: [prefix/][host[:port]/]dir/file, the port only
// when it is not the scheme's own.
std::string mkstruct(const parsed_url *u);
// Creates the directories of a file name's directory part; 0 on success. A file that
// stands where one of them must go is the user's and stays: the message names it, and the
// result is -1 with errno ENOTDIR.
int mkalldirs(const std::string &path);
// Moves name to name.1, name.1 to name.2, ... up to the backups setting.
void rotate_backups(const char *fname);

// The startup file or the netrc file (in the form vorn names it) that writing name would
// write, or nullopt: the name stands where one of them stands or where the file it
// resolves to stands, or is a hard link to that file. Whether the file exists yet does
// not matter: a retrieval must not make one for the next run to read. The two files are
// looked up on the disk once in a run.
opt_string program_file_at(const std::string &name);
// The check and its message: true, after "NAME: not written, it is `PATH', which vorn
// reads its settings from.\n" at UNLESS_QUIET and with errno EPERM, when program_file_at
// finds one.
bool refuse_program_file(const std::string &name);

// Opens the local file of a retrieval, at a name the engine chose, for writing the
// document: its directories made (mkalldirs), with backups asked for and a fresh file the
// old one rotated (rotate_backups), a symbolic link standing at the name removed
// (remove_link), then the file opened in binary mode, appending or truncating, without
// following a link planted there meanwhile. Nothing is ever written through a link at the
// name, nor through one on the way below the download root: that is refused with the
// message that names the link (refuse_link_on_the_way) and errno ELOOP. Nor is a program
// file written (refuse_program_file, errno EPERM), nor anything but a regular file: a
// FIFO, a device or a socket at the name is refused with "NAME: not written, it is not a
// regular file.\n" and errno EEXIST, and the open never waits for a FIFO's reader. An
// empty stdio_file with errno set when it cannot be opened. The protocol loops open every
// local file here; an output document the user named with -O is not one.
stdio_file open_local_file(const std::string &name, bool append);
// The bytes a retrieval may continue from at that name: the size of a regular file, or -1
// when there is none. A symbolic link is not one: open_local_file replaces it, so it is
// never continued.
long continuable_size(const std::string &name);
