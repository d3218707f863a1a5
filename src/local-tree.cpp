// The download tree as the FTP walk changes it: checks and steps that never go through a
// symbolic link below the download root, and the modes a listing may give local files.
#include "local-tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "init.h"
#include "log.h"
#include "url.h"

opt_string download_root() {
  if (!opt.dirprefix || *opt.dirprefix == ".") return std::nullopt;
  return opt.dirstruct ? encode_string(*opt.dirprefix) : *opt.dirprefix;
}

namespace {

// Length of the download root at the start of name, with the slashes after it (0 for a
// relative name when the root is the working directory), or npos when name does not lie
// below the root. The root is compared in the form the local names carry it: a mirrored
// tree's names hold the prefix encoded ("my%20dl"), a flat one's as given.
size_t below_root(const std::string &name) {
  const bool absolute = !name.empty() && name[0] == '/';
  opt_string prefix = download_root();
  if (!prefix) return absolute ? std::string::npos : 0;
  std::string root = *prefix;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!root.empty() && name.compare(0, root.size(), root) == 0 &&
      (name.size() == root.size() || name[root.size()] == '/' || root == "/")) {
    size_t i = root.size();
    while (i < name.size() && name[i] == '/') ++i;
    return i;
  }
  // A relative name beside a prefix is still a name the engine made in the working
  // directory: it is examined from there.
  return absolute ? std::string::npos : 0;
}

}  // namespace

int path_below_root_safe_p(const std::string &name, std::string *link) {
  size_t start = below_root(name);
  if (start == std::string::npos) return 1;
  for (size_t slash = name.find('/', start); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    if (slash == 0 || name[slash - 1] == '/') continue;
    std::string dir = name.substr(0, slash);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return 1;  // the rest is yet to be made
    if (S_ISLNK(st.st_mode)) {
      if (link) *link = dir;
      return 0;
    }
  }
  return 1;
}

void log_link_on_the_way(const std::string &name, const std::string &link) {
  logprintf(UNLESS_QUIET, "%s: not written, `%s' on its way is a symbolic link.\n",
            printable(name).c_str(), printable(link).c_str());
}

bool refuse_link_on_the_way(const std::string &name) {
  std::string link;
  if (path_below_root_safe_p(name, &link)) return false;
  log_link_on_the_way(name, link);
  errno = ELOOP;
  return true;
}

void touch_nofollow(const char *name, time_t tm) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = tm;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW) != 0)
    logprintf(UNLESS_QUIET, "utime: %s\n", strerror(errno));
}

mode_t listed_mode(int perms, bool directory, mode_t mask) {
  mode_t mode = static_cast<mode_t>(perms) & 0777;
  mode &= ~(mask & 0022);
  if (directory) mode |= 0700;
  return mode;
}

void chmod_listed(const char *name, int perms, bool directory) {
  mode_t mask = umask(0);
  umask(mask);
  // Without following a link: the C library refuses (EOPNOTSUPP) when name is one.
  if (fchmodat(AT_FDCWD, name, listed_mode(perms, directory, mask), AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != ENOENT && errno != EOPNOTSUPP)
    debug_logprintf("chmod %s: %s\n", printable(name).c_str(), strerror(errno));
}
