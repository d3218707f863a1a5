// Local file names and directories: where a retrieved document is stored, the directories
// its name needs, and the numbered backups of a file about to be overwritten.
#include "local-name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host.h"
#include "init.h"
#include "local-tree.h"
#include "log.h"
#include "netrc.h"
#include "run.h"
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

// The file part of a local name: the decoded file, with the bytes that cannot stand in a
// component (a NUL, which would end the name early, and "/") written as %XX, so that two
// URLs never share a name by losing part of theirs. A file that names no file ("", ".",
// "..") is the default name.
std::string local_file_component(const parsed_url *u) {
  const std::string &file = u->file;
  if (file.empty() || file == "." || file == "..") return default_file_name;
  if (safe_local_component_p(file)) return file;
  return percent_encode(file, [](unsigned char c) { return c == 0 || c == '/'; });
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

// Names are taken as they are (a mirror, -nc, -N, -c) rather than made unique.
bool names_kept() { return opt.noclobber || opt.alwaysrest || opt.timestamping || opt.dirstruct; }

// The name as the settings make it, before the run's other names are looked at.
std::string settings_name(const parsed_url *u) { return numbered_local_name(local_base_name(u)); }

// The server whose documents a local name holds: one web server (http and https on
// their own ports count as one, as they share a tree) or one FTP server of a host. The
// documents of one server share names by design (a directory's URL and its index.html);
// those of two servers (an FTP index page and a web page, two ports under -nH) must not.
std::string server_of(const parsed_url *u) {
  std::string host = u->host;
  for (char &c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string server = (u->proto == URLFTP ? "ftp://" : "http://") + host;
  if (u->port != default_port(u->proto, u->tls)) server += ":" + std::to_string(u->port);
  return server;
}

// For a name this run gave another server's document: the first of name.1, name.2, ...
// that is this server's in the run, or no one's and free (with names kept, anything but
// a directory: the copy an earlier run made beside the other).
std::string name_beside(const std::string &name, const std::string &server) {
  for (long k = 1;; ++k) {
    std::string candidate = name + "." + std::to_string(k);
    if (const std::string *holder = local_name_holder(candidate)) {
      if (*holder == server) return candidate;
      continue;
    }
    if (names_kept() ? !is_directory(candidate) : !file_exists_p(candidate.c_str()))
      return candidate;
  }
}

// The host directory of a mirrored tree: the host as a safe component (an IPv6 address
// in its brackets, colons and all) and, for a server on a port other than its scheme's,
// ":" and the port, so that two servers of one host keep two trees. The default port
// leaves the name as it always was.
std::string host_directory(const parsed_url *u, const std::string &host) {
  std::string dir = ipv6_literal_p(host) ? bracketed_host(host) : host_component(encode_string(host));
  if (u->port != default_port(u->proto, u->tls))
    dir += ":" + std::to_string(u->port);
  return dir;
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
      // A link that leads nowhere, unless another process made the directory between the
      // two looks (retrievals run side by side make the same directories).
      if (S_ISLNK(st.st_mode) || stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return prefix;
    } else {
      return std::nullopt;  // nothing there: make_directory makes the rest
    }
    if (cut == std::string::npos)
      return std::nullopt;
    i = cut + 1;
  }
}

// Where a name puts its file: the directory it is in (as the system finds it, links on
// the way followed) and the last component. Two names with one place write one file.
std::optional<program_file::place> place_of(const std::string &name) {
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  struct stat st;
  if (base.empty() || stat(dir.c_str(), &st) != 0) return std::nullopt;
  return program_file::place{st.st_dev, st.st_ino, base};
}

// The startup file and the netrc file of this run, looked up once.
const std::vector<program_file> &program_files() {
  if (run.program_files) return *run.program_files;
  std::vector<program_file> files;
  for (opt_string path : {startup_file_path(), netrc_file_path()}) {
    if (!path) continue;
    program_file f;
    f.path = *path;
    if (auto at = place_of(*path)) f.places.push_back(*at);
    char resolved[PATH_MAX];
    if (realpath(path->c_str(), resolved)) {
      if (auto at = place_of(resolved)) f.places.push_back(*at);
      struct stat st;
      if (stat(resolved, &st) == 0) {
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
      }
    } else if (ssize_t n = readlink(path->c_str(), resolved, sizeof resolved - 1); n > 0) {
      // A link to a file not made yet: what would make it is a write at the link's target.
      std::string target(resolved, static_cast<size_t>(n));
      size_t slash = path->rfind('/');
      if (target[0] != '/' && slash != std::string::npos) target = path->substr(0, slash + 1) + target;
      if (auto at = place_of(target)) f.places.push_back(*at);
    }
    files.push_back(std::move(f));
  }
  run.program_files = std::move(files);
  return *run.program_files;
}

void log_not_regular(const std::string &name) {
  logprintf(UNLESS_QUIET, "%s: not written, it is not a regular file.\n", printable(name).c_str());
  errno = EEXIST;
}

// A name at which only a regular file (or nothing, or a link that is replaced) may be
// written: a FIFO would hold the open for ever, a device would take the document. A
// directory fails the open by itself.
bool refuse_special_file(const std::string &name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ||
      S_ISDIR(st.st_mode))
    return false;
  log_not_regular(name);
  return true;
}

}  // namespace

