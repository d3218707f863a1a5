// Retrieval core: the transfer loop with its progress report, the transfer timer and rate
// text, and the dispatcher that takes a URL through proxies and redirections to its protocol.
#include "retr.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "connect.h"
#include "ftp.h"
#include "http.h"
#include "init.h"
#include "log.h"
#include "rbuf.h"
#include "recur.h"
#include "share.h"
#include "url.h"
#include "utils.h"


namespace {

// Every body passes through this one buffer. Its size sets the number of waits, reads and
// writes per byte: for 1 GiB from nginx on loopback into a file, 8 KiB took 1.5 times
// curl's wall and CPU time, 64 KiB 0.7 times, 256 KiB half; 1 MiB saved a little more CPU
// but not wall time, for another megabyte of memory.
constexpr int TRANSFER_BUFFER_SIZE = 256 * 1024;
char transfer_buffer[TRANSFER_BUFFER_SIZE];

// Report counters of the current transfer.
long line_bytes, offs, ndot, nrow;

// When reset_timer was last called.
long internal_secs, internal_msecs;

// Redirections followed in one retrieval before it is given up; a cycle A -> B -> A
// ends here.
constexpr int MAX_REDIRECTIONS = 20;

// Writes one piece of the body, leaving out the first *skip bytes of the document (they
// are in the output already). 0, or -2 on a short write.
int write_piece(FILE *fp, const char *buf, long n, long *skip) {
  if (*skip >= n) {
    *skip -= n;
    return 0;
  }
  buf += *skip;
  n -= *skip;
  *skip = 0;
  return fwrite(buf, 1, static_cast<size_t>(n), fp) == static_cast<size_t>(n) ? 0 : -2;
}

// The disk-backed or pipe output in progress is flushed only when a new dot group starts.
void account(FILE *fp, long n, long expected, long *len) {
  if (opt.verbose && show_progress(n, expected, PROGRESS_CHUNK)) fflush(fp);
  *len += n;
}

}  // namespace

int get_contents(int fd, FILE *fp, long *len, long restval, long expected, rbuf *rbuf) {
  return get_contents_skip(fd, fp, len, restval, expected, rbuf, 0);
}

int get_contents_skip(int fd, FILE *fp, long *len, long restval, long expected, rbuf *rbuf,
                      long skip) {
  *len = restval;
  if (opt.verbose) show_progress(restval, expected, PROGRESS_START);
  if (rbuf && rbuf->fd == fd) {
    int n;
    while ((n = rbuf_flush(rbuf, transfer_buffer, TRANSFER_BUFFER_SIZE)) != 0) {
      if (write_piece(fp, transfer_buffer, n, &skip) < 0) return -2;
      account(fp, n, expected, len);
    }
  }
  int res;
  while ((res = iread(fd, transfer_buffer, TRANSFER_BUFFER_SIZE)) > 0) {
    if (write_piece(fp, transfer_buffer, res, &skip) < 0) return -2;
    account(fp, res, expected, len);
  }
  if (res < -1) res = -1;
  if (opt.verbose) {
    int e = errno;
    show_progress(0, expected, PROGRESS_END);
    errno = e;
  }
  return res;
}

