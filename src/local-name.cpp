// Local file names and directories: where a retrieved document is stored, the directories
// its name needs, and the numbered backups of a file about to be overwritten.
#include "local-name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "init.h"
#include "local-tree.h"
#include "log.h"
#include "url.h"
#include "utils.h"

namespace {

const char *const default_file_name = "index.html";


// An encoded host name made usable as one local directory name: a host that decodes to
// ".." or "." or holds "/" must not turn the host directory into a way out of the tree.
std::string host_component(const std::string &host) {
  if (safe_local_component_p(host))
    return host;
  const bool all_dots = host.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (char c : host) {
    if (c == '/')
      out += "%2F";
    else if (c == '.' && all_dots)
      out += "%2E";
    else
      out += c;
  }
  return out;
}

// The file part of a local name. Names that are not one plain component ("", ".",
// "..", anything holding "/") fall back to the default name.
std::string local_file_component(const parsed_url *u) {
  return safe_local_component_p(u->file) ? u->file : default_file_name;
}

// An encoded URL directory as a relative local path: components that would climb or stay
// put are left out, so normal simplified directories pass unchanged.
std::string local_dir_components(const std::string &dir) {
  std::string out;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos)
      slash = dir.size();
    std::string comp = dir.substr(i, slash - i);
    if (safe_local_component_p(comp)) {
      if (!out.empty())
        out += '/';
      out += comp;
    }
    i = slash + 1;
  }
  return out;
}

bool dirprefix_is_current() { return !opt.dirprefix || *opt.dirprefix == "."; }

// The prefix as a mirrored tree's names begin with it: encoded like the rest of the path.
std::string encoded_prefix() { return encode_string(*opt.dirprefix); }

bool is_directory(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first component of dir, from the top, that exists and is no directory (a symbolic
// link to one counts as one; a link that leads nowhere does not), or nullopt.
opt_string non_directory_on(const std::string &dir) {
  size_t i = !dir.empty() && dir[0] == '/' ? 1 : 0;
  for (;;) {
    size_t cut = dir.find('/', i);
    std::string prefix = dir.substr(0, cut);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return prefix;
    } else if (lstat(prefix.c_str(), &st) == 0) {
      return prefix;
    } else {
      return std::nullopt;  // nothing there: make_directory makes the rest
    }
    if (cut == std::string::npos)
      return std::nullopt;
    i = cut + 1;
  }
}

}  // namespace

opt_string download_root() {
  if (dirprefix_is_current()) return std::nullopt;
  return opt.dirstruct ? encoded_prefix() : *opt.dirprefix;
}

int safe_local_component_p(const std::string &name) {
  if (name.empty() || name == "." || name == "..")
    return 0;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string url_filename(const parsed_url *u) {
  std::string name;
  if (opt.dirstruct) {
    name = mkstruct(u);
  } else {
    name = local_file_component(u);
    if (!dirprefix_is_current())
      name = *opt.dirprefix + "/" + name;
  }
  return numbered_local_name(name);
}

std::string numbered_local_name(const std::string &name) {
  if (opt.noclobber || opt.alwaysrest || opt.timestamping || opt.dirstruct) {
    // A symbolic link counts as itself, whatever it leads to: a mirrored link to a
    // directory keeps its name on the next run instead of making way for "name.1".
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return unique_name(name);
    return name;
  }
  return unique_name(name);
}

// Encoding works byte by byte, so the parts are encoded one by one: that gives the text
// the whole directory would encode to, and leaves the host check seeing final names.
std::string mkstruct(const parsed_url *u) {
  std::string dir = u->dir;
  if (!dir.empty() && dir[0] == '/')
    dir.erase(0, 1);
  dir = local_dir_components(encode_string(dir));

  if (opt.cutdirs > 0) {
    size_t pos = 0;
    for (long cut = 0; cut < opt.cutdirs && pos < dir.size(); cut++) {
      size_t slash = dir.find('/', pos);
      pos = slash == std::string::npos ? dir.size() : slash + 1;
    }
    dir.erase(0, pos);
  }

  std::string host = u->host;
  if (opt.addhostdir && !opt.simplehostcheck)
    host = realhost(host.c_str());

  // An IPv6 address keeps the brackets it has in URLs; its colons stay as they are.
  const std::string host_dir =
      ipv6_literal_p(host) ? bracketed_host(host) : host_component(encode_string(host));
  std::string prefix;
  if (opt.addhostdir)
    prefix = (dirprefix_is_current() ? std::string() : encoded_prefix() + "/") + host_dir;
  else if (!dirprefix_is_current())
    prefix = encoded_prefix();

  if (!prefix.empty())
    dir = prefix + "/" + dir;
  if (!dir.empty() && dir.back() == '/')
    dir.pop_back();

  std::string name = dir;
  if (!name.empty())
    name += '/';
  name += local_file_component(u);
  return name;
}

int mkalldirs(const std::string &path) {
  size_t slash = path.rfind('/');
  // A name directly under the root has the root as its directory, which always exists.
  if (slash == std::string::npos || slash == 0)
    return 0;
  std::string dir = path.substr(0, slash);
  if (is_directory(dir))
    return 0;
  if (opt_string blocker = non_directory_on(dir)) {
    logprintf(UNLESS_QUIET,
              "Cannot create directory `%s': `%s' is not a directory (left as it is).\n",
              printable(dir).c_str(), printable(*blocker).c_str());
    errno = ENOTDIR;
    return -1;
  }
  int res = make_directory(dir);
  if (res != 0)
    logprintf(UNLESS_QUIET, "%s: %s", printable(dir).c_str(), std::strerror(errno));
  return res;
}

void rotate_backups(const char *fname) {
  struct stat st;
  if (stat(fname, &st) == 0 && !S_ISREG(st.st_mode))
    return;
  for (long i = opt.backups; i > 1; i--) {
    std::string from = std::string(fname) + "." + std::to_string(i - 1);
    std::string to = std::string(fname) + "." + std::to_string(i);
    rename(from.c_str(), to.c_str());
  }
  rename(fname, (std::string(fname) + ".1").c_str());
}

stdio_file open_local_file(const std::string &name, bool append) {
  // Nothing is made or written through a link below the root: not the directories, not a
  // backup, not the file.
  if (refuse_link_on_the_way(name)) return stdio_file();
  // A failure here shows again when the file is opened, which reports it for the caller.
  mkalldirs(name);
  if (opt.backups && !append)
    rotate_backups(name.c_str());
  remove_link(name.c_str());
  // O_NOFOLLOW: a link made between the removal and the open fails the open instead of
  // leading it elsewhere.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(name.c_str(), flags, 0666);
  if (fd < 0)
    return stdio_file();
  FILE *fp = fdopen(fd, append ? "ab" : "wb");
  if (!fp) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return stdio_file(fp);
}

long continuable_size(const std::string &name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<long>(st.st_size);
}