int dot_name_p(const std::string &file) {
  return !file.empty() && file[0] == '.' && file != "." && file != "..";
}

void log_dot_name_refused(const std::string &name) {
  logprintf(VERBOSE_ONLY,
            "Not saving `%s': a name that starts with \".\" is saved only when the URL given names it.\n",
            printable(name).c_str());
}

opt_string program_file_at(const std::string &name) {
  const std::optional<program_file::place> at = place_of(name);
  struct stat st;
  const bool regular = lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  for (const program_file &f : program_files()) {
    for (const program_file::place &p : f.places)
      if (at && at->dev == p.dev && at->ino == p.ino && at->base == p.base) return f.path;
    // Another link (a hard one) to the file: writing it would write the file.
    if (regular && f.exists && st.st_dev == f.dev && st.st_ino == f.ino) return f.path;
  }
  return std::nullopt;
}

bool refuse_program_file(const std::string &name) {
  opt_string path = program_file_at(name);
  if (!path) return false;
  logprintf(UNLESS_QUIET, "%s: not written, it is `%s', which vorn reads its settings from.\n",
            printable(name).c_str(), printable(*path).c_str());
  errno = EPERM;
  return true;
}

int safe_local_component_p(const std::string &name) {
  if (name.empty() || name == "." || name == "..")
    return 0;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string local_base_name(const parsed_url *u) {
  if (opt.dirstruct)
    return mkstruct(u);
  std::string name = local_file_component(u);
  if (!dirprefix_is_current())
    name = *opt.dirprefix + "/" + name;
  return name;
}

std::string url_filename(const parsed_url *u) {
  std::string name = settings_name(u);
  const std::string server = server_of(u);
  if (const std::string *holder = local_name_holder(name); holder && *holder != server)
    name = name_beside(name, server);
  hold_local_name(name, server);
  return name;
}

std::string numbered_local_name(const std::string &name) {
  if (names_kept()) {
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

  const std::string host_dir = host_directory(u, host);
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
  // backup, not the file. Nor is anything done at a name that is no place for a document.
  if (refuse_link_on_the_way(name) || refuse_program_file(name) || refuse_special_file(name))
    return stdio_file();
  // A failure here shows again when the file is opened, which reports it for the caller.
  mkalldirs(name);
  if (opt.backups && !append)
    rotate_backups(name.c_str());
  remove_link(name.c_str());
  // O_NOFOLLOW: a link made between the removal and the open fails the open instead of
  // leading it elsewhere. O_NONBLOCK: a FIFO put there meanwhile cannot hold the open,
  // and is refused with anything else that is no regular file (on which the flag has no
  // effect).
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(name.c_str(), flags, 0666);
  if (fd < 0)
    return stdio_file();
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    close(fd);
    log_not_regular(name);
    return stdio_file();
  }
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