int show_progress(long res, long expected, int flags) {
  shared_download_state &s = *download_state;
  constexpr auto relaxed = std::memory_order_relaxed;
  s.file_length.store(expected, relaxed);

  // A dot style of zero sizes would divide by zero or never leave the counting loop; such
  // a style counts no dots at all.
  const bool dots = opt.dotbytes > 0 && opt.dotsinline > 0;
  const auto group_start = [](long dot) { return opt.dotspacing > 0 && dot % opt.dotspacing == 0; };

  if (flags == PROGRESS_END) {
    if (expected && dots) {
      std::string pad;
      for (long i = ndot; i < opt.dotsinline; ++i) {
        if (group_start(i)) pad += ' ';
        pad += ' ';
      }
      logputs(VERBOSE_ONLY, pad.c_str());
    }
    logputs(VERBOSE_ONLY, "\n\n");
    return 0;
  }

  opt.defer_log_flush = 1;
  int result = 0;
  if (flags == PROGRESS_START) {
    offs = nrow = ndot = 0;
    line_bytes = dots ? opt.dotsinline * opt.dotbytes : 0;
    if (res && line_bytes && res >= line_bytes) {
      nrow = res / line_bytes;
      res %= line_bytes;
      long skipped = nrow * line_bytes / 1024;
      logprintf(VERBOSE_ONLY, "\n          [ skipping %ldK ]", skipped);
      ndot = 0;
      char info[64];
      snprintf(info, sizeof info, " [ skipping %ldK ]", skipped);
      s.the_info.set(info);
      s.current_value.store(nrow * line_bytes, relaxed);
    }
  }
  offs += res;
  if (!s.download_over.load(relaxed)) {
    s.current_value.fetch_add(res, relaxed);
    s.the_time.store(elapsed_time() / 1000, relaxed);
  }
  if (dots) {
    while (offs >= opt.dotbytes) {
      if (group_start(ndot)) result = 1;
      if (++ndot == opt.dotsinline) {
        ndot = 0;
        ++nrow;
      }
      offs -= opt.dotbytes;
    }
  }
  opt.defer_log_flush = 0;
  if (result) logflush();
  return result;
}

void reset_timer() {
  timeval t;
  gettimeofday(&t, nullptr);
  internal_secs = t.tv_sec;
  internal_msecs = t.tv_usec / 1000;
}

long elapsed_time() {
  timeval t;
  gettimeofday(&t, nullptr);
  return (t.tv_sec - internal_secs) * 1000 + (t.tv_usec / 1000 - internal_msecs);
}

const char *rate(long bytes, long msecs) {
  // The widest text comes from the largest byte count over one millisecond: about 8.8e15
  // MB/s, 24 characters; 48 bytes hold it and snprintf bounds anything else.
  static char res[48];
  if (msecs == 0) msecs = 1;
  double r = 1000.0 * static_cast<double>(bytes) / static_cast<double>(msecs);
  if (r < 1024.0)
    snprintf(res, sizeof res, "%.2f B/s", r);
  else if (r < 1024.0 * 1024.0)
    snprintf(res, sizeof res, "%.2f KB/s", r / 1024.0);
  else
    snprintf(res, sizeof res, "%.2f MB/s", r / (1024.0 * 1024.0));
  return res;
}

void printwhat(long n1, long n2) {
  logputs(VERBOSE_ONLY, n1 == n2 ? "Giving up.\n\n" : "Retrying.\n\n");
}

