// Support routines: the memory-exhaustion report, string lists, number and time texts,
// paths and local files.
#include "utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include "fnmatch.h"
#include "init.h"
#include "log.h"

// ---------------------------------------------------------------------------
// Memory

// The report itself may need memory (the log keeps strings). If that fails too we come back
// here, and then the plain C stream is the only thing left to say it on.
[[noreturn]] static void memfatal(const char *what) {
  static bool reporting = false;
  if (!reporting) {
    reporting = true;
    // The in-memory copy of the log is what would need memory next.
    save_log_p = 0;
    logprintf(ALWAYS_SHOWN, "%s: %s: Not enough memory.\n", exec_name.c_str(), what);
  } else {
    fprintf(stderr, "%s: %s: Not enough memory.\n", exec_name.c_str(), what);
  }
  exit(1);
}

void install_new_handler() {
  std::set_new_handler([] { memfatal("new"); });
}

// ---------------------------------------------------------------------------
// Strings and lists

void assertion_failed(const char *unit, const char *func, const char *text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s: Assertion `%s' failed.\n", exec_name.c_str(), unit, func, text);
  std::abort();
}

std::string strdupdelim(const char *beg, const char *end) { return std::string(beg, end); }

void add_slist(slist &l, const std::string &s, int flags) {
  if (flags & SLIST_NOSORT) {
    l.push_back(s);
    return;
  }
  auto pos = std::lower_bound(l.begin(), l.end(), s);
  if (pos != l.end() && *pos == s) return;
  l.insert(pos, s);
}

int in_slist(const slist &l, const std::string &s) {
  return std::binary_search(l.begin(), l.end(), s) ? 1 : 0;
}

int frontcmp(const char *s1, const char *s2) {
  for (; *s1 && *s2 && *s1 == *s2; ++s1, ++s2) {
  }
  return *s1 == '\0';
}

opt_string suffix(const char *path) {
  if (!path) return std::nullopt;
  size_t i = strlen(path);
  while (i && path[i] != '/' && path[i] != '.') --i;
  if (path[i] == '.') return std::string(path + i + 1);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Numbers and times

void long_to_string(char *buffer, long n) {
  char *p = buffer;
  // Work on the magnitude as unsigned: negating the most negative long would overflow.
  unsigned long mag = static_cast<unsigned long>(n);
  if (n < 0) {
    *p++ = '-';
    mag = 0UL - mag;
  }
  char *digits = p;
  do {
    *p++ = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  *p = '\0';
  std::reverse(digits, p);
}

int numdigit(long n) {
  int res = 1;
  while ((n /= 10) != 0) ++res;
  return res;
}

const char *legible(long n) {
  // 19 digits, 6 commas, a sign and the terminator for the widest 64-bit value.
  static char outbuf[32];
  char inbuf[LONG_STRING_SIZE];
  long_to_string(inbuf, n);
  const char *in = inbuf;
  char *out = outbuf;
  if (*in == '-') *out++ = *in++;
  size_t digits = strlen(in);
  size_t lead = digits % 3;
  for (size_t i = 0; i < digits; ++i) {
    if (i >= lead && (i - lead) % 3 == 0 && i != 0) *out++ = ',';
    *out++ = in[i];
  }
  *out = '\0';
  return outbuf;
}

const char *time_str(time_t *tm) {
  // Two digits each for a valid clock; room to spare so any field value still fits.
  static char output[40];
  time_t secs = time(nullptr);
  if (tm) *tm = secs;
  struct tm parts;
  if (secs == static_cast<time_t>(-1) || !localtime_r(&secs, &parts)) {
    output[0] = '\0';
    return output;
  }
  snprintf(output, sizeof output, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  return output;
}

const char *uerrmsg(int code) {
  switch (code) {
    case URLBADPROTO: return "Unknown/unsupported protocol";
    case URLBADPORTNUM: return "Invalid port specification";
    case URLBADHOSTNAME: return "Invalid host name";
    default: return "Unknown error";
  }
}

const char *pwd_cuserid(char *buf) {
  struct passwd *pwd = getpwuid(getuid());
  if (!pwd || !pwd->pw_name || !*pwd->pw_name) return nullptr;
  if (!buf) return pwd->pw_name;
  snprintf(buf, PWD_CUSERID_SIZE, "%s", pwd->pw_name);
  return buf;
}

// ---------------------------------------------------------------------------
// Paths and files

void path_simplify(std::string &path) {
  if (path.empty()) return;

  // Leading "./" and "../" say nothing about where the path goes; a "../" among them
  // marks it as starting at the top.
  size_t lead = 0;
  bool climbed = false;
  for (;;) {
    if (path.compare(lead, 2, "./") == 0) {
      lead += 2;
    } else if (path.compare(lead, 3, "../") == 0) {
      lead += 3;
      climbed = true;
    } else {
      break;
    }
  }
  path.erase(0, climbed ? lead - 1 : lead);

  if (path == "." || path == "..") {
    path = "/";
    return;
  }

  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      size_t run = i + 1;
      while (run < path.size() && path[run] == '/') ++run;
      path.erase(i + 1, run - (i + 1));
      if (i + 1 == path.size() && i != 0) {
        path.erase(i);
        break;
      }
      ++i;
      continue;
    }

    // i is the start of a segment: the front of the path or just past a slash.
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    size_t len = end - i;

    if (len == 1 && path[i] == '.') {
      if (end < path.size()) {
        path.erase(i, 2);
        // Back onto the slash before it, so that slashes which followed the "." are
        // collapsed and a slash left at the end is removed ("a/.//b", "a/./").
        if (i > 0) --i;
      } else {
        path.erase(i > 0 ? i - 1 : i);
        break;
      }
    } else if (len == 2 && path[i] == '.' && path[i + 1] == '.') {
      if (i <= 1) {
        // Nothing above this point to climb out of.
        path.erase(i, 2);
        i = 0;
      } else {
        size_t slash = i - 1;
        size_t prev = path.rfind('/', slash - 1);
        size_t from = prev == std::string::npos ? 0 : prev + 1;
        path.erase(from, end - from);
        i = prev == std::string::npos ? 0 : prev;
      }
    } else {
      i = end;
    }
  }

  if (path.empty()) path = "/";
}

int make_directory(const std::string &path) {
  std::string dir = path;
  size_t i = dir.empty() || dir[0] != '/' ? 0 : 1;
  for (;;) {
    size_t cut = dir.find('/', i);
    bool last = cut == std::string::npos;
    std::string prefix = last ? dir : dir.substr(0, cut);
    if (access(prefix.c_str(), F_OK) != 0 && mkdir(prefix.c_str(), 0777) != 0) {
      // Someone else may have made it between the two calls.
      struct stat st;
      if (!(errno == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return -1;
    }
    if (last) return 0;
    i = cut + 1;
  }
}

int file_exists_p(const char *name) { return access(name, F_OK) == 0; }

int file_non_directory_p(const char *name) {
  struct stat st;
  if (lstat(name, &st) != 0) return 0;
  return !S_ISDIR(st.st_mode);
}

void touch(const char *name, time_t tm) {
  struct utimbuf times;
  times.actime = tm;
  times.modtime = tm;
  if (utime(name, &times) == -1) logprintf(UNLESS_QUIET, "utime: %s\n", strerror(errno));
}

int remove_link(const char *name) {
  struct stat st;
  if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  debug_logprintf("Unlinking %s (symlink).\n", printable(name).c_str());
  int result = unlink(name);
  if (result != 0)
    logprintf(VERBOSE_ONLY, "Failed to unlink symlink `%s': %s\n", printable(name).c_str(),
              strerror(errno));
  return result;
}

