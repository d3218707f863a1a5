// The download tree as the FTP walk changes it: checks and steps that never go through a
// symbolic link below the download root, and the modes a listing may give local files.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "vorn.h"

// The download root as the local names begin with it: the -P prefix, encoded as the rest of
// a mirrored tree's path is (with -x, "my dl" is "my%20dl"), as given otherwise; nullopt
// for the working directory.
opt_string download_root();

// 1 when no directory on the way to name, below the download root, is a symbolic link.
// The root is the directory prefix (-P) when one is set (in the form the names carry it,
// download_root), else the working directory: a
// link above it is the user's own choice, one below it may come from a server's listing
// (a link recreated by an earlier run, say) and would carry a write out of the tree. The
// last component is not examined (the callers remove a link there or act on the link
// itself). A name outside the root (an absolute name of the user's own) is not examined.
// On 0, *link receives the first link met.
int path_below_root_safe_p(const std::string &name, std::string *link = nullptr);

// The message for a name that such a link keeps from being written:
// "NAME: not written, `LINK' on its way is a symbolic link.\n" at UNLESS_QUIET.
void log_link_on_the_way(const std::string &name, const std::string &link);

// The check and its message together: true, after the message and with errno ELOOP, when
// a symbolic link below the download root stands on the way to name.
bool refuse_link_on_the_way(const std::string &name);

// Sets the access and modification times of name to tm; a symbolic link at name gets the
// times itself, its target is never touched. Logs "utime: %s\n" on failure.
void touch_nofollow(const char *name, time_t tm);

// The mode permission bits from a listing (0 to 0777) give a local file: no group or
// other write bit that mask (the user's umask) takes away, and for a directory always the
// owner's read, write and search bits, so that a listed 'dr-xr-xr-x' never locks the next
// run out of its own tree.
mode_t listed_mode(int perms, bool directory, mode_t mask);

// Gives name the mode listed_mode makes of perms under the process's umask. A symbolic
// link at name is left as it is (its target is never changed); a missing file is no error.
void chmod_listed(const char *name, int perms, bool directory);
