// Today's web in HTTP requests and answers: the run's cookies, the codings offered and
// the decoders of a body, the local name a server gives.
#include "http-web.h"

#include <sys/stat.h>

#include <ctime>

#include "body-decode.h"
#include "connect.h"
#include "content-disposition.h"
#include "cookies.h"
#include "init.h"
#include "local-name.h"
#include "log.h"
#include "rbuf.h"
#include "run.h"
#include "transfer.h"
#include "url.h"
#include "utils.h"

namespace {

// The requested server as the store sees it: the host in lower case (names are
// case-insensitive), the path without its query.
cookie_url cookie_target(const parsed_url *ru) {
  cookie_url to;
  to.host = ru->host;
  for (char &c : to.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  to.path = ru->path.substr(0, ru->path.find('?'));
  // A path that was empty or held only a query, such as "?q=1", becomes "/", so the store is given
  // a path that starts with a slash.
  if (to.path.empty() || to.path[0] != '/') to.path.insert(0, "/");
  to.secure = ru->tls;
  return to;
}

}  // namespace

// A continuation asks for the body as it is stored: the offsets of a range are those of
// the encoded body, and a decoder could not start in the middle of a stream.
std::string accept_encoding_line(long restart_at, bool head_only) {
  if (opt.compression == COMPRESSION_NONE) return "";
  if (restart_at || head_only) return "Accept-Encoding: identity\r\n";
  return std::string("Accept-Encoding: ") + offered_codings() + "\r\n";
}

int http_process_codings(const char *hdr, void *arg) {
  parse_codings(hdr, static_cast<body_codings *>(arg));
  return 1;
}

bool has_transfer_codings(const body_codings &transfer) {
  // An unknown coding counts too: read_response_head then drops the Content-Length even though the
  // body cannot be unframed.
  return transfer.unknown || !transfer.list.empty();
}

bool chunked_framing(const body_codings &transfer) {
  // The list is in the order applied, so "gzip, chunked" is framed by chunks, while "chunked,
  // gzip" is not and framing_of leaves its length at -1.
  return !transfer.unknown && !transfer.list.empty() && transfer.list.back() == CODING_CHUNKED;
}

bool drop_chunked_body(int fd, rbuf *rb, long max) {
  struct drop : body_sink {
    // Accepts and forgets the bytes; returning true lets the decoder run on to the end of the
    // chunks.
    bool write(const char *, size_t) override { return true; }
  } sink;
  chunked_decoder chunks;
  char buf[4096];
  // The limit is tested before each read and counts framing as well as data, so the total may pass
  // max by up to one buffer.
  for (long read = 0; read <= max;) {
    // Body bytes that arrived with the head are still in rb and come before those on the socket;
    // reading fd first would feed the decoder out of order.
    int got = rbuf_flush(rb, buf, sizeof buf);
    if (!got) got = iread(fd, buf, sizeof buf);
    if (got <= 0) return false;
    read += got;
    size_t took;
    decode_status s = chunks.feed(buf, static_cast<size_t>(got), &took, sink);
    // If 100 bytes came and the decoder took 90, the other 10 do not belong to this body, and the
    // connection cannot be reused.
    if (s == DECODE_DONE)
      return took == static_cast<size_t>(got) && connection_drained(fd, rb);
    if (s != DECODE_MORE) return false;
  }
  return false;
}

answer_decoders decoders_for(const body_codings &transfer, const body_codings &content,
                             long restart_at) {
  answer_decoders d;
  if (has_transfer_codings(transfer)) {
    d.unframe = make_decoder_chain(transfer, body_codings(), false, &d.refused);
    // Without a way to undo the framing, the content codings are not looked at; save_body tests
    // refused before it uses either chain.
    if (!d.unframe) return d;
  }
  // One unknown content coding is enough to leave the whole list alone: the body is saved encoded,
  // and refused stays empty.
  if (opt.compression == COMPRESSION_NONE || content.list.empty() || content.unknown) return d;
  if (restart_at) {
    d.refused = "encoded answer to a continuation";
    d.fresh = true;
    return d;
  }
  d.decode = make_decoder_chain(body_codings(), content, true, &d.refused);
  return d;
}

opt_string disposition_path(const char *value, const std::string &local) {
  opt_string name = disposition_filename(value);
  if (name) name = safe_disposition_name(*name);
  if (!name) return std::nullopt;
  size_t slash = local.rfind('/');
  // With local "dir/a.html" and name "b.pdf" the result is "dir/b.pdf"; slash + 1 keeps the slash.
  // A local name without a directory is replaced whole.
  return slash == std::string::npos ? *name : local.substr(0, slash + 1) + *name;
}

disposition_verdict take_disposition_name(const char *value, std::string *local, time_t remote_time,
                                          long expected) {
  opt_string path = disposition_path(value, *local);
  if (!path) {
    debug_logprintf("Content-Disposition names no usable file; keeping `%s'.\n",
                    printable(*local).c_str());
    return NAME_KEPT;
  }
  std::string name = numbered_local_name(*path);
  // Compared after numbering, since that is the name that would be written. From here on *local is
  // changed whatever the verdict, so the caller also learns the name of a file that stays as it
  // is.
  if (name == *local) return NAME_KEPT;
  *local = name;
  struct stat st;
  if (opt.noclobber && file_exists_p(name.c_str())) {
    logprintf(VERBOSE_ONLY, "File `%s' already there, will not retrieve.\n", printable(name).c_str());
    return NAME_THERE_ALREADY;
  }
  // The order matters: st is filled only when stat succeeds. With no such file, or no known remote
  // time, the name is simply taken.
  if (opt.timestamping && remote_time != -1 && stat(name.c_str(), &st) == 0 &&
      local_file_current(name, st.st_mtime, static_cast<long>(st.st_size), remote_time, expected))
    return NAME_UP_TO_DATE;
  return NAME_TAKEN;
}

bool local_file_current(const std::string &name, time_t local_time, long local_size,
                        time_t remote_time, long expected) {
  // Equal times count as current. A local file of 500 bytes is then kept when expected is 500 or
  // -1, but fetched again when expected is 700.
  if (local_time >= remote_time) {
    if (expected == -1 || local_size == expected) {
      logprintf(VERBOSE_ONLY, "Local file `%s' is more recent, not retrieving.\n\n",
                printable(name).c_str());
      return true;
    }
    logprintf(VERBOSE_ONLY, "The sizes do not match (local %ld), retrieving.\n", local_size);
  } else {
    logputs(VERBOSE_ONLY, "Remote file is newer, retrieving.\n");
  }
  return false;
}

std::string cookie_request_line(const parsed_url *ru, std::string *shown) {
  shown->clear();
  if (!opt.cookies) return "";
  std::string value = run.cookies.header_for(cookie_target(ru), time(nullptr));
  // Only the first request of the run is noted, even when it carries no cookie; sent keeps later
  // requests from overwriting it.
  if (run.cookie_notes.on && !run.cookie_notes.sent) {
    run.cookie_notes.sent = true;
    run.cookie_notes.first_line = value;
  }
  if (value.empty()) return "";
  *shown = "Cookie: " + masked_cookie_pairs(value) + "\r\n";
  return "Cookie: " + value + "\r\n";
}

void take_set_cookies(const parsed_url *ru, const std::vector<std::string> &values) {
  if (!opt.cookies || values.empty()) return;
  const cookie_url from = cookie_target(ru);
  const time_t now = time(nullptr);
  for (const std::string &v : values) {
    // Noted before the store judges the value, so refused and expired cookies are in the notes as
    // well.
    if (run.cookie_notes.on) run.cookie_notes.set.emplace_back(from, v);
    cookie_outcome o = run.cookies.set_cookie(v, from, now);
    // The cookie has been handled by now; the rest only words the debug message.
    if (!opt.debug) continue;
    const std::string name = printable(o.name);
    switch (o.verdict) {
      case COOKIE_STORED:
        debug_logprintf("Cookie %s=<hidden> stored for %s.\n", name.c_str(), printable(o.domain).c_str());
        break;
      case COOKIE_EXPIRED:
        debug_logprintf("Cookie %s expired: removed from %s.\n", name.c_str(), printable(o.domain).c_str());
        break;
      case COOKIE_REFUSED:
        debug_logprintf("Cookie %s from %s refused: %s.\n", name.empty() ? "?" : name.c_str(),
                        printable(from.host).c_str(), o.reason);
        break;
    }
  }
}

void load_run_cookies() {
  if (!opt.loadcookies || !opt.cookies) return;
  std::string err;
  if (!run.cookies.load(opt.loadcookies->c_str(), time(nullptr), &err)) {
    logprintf(UNLESS_QUIET, "Cannot read cookies from `%s' (%s).\n", opt.loadcookies->c_str(),
              err.c_str());
    return;
  }
  debug_logprintf("Loaded %ld cookies from `%s'.\n", static_cast<long>(run.cookies.all().size()),
                  opt.loadcookies->c_str());
}

bool save_run_cookies() {
  // Having nothing to save counts as success, so false means only that the write failed.
  if (!opt.savecookies || !opt.cookies) return true;
  std::string err;
  if (!run.cookies.save(opt.savecookies->c_str(), opt.keepsessioncookies, time(nullptr), &err)) {
    logprintf(ALWAYS_SHOWN, "Cannot save cookies to `%s' (%s).\n", opt.savecookies->c_str(),
              err.c_str());
    return false;
  }
  debug_logprintf("Saved cookies to `%s'.\n", opt.savecookies->c_str());
  return true;
}
