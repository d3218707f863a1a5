// Link conversion: the links of a saved page rewritten to the saved copies, relative to the
// page, written beside it and renamed over it.
#include "convert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>
#include "html.h"
#include "init.h"
#include "log.h"
#include "utils.h"

#define URL_DEBUG(...)                \
  do {                                \
    if (opt.debug)                    \
      debug_logprintf(__VA_ARGS__);   \
  } while (0)

std::string construct_relative(const char *s1, const char *s2) {
  if (*s2 == '/')
    return s2;
  VORN_ASSERT("url", *s1 != '/', "*s1 != '/'");
  size_t common = 0;
  for (size_t i = 0; s1[i] && s2[i] && s1[i] == s2[i]; i++)
    if (s1[i] == '/')
      common = i + 1;
  std::string out;
  for (const char *p = s1 + common; *p; p++)
    if (*p == '/')
      out += "../";
  out += s2 + common;
  return out;
}

namespace {

// Bytes a local path keeps raw in a link: what a browser reads as itself inside one path
// component. Everything else, "%" first, is written as %XX, so a local name holding "%",
// a space, "?", "#", "&", ":" or a quote resolves to that very file and stays inside the
// attribute value. "/" separates the components.
bool local_link_unsafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return false;
  return c == 0 || std::strchr("-._~!$()*+,;=@/", c) == nullptr;
}

// Writes n bytes, all of them or none in the end: false with errno set.
bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      if (w == 0)
        errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes to a descriptor through a buffer of SCAN_PIECE bytes, so that a rewritten page
// goes out in a few large writes, not one for each piece between its links.
class file_writer {
 public:
  explicit file_writer(int fd) : fd_(fd) {}
  bool put(const char *p, size_t n) {
    if (buf_.size() + n > SCAN_PIECE && !flush())
      return false;
    if (n >= SCAN_PIECE)
      return write_all(fd_, p, n);
    buf_.append(p, n);
    return true;
  }
  bool flush() {
    const bool ok = write_all(fd_, buf_.data(), buf_.size());
    buf_.clear();
    return ok;
  }

 private:
  int fd_;
  std::string buf_;
};

// The bytes of a document being rewritten: in the piece buffer when the whole document
// fits there (the usual page, read once), else read from the file a piece at a time.
class page_bytes {
 public:
  page_bytes(int fd, long size) : fd_(fd), size_(size) {
    if (size <= static_cast<long>(SCAN_PIECE) && read_file_at(0, scan_piece(), static_cast<size_t>(size)))
      whole_ = scan_piece();
  }
  long size() const { return size_; }
  // Exactly n bytes at offset into buf; false with errno set (EIO for a file that ended
  // early: it changed since it was scanned).
  bool read(long offset, char *buf, size_t n) const {
    if (whole_) {
      std::memcpy(buf, whole_ + offset, n);
      return true;
    }
    return read_file_at(offset, buf, n);
  }
  // The bytes [from, to) written to out.
  bool copy(file_writer &out, long from, long to) const;

 private:
  bool read_file_at(long offset, char *buf, size_t n) const {
    while (n > 0) {
      ssize_t got = pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        if (got == 0)
          errno = EIO;
        return false;
      }
      buf += got;
      offset += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
  long size_;
  const char *whole_ = nullptr;
};

bool page_bytes::copy(file_writer &out, long from, long to) const {
  if (whole_)
    return out.put(whole_ + from, static_cast<size_t>(to - from));
  char *const piece = scan_piece();
  while (from < to) {
    const size_t n = static_cast<size_t>(std::min<long>(to - from, static_cast<long>(SCAN_PIECE)));
    if (!read_file_at(from, piece, n) || !out.put(piece, n))
      return false;
    from += static_cast<long>(n);
  }
  return true;
}

// A link to be rewritten must still stand where it was found, behind the text already
// rewritten: the same file may have been saved anew since it was scanned.
bool link_still_there(const page_bytes &page, const urlpos &l, long p) {
  if (l.pos < p || l.size < 0 || l.raw.size() != static_cast<size_t>(l.size) ||
      l.size > page.size() - l.pos)
    return false;
  std::string there(static_cast<size_t>(l.size), '\0');
  return page.read(l.pos, there.data(), there.size()) && there == l.raw;
}

// One link rewritten: where it stands, how long it is, and its new text.
struct replacement {
  long pos, size;
  std::string text;
};

// Replaces the contents of file with the page's bytes where each replacement has put its
// text: a new file beside it, written and closed with every step checked, then renamed
// over it, so a full disk or a signal leaves the old file whole. false with errno set
// when any step fails; the old file is then untouched.
bool rewrite_file(const char *file, const page_bytes &page, mode_t mode,
                  const std::vector<replacement> &changes) {
  const char *slash = std::strrchr(file, '/');
  std::string tmp = slash ? std::string(file, slash + 1) : std::string();
  tmp += ".vorn-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = fchmod(fd, mode & 07777) == 0;
  file_writer out(fd);
  long p = 0;
  for (const replacement &c : changes) {
    ok = ok && page.copy(out, p, c.pos) && out.put(c.text.data(), c.text.size());
    p = c.pos + c.size;
  }
  ok = ok && page.copy(out, p, page.size()) && out.flush();
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(tmp.c_str(), file) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

std::string local_link_text(const std::string &path) { return percent_encode(path, local_link_unsafe); }

void convert_links(const char *file, const urlpos_list &links) {
  logprintf(VERBOSE_ONLY, "Converting %s... ", printable(file).c_str());
  // A planted symbolic link is neither read nor replaced, nor is anything but a regular
  // file read (a FIFO would hold the open).
  int fd = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  const char *why = nullptr;
  if (fd < 0 || fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  if (why) {
    logprintf(UNLESS_QUIET, "Cannot convert links in %s: %s\n", printable(file).c_str(), why);
    if (fd >= 0)
      close(fd);
    return;
  }
  const long size = static_cast<long>(st.st_size);
  const page_bytes page(fd, size);
  std::vector<replacement> changes;
  long p = 0;
  for (const urlpos &l : links) {
    if (l.pos < 0 || l.pos >= size) {
      URL_DEBUG("Something strange is going on.  Please investigate.");
      break;
    }
    if (!(l.flags & LINK_CONVERT) || (l.flags & LINK_RELATIVE_DIR) || !l.local_name) {
      URL_DEBUG("Skipping %s at position %ld (flags %d).\n",
                printable(hide_password(l.url.c_str())).c_str(), l.pos, l.flags);
      continue;
    }
    if (!link_still_there(page, l, p)) {
      URL_DEBUG("%s is no longer at position %ld in %s; left as it is.\n",
                printable(hide_password(l.url.c_str())).c_str(), l.pos, printable(file).c_str());
      continue;
    }
    std::string rel = local_link_text(construct_relative(file, l.local_name->c_str()));
    URL_DEBUG("ABS2REL: %s to %s at position %ld in %s.\n",
              printable(hide_password(l.url.c_str())).c_str(), printable(rel).c_str(), l.pos,
              printable(file).c_str());
    changes.push_back({l.pos, l.size, std::move(rel)});
    p = l.pos + l.size;
  }
  // Without a replaced link the bytes are the same: the file and its time-stamp stay.
  const bool ok = changes.empty() || rewrite_file(file, page, st.st_mode, changes);
  const int saved = errno;
  close(fd);
  if (!ok) {
    logprintf(UNLESS_QUIET, "Cannot convert links in %s: %s\n", printable(file).c_str(),
              std::strerror(saved));
    return;
  }
  logprintf(VERBOSE_ONLY, "done.\n");
}