retr_code retrieve_url(const char *origurl, opt_string *file, opt_string *newloc,
                       const char *refurl, int *dt) {
  download_state->the_url.set(origurl);
  int dummy = 0;
  if (!dt) dt = &dummy;
  std::string url = origurl;
  if (file) *file = std::nullopt;
  if (newloc) *newloc = std::nullopt;

  // The origin of the credentials given on the command line, for this retrieval only.
  struct origin_guard {
    ~origin_guard() { http_clear_origin(); }
  } origin_scope;

  int redirected = 0;
  int redirections = 0;
  opt_string first_local;
  for (;;) {
    std::unique_ptr<parsed_url> u = newurl();
    retr_code result = parseurl(url.c_str(), u.get(), redirected);
    if (result != URLOK) {
      freeurl(u.get());
      logprintf(UNLESS_QUIET, "%s: %s.\n", hide_password(url.c_str()).c_str(), uerrmsg(result));
      return result;
    }
    if (!redirected) http_set_origin(u->host.c_str(), u->port);
    u->referer = refurl ? opt_string(refurl) : std::nullopt;

    // An empty proxy variable (a common way to switch a proxy off) means no proxy.
    opt_string proxy = getproxy(u->proto);
    if (opt.useproxy && proxy && !proxy->empty() && no_proxy_match(u->host.c_str(), opt.noproxy)) {
      std::unique_ptr<parsed_url> target = std::move(u);
      u = newurl();
      u->proxy = std::move(target);
      result = parseurl(proxy->c_str(), u.get(), 0);
      if (result != URLOK || u->proto != URLHTTP) {
        // A proxy setting may carry the proxy's password.
        const std::string shown = hide_password(proxy->c_str());
        if (u->proto == URLHTTP)
          logprintf(UNLESS_QUIET, "Proxy %s: %s.\n", shown.c_str(), uerrmsg(result));
        else
          logprintf(UNLESS_QUIET, "Proxy %s: Must be HTTP.\n", shown.c_str());
        freeurl(u.get());
        return PROXYFAIL;
      }
    }
    VORN_ASSERT("retr", u->proto != URLFILE, "u->proto != URLFILE");

    // Within the user's own directory a redirection keeps the name of the URL as first
    // asked for; only a mirrored tree takes the name of where it leads.
    if (redirected && !opt.dirstruct && first_local) u->local = first_local;

    opt_string mynewloc;
    if (u->proto == URLHTTP) {
      result = http_loop(u.get(), &mynewloc, dt);
    } else {
      int oldrec = opt.recursive;
      if (redirected) opt.recursive = 0;
      result = ftp_loop(u.get(), dt);
      opt.recursive = oldrec;
      if (redirected && u->local) {
        opt_string ext = suffix(u->local->c_str());
        if (ext && (strcasecmp(ext->c_str(), "html") == 0 || strcasecmp(ext->c_str(), "htm") == 0))
          *dt |= DT_IS_HTML;
      }
    }
    if (!first_local) first_local = u->local;

    if (result == REDIRECTED) {
      // Servers commonly answer with a Location relative to the URL asked for.
      if (mynewloc && !has_proto(mynewloc->c_str())) {
        const parsed_url *ru = u->proxy ? u->proxy.get() : u.get();
        mynewloc = construct(ru->url.c_str(), mynewloc->c_str(), static_cast<int>(mynewloc->size()), 1);
      }
      if (mynewloc && url_equal(mynewloc->c_str(), url.c_str())) {
        // A relative Location took the user's credentials from the URL asked for.
        logprintf(UNLESS_QUIET, "%s: Redirection to itself.\n", hide_password(mynewloc->c_str()).c_str());
        freeurl(u.get());
        return RETRFAILED;
      }
      if (redirections == MAX_REDIRECTIONS) {
        logprintf(UNLESS_QUIET, "%s: Too many redirections (%d), giving up.\n",
                  hide_password(origurl).c_str(), MAX_REDIRECTIONS);
        freeurl(u.get());
        return RETRFAILED;
      }
      ++redirections;
      if (mynewloc) url = *mynewloc;
      freeurl(u.get());
      redirected = 1;
      continue;
    }
    if (file) *file = u->local;
    freeurl(u.get());
    if (newloc) *newloc = url;
    return result;
  }
}

retr_code retrieve_from_file(const char *file, int html, int *count) {
  urlpos_list list = html ? get_urls_html(file, nullptr, opt.spider) : get_urls_file(file);
  retr_code status = RETRDONE;
  int dummy;
  if (!count) count = &dummy;
  *count = 0;
  recursive_reset();
  for (const urlpos &cur : list) {
    if (opt.quota && opt.downloaded > opt.quota) {
      status = QUOTAEXCEEDED;
      break;
    }
    opt_string filename, new_file;
    int dt = 0;
    status = retrieve_url(cur.url.c_str(), &filename, &new_file, nullptr, &dt);
    if (opt.recursive && status == RETRDONE && (dt & DT_IS_HTML) && filename)
      status = recursive_retrieve(filename->c_str(), new_file ? new_file->c_str() : cur.url.c_str());
    if (filename && opt.deleteafter && file_exists_p(filename->c_str())) {
      logprintf(VERBOSE_ONLY, "Removing %s.\n", filename->c_str());
      if (unlink(filename->c_str()) != 0)
        logprintf(UNLESS_QUIET, "unlink: %s\n", strerror(errno));
    }
    ++*count;
  }
  return status;
}