std::string load_file(FILE *fp) {
  std::string buf;
  size_t size = 0;
  size_t chunk = 512;
  // Past a megabyte the chunk stops doubling: the string grows geometrically on its own,
  // and a doubled chunk would only reserve memory a large file never fills.
  const size_t max_chunk = 1 << 20;
  while (!feof(fp) && !ferror(fp)) {
    buf.resize(size + chunk);
    size += fread(buf.data() + size, 1, chunk, fp);
    if (chunk < max_chunk) chunk <<= 1;
  }
  buf.resize(size);
  return buf;
}

void fork_to_background() {
  bool changedp = false;
  if (!opt.logfile) {
    opt.logfile = unique_name("vorn-log");
    changedp = true;
  }
  // Buffered output would otherwise be written twice, once by each process.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid != 0) {
    printf("Continuing in background.\n");
    if (changedp) printf("Output will be written to `%s'.\n", opt.logfile->c_str());
    exit(0);
  }
}

// ---------------------------------------------------------------------------
// Accept/reject rules

int in_acclist(const std::vector<std::string> &list, const char *s, int backward) {
  size_t len = strlen(s);
  for (const std::string &entry : list) {
    if (has_wildcards_p(entry.c_str())) {
      if (fnmatch(entry.c_str(), s, 0) == 0) return 1;
    } else if (backward) {
      if (len >= entry.size() && memcmp(s + len - entry.size(), entry.data(), entry.size()) == 0)
        return 1;
    } else if (entry == s) {
      return 1;
    }
  }
  return 0;
}

int acceptable(const char *path) {
  const char *slash = strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  if (opt.accept) {
    if (!in_acclist(*opt.accept, name, 1)) return 0;
    return !(opt.reject && in_acclist(*opt.reject, name, 1));
  }
  return !(opt.reject && in_acclist(*opt.reject, name, 1));
}

// The directory test shared by both lists: a wildcard entry is matched whole (its leading
// "/" counts), a plain entry is a prefix with its own leading "/" dropped like the
// directory's.
static int dir_matches_list(const std::vector<std::string> &list, const char *directory,
                            int flags) {
  for (const std::string &entry : list) {
    if (has_wildcards_p(entry.c_str())) {
      if (fnmatch(entry.c_str(), directory, FNM_PATHNAME) == 0) return 1;
    } else {
      const char *plain = entry.c_str();
      if ((flags & ACCDIR_ABSOLUTE) && *plain == '/') ++plain;
      if (frontcmp(plain, directory)) return 1;
    }
  }
  return 0;
}

int accdir(const char *directory, int flags) {
  if ((flags & ACCDIR_ABSOLUTE) && *directory == '/') ++directory;
  if (opt.includedirectories && !dir_matches_list(*opt.includedirectories, directory, flags))
    return 0;
  if (opt.excludedirectories && dir_matches_list(*opt.excludedirectories, directory, flags))
    return 0;
  return 1;
}
