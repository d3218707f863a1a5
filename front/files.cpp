// The files of downloads from the URL entry: proposed names, the last folder, origin marks.
#include "front/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {
constexpr const char *origin_attribute = "user.xdg.origin.url";
// The fallback list keeps the newest marks only: a mark matters while its download may still
// be continued, and that is one of the last few hundred downloads.
constexpr size_t max_origins = 200;
// No URL the entry accepts is longer (the engine's argument holds 2047 characters).
constexpr size_t max_origin_bytes = 4096;
bool xattrs_on = true;
}  // namespace

std::string home_directory() {
  if (const char *h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
// Where the program keeps what it remembers between runs; made on first use.
std::string state_dir() {
  std::string base;
  if (const char *x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
    base = x;
  else
    base = home_directory() + "/.local/state";
  std::string dir = base + "/pellam";
  // Each level in turn; an existing one is fine.
  for (size_t at = 1; at != std::string::npos;) {
    at = dir.find('/', at + 1);
    mkdir(dir.substr(0, at).c_str(), 0700);
  }
  return dir;
}

bool read_file(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Replaces the file whole, so that a reader never sees half of it.
void write_file(const std::string &path, const std::string &text) {
  std::string temp = path + ".new." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

// One field of the list: bytes that would end it or a line, and "%", as %XX.
std::string encode(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string decode(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Which file a path names: its device and inode, and its birth time where the file system
// keeps one, since a new file may get the inode of one removed a moment before.
struct identity {
  unsigned long long device = 0, inode = 0, born = 0;
  bool operator==(const identity &) const = default;
};

std::optional<identity> identify(int dirfd, const char *path, int flags) {
  struct statx st;
  if (statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
            &st) != 0 ||
      !S_ISREG(st.stx_mode))
    return std::nullopt;
  identity id;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME)
    id.born = static_cast<unsigned long long>(st.stx_btime.tv_sec) * 1000000000ULL +
              st.stx_btime.tv_nsec;
  return id;
}

struct origin_entry {
  identity id;
  std::string url, path;
};

std::vector<origin_entry> read_origins(const std::string &list) {
  std::vector<origin_entry> out;
  std::string text;
  if (!read_file(list, text)) return out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    origin_entry e;
    std::string url, path;
    if (fields >> e.id.device >> e.id.inode >> e.id.born >> url >> path) {
      e.url = decode(url);
      e.path = decode(path);
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Whether the entry still describes the file at its path: same file, not one made later.
bool current(const origin_entry &e) { return identify(AT_FDCWD, e.path.c_str(), 0) == e.id; }
}  // namespace

std::string proposed_file_name(const std::string &url) {
  std::string u = url.substr(0, url.find('#'));
  u = u.substr(0, u.find('?'));
  // The path begins at the first "/" after the host; "http://host" names no file.
  auto scheme = u.find("://");
  size_t path = scheme == std::string::npos ? 0 : u.find('/', scheme + 3);
  auto slash = u.rfind('/');
  if (path == std::string::npos || slash == std::string::npos || slash < path) return "";
  return u.substr(slash + 1);
}

std::string url_without_credentials(const std::string &url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t host = scheme + 3;
  size_t end = url.find_first_of("/?#", host);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < host || end == host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

std::string last_folder() {
  std::string dir;
  if (!read_file(state_dir() + "/last-folder", dir) || dir.empty() || dir[0] != '/') return "";
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : "";
}

void remember_folder(const std::string &dir) {
  if (dir.empty() || dir[0] != '/' || dir == last_folder()) return;
  write_file(state_dir() + "/last-folder", dir);
}

void use_extended_attributes(bool on) { xattrs_on = on; }

void mark_origin(int fd, const std::string &path, const std::string &url) {
  const std::string u = url_without_credentials(url);
  if (xattrs_on && fsetxattr(fd, origin_attribute, u.data(), u.size(), 0) == 0) return;
  std::optional<identity> id = identify(fd, "", AT_EMPTY_PATH);
  if (!id || path.empty() || path[0] != '/') return;

  const std::string list = state_dir() + "/origins";
  std::vector<origin_entry> kept;
  for (auto &e : read_origins(list))
    if (e.path != path && current(e)) kept.push_back(std::move(e));
  kept.push_back({*id, u, path});
  if (kept.size() > max_origins) kept.erase(kept.begin(), kept.end() - max_origins);
  std::string text;
  for (auto &e : kept)
    text += std::to_string(e.id.device) + " " + std::to_string(e.id.inode) + " " +
            std::to_string(e.id.born) + " " + encode(e.url) + " " + encode(e.path) + "\n";
  write_file(list, text);
}

std::optional<std::string> file_origin(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (xattrs_on) {
    char buf[max_origin_bytes];
    ssize_t n = lgetxattr(path.c_str(), origin_attribute, buf, sizeof buf);
    if (n >= 0) return std::string(buf, static_cast<size_t>(n));
  }
  std::optional<std::string> found;
  for (auto &e : read_origins(state_dir() + "/origins"))
    if (e.path == path && current(e)) found = e.url;
  return found;
}

namespace {
// One remembered run: its folder, its file, the URL of the file, and its arguments.
struct partial_run {
  std::string cwd, path, url;
  std::vector<std::string> args;
};

// Each run is a line of fields, each "=" and the encoded text, so that an empty argument is
// a field too.
std::vector<partial_run> read_partials(const std::string &list) {
  std::vector<partial_run> out;
  std::string text;
  if (!read_file(list, text)) return out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string field;
    while (fields >> field) {
      if (field[0] != '=') break;
      f.push_back(decode(field.substr(1)));
    }
    if (f.size() < 3 || fields >> field) continue;
    out.push_back({f[0], f[1], f[2], std::vector<std::string>(f.begin() + 3, f.end())});
  }
  return out;
}

void write_partials(const std::string &list, const std::vector<partial_run> &runs) {
  std::string text;
  for (auto &r : runs) {
    text += "=" + encode(r.cwd) + " =" + encode(r.path) + " =" + encode(r.url);
    for (auto &a : r.args) text += " =" + encode(a);
    text += "\n";
  }
  write_file(list, text);
}
}  // namespace

void remember_partial(const std::vector<std::string> &args, const std::string &cwd,
                      const std::string &path, const std::string &url) {
  if (cwd.empty() || path.empty() || path[0] != '/') return;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) mark_origin(fd, path, url);
  close(fd);
  if (!regular) return;
  const std::string list = state_dir() + "/partials";
  std::vector<partial_run> kept;
  for (auto &r : read_partials(list))
    if (r.path != path && !(r.cwd == cwd && r.args == args)) kept.push_back(std::move(r));
  kept.push_back({cwd, path, url_without_credentials(url), args});
  if (kept.size() > max_origins) kept.erase(kept.begin(), kept.end() - max_origins);
  write_partials(list, kept);
}

bool take_partial(const std::vector<std::string> &args, const std::string &cwd) {
  const std::string list = state_dir() + "/partials";
  std::vector<partial_run> runs = read_partials(list);
  auto it = std::find_if(runs.begin(), runs.end(),
                         [&](const partial_run &r) { return r.cwd == cwd && r.args == args; });
  if (it == runs.end()) return false;
  const partial_run found = *it;
  runs.erase(it);
  write_partials(list, runs);
  return file_origin(found.path) == found.url;
}

created_file create_download_file(const std::string &path, const std::string &url) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  created_file f;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    f.path = path;
    f.device = st.st_dev;
    f.inode = st.st_ino;
  }
  mark_origin(fd, path, url);
  close(fd);
  return f;
}

bool remove_if_empty(const created_file &f) {
  struct stat st;
  if (!f.exists() || lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_dev != f.device || st.st_ino != f.inode || st.st_size != 0)
    return false;
  return unlink(f.path.c_str()) == 0;
}
