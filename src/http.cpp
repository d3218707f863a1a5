// HTTP/1.0 client: status line and value parsers, one request/response exchange, and the
// retry and time-stamping loop around it.
#include "http.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cmpt.h"
#include "connect.h"
#include "headers.h"
#include "host.h"
#include "init.h"
#include "log.h"
#include "netrc.h"
#include "rbuf.h"
#include "retr.h"
#include "share.h"
#include "url.h"
#include "utils.h"



namespace {

// Only the very first attempt in the life of the process goes without the pause.
int first_retrieval = 1;

// Host and port the current retrieval started from: --http-user credentials go there only.
struct {
  bool set = false;
  std::string host;
  unsigned short port = 0;
} origin;

// Where the document being retrieved sits inside the output document stream, so that a
// retry never writes a byte of it twice. Set up by http_loop, read by gethttp.
struct {
  bool active = false;    // http_loop is writing one document into opt.outputstream
  bool seekable = false;  // a regular file that may be cut back to the document's start
  long start = 0;         // stream size when the document began
  long have = 0;          // bytes of this document in the stream before this attempt
  long written = 0;       // the same, tracked by count for streams that cannot be measured
} doc;


// URL parts reach the request head decoded, so a "%0D%0A" in a link or a Location would
// otherwise start a header of the server's choosing; control bytes go out percent-encoded.
std::string head_safe(const std::string &s) {
  return percent_encode(s, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A credential line is one header line: a line break inside it (a user name from a URL
// may hold one once decoded) would split it, so such a line is not sent at all.
bool single_line(const std::string &line) {
  size_t n = line.size() >= 2 ? line.size() - 2 : 0;
  return line.find_first_of("\r\n") >= n;
}

// The debug copy of a credential line keeps its header name and scheme only.
std::string masked(const std::string &line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return "<hidden>\r\n";
  size_t scheme = line.find_first_not_of(' ', colon + 1);
  size_t end = scheme == std::string::npos ? std::string::npos : line.find(' ', scheme);
  if (end == std::string::npos) return line.substr(0, colon) + ": <hidden>\r\n";
  return line.substr(0, end) + " <hidden>\r\n";
}

// The URL a proxy is asked for. Proxies log request lines, so a user name and password
// written in the URL stay out of it; they reach the origin in its Authorization line.
std::string proxy_request_uri(const parsed_url *ru) {
  parsed_url bare;
  bare.proto = ru->proto;
  bare.host = ru->host;
  bare.port = ru->port;
  bare.dir = ru->dir;
  bare.file = ru->file;
  return str_url(&bare, 0).value_or(ru->url);
}

bool http_user_allowed(const parsed_url *ru) {
  return !origin.set || (strcasecmp(origin.host.c_str(), ru->host.c_str()) == 0 &&
                         origin.port == ru->port);
}

// Size of the output document stream as it stands, its buffer written out first.
long stream_size(FILE *fp) {
  fflush(fp);
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

// Reads the digits at *p into *out; false when there are none or they do not fit.
bool read_number(const char *&p, long *out) {
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int d = *p - '0';
    if (v > (LONG_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

void http_set_origin(const char *host, unsigned short port) {
  origin.set = true;
  origin.host = host;
  origin.port = port;
}

void http_clear_origin() {
  origin.set = false;
  origin.host.clear();
  origin.port = 0;
}

int http_process_type(const char *hdr, void *arg) {
  const char *p = strrchr(hdr, ';');
  *static_cast<opt_string *>(arg) = p ? std::string(hdr, p) : std::string(hdr);
  return 1;
}

int http_process_none(const char *hdr, void *arg) {
  *static_cast<int *>(arg) = strstr(hdr, "none") != nullptr;
  return 1;
}

int http_process_range(const char *hdr, void *arg) {
  content_range *cr = static_cast<content_range *>(arg);
  if (strncasecmp(hdr, "bytes", 5) == 0) {
    hdr += 5;
    hdr += skip_lws(hdr);
    if (!*hdr) return 0;
  }
  long first, last, total;
  if (!read_number(hdr, &first)) return 0;
  if (*hdr++ != '-' || !read_number(hdr, &last)) return 0;
  if (*hdr++ != '/' || !read_number(hdr, &total)) return 0;
  cr->range_first = first;
  cr->range_last = last;
  cr->range_total = total;
  return 1;
}

int parse_http_status_line(const char *line, const char **reason) {
  *reason = nullptr;
  if (strncmp(line, "HTTP/", 5) != 0) return -1;
  const char *p = line + 5;
  int mjr = 0;
  if (*p < '0' || *p > '9') return -1;
  // Only "1 or more" matters; capping the value keeps a long digit run from overflowing.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (mjr < 1000) mjr = 10 * mjr + (*p - '0');
  if (*p++ != '.') return -1;
  if (*p < '0' || *p > '9') return -1;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p++ != ' ') return -1;
  if (mjr < 1) return -1;
  for (int i = 0; i < 3; ++i)
    if (p[i] < '0' || p[i] > '9') return -1;
  int status = 100 * (p[0] - '0') + 10 * (p[1] - '0') + (p[2] - '0');
  p += 3;
  if (*p == ' ')
    *reason = p + 1;
  else if (*p == '\0')
    *reason = p;
  else
    return -1;
  return status;
}

retr_code gethttp(parsed_url *u, http_result *hs, int *dt) {
  parsed_url *ru = u->proxy ? u->proxy.get() : u;
  if (!(*dt & DT_HEAD_ONLY)) VORN_ASSERT("http", u->local, "u->local != ((void *)0)");

  opt_string wwwauth;
  bool auth_tried = false;

again:
  hs->received = 0;
  hs->expected = -1;
  hs->transfer_result = -1;
  hs->location.reset();
  hs->last_modified.reset();
  hs->reason.reset();

  logprintf(VERBOSE_ONLY, "Connecting to %s:%hu... ", u->host.c_str(), u->port);
  int raw = -1;
  retr_code err = make_connection(&raw, u->host.c_str(), u->port);
  int saved_errno = errno;
  int saved_herrno = h_errno;
  socket_fd sock(raw);
  if (err != CONNOK) {
    logputs(VERBOSE_ONLY, "\n");
    switch (err) {
      case HOSTFAIL:
        logprintf(UNLESS_QUIET, "%s: %s.\n", u->host.c_str(), herrmsg(saved_herrno));
        break;
      case SOCKFAIL:
        logprintf(UNLESS_QUIET, "socket: %s\n", strerror(saved_errno));
        break;
      case CONNREFUSED:
        logprintf(UNLESS_QUIET, "Connection to %s:%hu refused.\n", u->host.c_str(), u->port);
        break;
      default:
        logprintf(UNLESS_QUIET, "connect: %s\n", strerror(saved_errno));
        break;
    }
    return err;
  }
  logputs(VERBOSE_ONLY, "connected!\n");

  // The request.
  const char *command = (*dt & DT_HEAD_ONLY) ? "HEAD" : "GET";
  std::string path = u->proxy ? proxy_request_uri(ru) : ru->path;
  std::string referer = ru->referer ? "Referer: " + head_safe(*ru->referer) + "\r\n" : "";
  std::string range;
  if (hs->restart_at) {
    char buf[64];
    snprintf(buf, sizeof buf, "Range: bytes=%ld-\r\n", hs->restart_at);
    range = buf;
  }
  std::string pragma = (*dt & DT_NO_CACHE) ? "Pragma: no-cache\r\n" : "";
  std::string useragent;
  if (opt.useragent) {
    useragent = *opt.useragent;
  } else {
    useragent = "Vorn/";
    useragent += version_string;
  }

  opt_string user = ru->user, passwd = ru->passwd;
  // The credentials of the requested server come from its own netrc entry, also through
  // a proxy: the proxy's entry is not meant for the server behind it.
  search_netrc(ru->host.c_str(), &user, &passwd, 0);
  if (http_user_allowed(ru)) {
    if (!user) user = opt.httpuser;
    if (!passwd) passwd = opt.httppasswd;
  }
  std::string wwwauth_line;
  if (wwwauth && user && passwd) {
    opt_string line = create_authorization_line(wwwauth->c_str(), user->c_str(), passwd->c_str(),
                                                command, ru->path.c_str());
    if (line && single_line(*line)) wwwauth_line = std::move(*line);
  }
  std::string proxyauth_line;
  if (u->proxy) {
    opt_string puser, ppasswd;
    if (opt.proxyuser && opt.proxypasswd) {
      puser = opt.proxyuser;
      ppasswd = opt.proxypasswd;
    } else {
      puser = u->user;
      ppasswd = u->passwd;
    }
    if (puser && ppasswd)
      proxyauth_line = basic_authentication_encode(puser->c_str(), ppasswd->c_str(),
                                                   "Proxy-Authorization");
  }
  const std::string user_headers = opt.header ? *opt.header : "";

  const auto build = [&](const std::string &auth, const std::string &proxyauth) {
    std::string r;
    r.reserve(256 + path.size() + referer.size() + user_headers.size());
    r += command;
    r += ' ';
    r += head_safe(path);
    r += " HTTP/1.0\r\nUser-Agent: ";
    r += useragent;
    r += "\r\nHost: ";
    r += head_safe(ru->host);
    r += ':';
    r += std::to_string(ru->port);
    r += "\r\nAccept: */*\r\n";
    r += referer;
    r += auth;
    r += proxyauth;
    r += range;
    r += pragma;
    r += user_headers;
    r += "\r\n";
    return r;
  };
  std::string request = build(wwwauth_line, proxyauth_line);
  if (opt.debug) {
    std::string shown = build(wwwauth_line.empty() ? "" : masked(wwwauth_line),
                              proxyauth_line.empty() ? "" : masked(proxyauth_line));
    debug_logprintf("---request begin---\n%s---request end---\n", shown.c_str());
  }
  wwwauth_line.clear();
  proxyauth_line.clear();

  if (iwrite(sock.get(), request.data(), static_cast<int>(request.size())) < 0) {
    logputs(VERBOSE_ONLY, "Failed writing HTTP request.\n");
    return SENDFAIL;
  }
  logprintf(VERBOSE_ONLY, "%s request sent, awaiting response... ", u->proxy ? "Proxy" : "HTTP");

  // The response head.
  *dt &= ~DT_STATUS_OK;
  long contlen = -1, contrange = -1;
  opt_string type;
  std::string all_headers;
  rbuf rb;
  rbuf_initialize(&rb, sock.get());
  opt_string new_wwwauth;
  for (int n = 1;; ++n) {
    std::string hdr;
    int status = header_get(&rb, &hdr, n == 1 ? HEADER_NO_CONTINUATION : 0);
    if (status == HEADER_EOF && !hdr.empty()) {
      logputs(VERBOSE_ONLY, "\n");
      logputs(UNLESS_QUIET, "End of file while parsing headers.\n");
      return HTTPEOF;
    }
    if (status == HEADER_ERROR) {
      int e = errno;
      logputs(VERBOSE_ONLY, "\n");
      logprintf(UNLESS_QUIET, "Read error (%s) in headers.\n", strerror(e));
      return HTTPREADFAIL;
    }
    if (status == HEADER_TOO_LONG) {
      logputs(VERBOSE_ONLY, "\n");
      logprintf(UNLESS_QUIET, "Read error (header line longer than %d bytes) in headers.\n",
                static_cast<int>(HEADER_LINE_MAX));
      return HTTPREADFAIL;
    }
    if (opt.saveheaders) {
      all_headers += hdr;
      all_headers += '\n';
    }
    if (opt.serverresponse && n != 1) logprintf(VERBOSE_ONLY, "\n%d %s", n, hdr.c_str());

    if (n == 1) {
      const char *reason;
      hs->status_code = parse_http_status_line(hdr.c_str(), &reason);
      if (hs->status_code == -1) {
        hs->reason = hdr.empty() ? "No data received" : "Malformed status line";
        break;
      }
      hs->reason = *reason ? reason : "(no description)";
      if (!opt.debug) logprintf(VERBOSE_ONLY, "%d %s", hs->status_code, hs->reason->c_str());
      continue;
    }
    if (hdr.empty()) break;

    const char *h = hdr.c_str();
    if (contlen == -1 && !opt.ignorelength &&
        header_process(h, "Content-Length", header_extract_number, &contlen))
      continue;
    if (!type && header_process(h, "Content-Type", http_process_type, &type)) continue;
    if (!hs->location && header_process(h, "Location", header_strdup, &hs->location)) continue;
    if (!hs->last_modified &&
        header_process(h, "Last-Modified", header_strdup, &hs->last_modified))
      continue;
    if (!new_wwwauth && header_process(h, "WWW-Authenticate", header_strdup, &new_wwwauth))
      continue;
    if (*dt & DT_ACCEPT_RANGES) {
      int nonep = 0;
      if (header_process(h, "Accept-Ranges", http_process_none, &nonep)) {
        if (nonep) {
          *dt &= ~DT_ACCEPT_RANGES;
          download_state->server_supports_resume.store(0, std::memory_order_relaxed);
        }
        continue;
      }
    }
    if (contrange == -1) {
      content_range cr;
      if (header_process(h, "Content-Range", http_process_range, &cr)) {
        contrange = cr.range_first;
        continue;
      }
    }
  }
  logputs(VERBOSE_ONLY, "\n");

  // Decisions.
  if (hs->status_code == 401 && new_wwwauth) {
    hs->location.reset();
    hs->last_modified.reset();
    hs->reason.reset();
    sock.reset();
    if (auth_tried) {
      logputs(UNLESS_QUIET, "Authorization failed.\n");
      return AUTHFAIL;
    }
    if (!known_authentication_scheme_p(new_wwwauth->c_str())) {
      logputs(UNLESS_QUIET, "Unknown authentication scheme.\n");
      return AUTHFAIL;
    }
    wwwauth = std::move(new_wwwauth);
    auth_tried = true;
    goto again;
  }
  if (hs->status_code >= 200 && hs->status_code < 300) *dt |= DT_STATUS_OK;
  if (type && strncasecmp(type->c_str(), "text/html", 9) == 0)
    *dt |= DT_IS_HTML;
  else
    *dt &= ~DT_IS_HTML;

  if (contrange == -1) {
    if (hs->restart_at && (*dt & DT_STATUS_OK))
      download_state->server_supports_resume.store(0, std::memory_order_relaxed);
    hs->restart_at = 0;
  } else if (contrange != hs->restart_at) {
    return RANGEFAIL;
  }
  if (hs->restart_at) {
    if (contlen != -1) {
      if (__builtin_add_overflow(contlen, contrange, &contlen)) contlen = -1;
    } else {
      contrange = -1;
    }
  }
  hs->expected = contlen;

  if (hs->status_code >= 300 && hs->status_code <= 302) {
    if (hs->status_code == 300 && !hs->location) {
      *dt |= DT_STATUS_OK;
    } else {
      logprintf(VERBOSE_ONLY, "Location: %s%s\n",
                hs->location ? hs->location->c_str() : "unspecified",
                hs->location ? " [following]" : "");
      return REDIRECTED;
    }
  }

  if (opt.verbose && (*dt & DT_STATUS_OK) && !opt.serverresponse) {
    std::string line = "Length: ";
    if (contlen != -1) {
      line += legible(contlen);
      if (contrange != -1) {
        line += " (";
        line += legible(contlen - contrange);
        line += " to go)";
      }
    } else {
      line += opt.ignorelength ? "ignored" : "unspecified";
    }
    if (type) {
      line += " [";
      line += *type;
      line += "]\n";
    } else {
      line += "\n";
    }
    logputs(VERBOSE_ONLY, line.c_str());
  }

  if (!(*dt & DT_STATUS_OK) || (*dt & DT_HEAD_ONLY)) {
    hs->received = 0;
    hs->transfer_result = 0;
    return TRANSFERDONE;
  }

  // The body.
  FILE *fp;
  long skip = 0;
  bool own_file = false;
  if (opt.outputstream) {
    fp = opt.outputstream;
    if (doc.active && hs->restart_at < doc.have) {
      // The whole document comes again although part of it is in the stream already.
      bool cut = false;
      if (doc.seekable) {
        fflush(fp);
        cut = ftruncate(fileno(fp), doc.start + hs->restart_at) == 0 &&
              fseek(fp, doc.start + hs->restart_at, SEEK_SET) == 0;
      }
      if (cut)
        doc.written = hs->restart_at;
      else
        skip = doc.have - hs->restart_at;
    }
  } else {
    mkalldirs(*u->local);
    if (opt.backups && !hs->restart_at) rotate_backups(u->local->c_str());
    fp = fopen(u->local->c_str(), hs->restart_at ? "ab" : "wb");
    if (!fp) {
      int e = errno;
      logprintf(UNLESS_QUIET, "%s: %s\n", u->local->c_str(), strerror(e));
      hs->transfer_errno = e;
      return FILEOPENFAIL;
    }
    own_file = true;
  }
  publish_transfer(fp == stdout ? "" : opt.outputstream ? *opt.outputdocument : *u->local,
                   hs->restart_at);
  if (opt.saveheaders && fwrite(all_headers.data(), 1, all_headers.size(), fp) != all_headers.size())
    hs->transfer_result = -2;
  int transfer_errno = errno;
  if (hs->transfer_result != -2) {
    reset_timer();
    hs->transfer_result = get_contents_skip(sock.get(), fp, &hs->received, hs->restart_at,
                                            hs->expected != -1 ? hs->expected : 0, &rb, skip);
    hs->elapsed = elapsed_time();
    transfer_errno = errno;
  }
  // Bytes still in the stream's buffer can fail to reach the disk; that is a write error
  // too, not a saved file.
  if (own_file) {
    if (fclose(fp) != 0 && hs->transfer_result != -2) {
      hs->transfer_result = -2;
      transfer_errno = errno;
    }
  } else if (fflush(fp) != 0 && hs->transfer_result != -2) {
    hs->transfer_result = -2;
    transfer_errno = errno;
  }
  if (doc.active && hs->received > doc.written) doc.written = hs->received;
  sock.reset();
  hs->transfer_errno = transfer_errno;
  return hs->transfer_result == -2 ? FILEWRITEFAIL : TRANSFERDONE;
}

namespace {

retr_code http_loop_internal(parsed_url *u, opt_string *newloc, int *dt) {
  parsed_url *ru = u->proxy ? u->proxy.get() : u;
  *newloc = std::nullopt;
  if (ru->url.find('*') != std::string::npos)
    logputs(VERBOSE_ONLY, "Warning: wildcards not supported in HTTP.\n");
  if (!u->local) u->local = url_filename(ru);
  const std::string local = *u->local;

  if (opt.noclobber && file_exists_p(local.c_str())) {
    logprintf(VERBOSE_ONLY, "File `%s' already there, will not retrieve.\n", local.c_str());
    *dt |= DT_STATUS_OK;
    opt_string ext = suffix(local.c_str());
    if (ext && (*ext == "html" || *ext == "htm")) *dt |= DT_IS_HTML;
    return RETRDONE;
  }

  bool use_ts = false, got_head = false;
  time_t tml = -1, tmr = -1;
  long local_size = 0;
  struct stat st;
  if (opt.timestamping && stat(local.c_str(), &st) == 0) {
    use_ts = true;
    tml = st.st_mtime;
    local_size = static_cast<long>(st.st_size);
  }

  // One document into the output document stream: note where it begins.
  doc.active = opt.outputstream != nullptr;
  if (doc.active) {
    doc.seekable = output_stream_regular != 0;
    long size = doc.seekable ? stream_size(opt.outputstream) : -1;
    if (size < 0) doc.seekable = false;
    // An output file that -c found holds the start of this document; a later document
    // begins where this one ends.
    doc.start = output_stream_continued ? 0 : (doc.seekable ? size : 0);
    doc.written = (output_stream_continued && doc.seekable) ? size : 0;
  }

  const std::string shown = opt.outputdocument ? *opt.outputdocument : local;
  const std::string url_text = str_url(ru, 1).value_or(ru->url);
  *dt = DT_ACCEPT_RANGES;
  long count = 0;
  bool wrote_local = false;
  http_result hs;
  std::string tms;
  do {
    ++count;
    if (first_retrieval)
      first_retrieval = 0;
    else if (opt.wait)
      sleep(static_cast<unsigned>(opt.wait));
    tms = time_str(nullptr);
    if (opt.verbose) {
      char tmp[32];
      if (count >= 2)
        snprintf(tmp, sizeof tmp, "(try:%2ld)", count);
      else
        snprintf(tmp, sizeof tmp, "        ");
      logprintf(VERBOSE_ONLY, "--%s--  %s\n  %s => `%s'\n", tms.c_str(), url_text.c_str(), tmp,
                shown.c_str());
    }
    if (opt.spider || use_ts)
      *dt |= DT_HEAD_ONLY;
    else
      *dt &= ~DT_HEAD_ONLY;

    hs = http_result();
    bool may_continue = (count > 1 && (*dt & DT_ACCEPT_RANGES)) || opt.alwaysrest;
    if (doc.active) {
      // What this document already put into the stream, and nothing else, is continued.
      long have = doc.written;
      if (doc.seekable) {
        long size = stream_size(opt.outputstream);
        have = size >= doc.start ? size - doc.start : 0;
      }
      doc.have = have;
      doc.written = have;
      if (may_continue) hs.restart_at = have;
    } else if (may_continue && (wrote_local || opt.alwaysrest) && stat(local.c_str(), &st) == 0) {
      // A file this loop did not write is continued only when asked to: an old copy
      // under the same name must not get the tail of a newer document.
      hs.restart_at = static_cast<long>(st.st_size);
    }
    if (u->proxy && (count > 1 || !opt.cache))
      *dt |= DT_NO_CACHE;
    else
      *dt &= ~DT_NO_CACHE;

    retr_code err = gethttp(u, &hs, dt);
    tms = time_str(nullptr);
    if (hs.location) *newloc = hs.location;
    if (err == TRANSFERDONE && (*dt & DT_STATUS_OK) && !(*dt & DT_HEAD_ONLY)) wrote_local = true;

    switch (err) {
      case HOSTFAIL:
      case CONNREFUSED:
      case PROXYFAIL:
      case AUTHFAIL:
        return err;
      case SOCKFAIL:
      case CONNFAIL:
      case HTTPEOF:
      case HTTPREADFAIL:
      case RANGEFAIL:
      case SENDFAIL:
        printwhat(count, opt.tries);
        continue;
      case REDIRECTED:
        if (hs.location) return REDIRECTED;
        logprintf(UNLESS_QUIET, "ERROR: Redirection (%d) without location.\n", hs.status_code);
        return RETRFAILED;
      case FILEOPENFAIL:
      case FILEWRITEFAIL:
        logputs(VERBOSE_ONLY, "\n");
        logprintf(UNLESS_QUIET, "Cannot write to `%s' (%s).\n", local.c_str(),
                  strerror(hs.transfer_errno));
        return err;
      default:
        break;
    }

    if (!(*dt & DT_STATUS_OK)) {
      if (!opt.verbose) logprintf(TERSE_ONLY, "%s:\n", url_text.c_str());
      logprintf(UNLESS_QUIET, "%s ERROR %d: %s.\n", tms.c_str(), hs.status_code,
                hs.reason ? hs.reason->c_str() : "");
      logputs(VERBOSE_ONLY, "\n");
      return RETRFAILED;
    }

    if (!got_head) {
      if (opt.timestamping && !hs.last_modified) {
        logputs(UNLESS_QUIET, "Last-modified header missing -- time-stamps turned off.\n");
      } else if (hs.last_modified) {
        tmr = http_atotm(hs.last_modified->c_str());
        if (tmr == -1)
          logputs(VERBOSE_ONLY, "Last-modified header invalid -- time-stamp ignored.\n");
      }
    }

    if (use_ts) {
      got_head = true;
      *dt &= ~DT_HEAD_ONLY;
      use_ts = false;
      count = 0;
      if (tmr != -1) {
        if (tml >= tmr) {
          if (hs.expected == -1 || local_size == hs.expected) {
            logprintf(VERBOSE_ONLY, "Local file `%s' is more recent, not retrieving.\n\n",
                      local.c_str());
            return RETRDONE;
          }
          logprintf(VERBOSE_ONLY, "The sizes do not match (local %ld), retrieving.\n",
                    local_size);
        } else {
          logputs(VERBOSE_ONLY, "Remote file is newer, retrieving.\n");
        }
      }
      continue;
    }

    if (!opt.outputstream && tmr != -1 && !opt.spider) {
      if (hs.received == hs.expected ||
          (hs.transfer_result == 0 &&
           (hs.expected == -1 || (hs.received >= hs.expected && !opt.killlonger))))
        touch(local.c_str(), tmr);
    }

    if (opt.spider) {
      logprintf(ALWAYS_SHOWN, "%d %s\n\n", hs.status_code, hs.reason ? hs.reason->c_str() : "");
      return RETRDONE;
    }

    const std::string r = rate(hs.received - hs.restart_at, hs.elapsed);
    const char *t = tms.c_str();
    const auto count_file = [&] {
      ++opt.numfiles;
      opt.downloaded += hs.received;
    };
    // Every announced byte arrived: a read error after the last of them (a server that
    // keeps the connection open past the body, say) loses nothing.
    if (hs.received == hs.expected) {
      logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld/%ld]\n\n", t, r.c_str(), shown.c_str(),
                hs.expected, hs.expected);
      logprintf(TERSE_ONLY, "%s URL:%s [%ld/%ld] -> \"%s\" [%ld]\n", t, url_text.c_str(),
                hs.received, hs.expected, shown.c_str(), count);
      count_file();
      return RETRDONE;
    }
    if (hs.transfer_result != -1) {
      if (hs.expected == -1) {
        logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld]\n\n", t, r.c_str(), shown.c_str(),
                  hs.received);
        logprintf(TERSE_ONLY, "%s URL:%s [%ld] -> \"%s\" [%ld]\n", t, url_text.c_str(),
                  hs.received, shown.c_str(), count);
        count_file();
        return RETRDONE;
      }
      if (hs.received < hs.expected) {
        logprintf(VERBOSE_ONLY, "%s (%s) - Connection closed at byte %ld. ", t, r.c_str(),
                  hs.received);
        printwhat(count, opt.tries);
        continue;
      }
      if (!opt.killlonger) {
        logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld/%ld])\n\n", t, r.c_str(),
                  shown.c_str(), hs.received, hs.expected);
        logprintf(TERSE_ONLY, "%s URL:%s [%ld/%ld] -> \"%s\" [%ld]\n", t, url_text.c_str(),
                  hs.received, hs.expected, shown.c_str(), count);
        count_file();
        return RETRDONE;
      }
      logprintf(VERBOSE_ONLY, "%s (%s) - Connection closed at byte %ld/%ld. ", t, r.c_str(),
                hs.received, hs.expected);
      printwhat(count, opt.tries);
      continue;
    }
    // A read error.
    int e = hs.transfer_errno;
    if (hs.expected == -1)
      logprintf(VERBOSE_ONLY, "%s (%s) - Read error at byte %ld (%s).", t, r.c_str(), hs.received,
                strerror(e));
    else
      logprintf(VERBOSE_ONLY, "%s (%s) - Read error at byte %ld/%ld (%s). ", t, r.c_str(),
                hs.received, hs.expected, strerror(e));
    printwhat(count, opt.tries);
  } while (!opt.tries || count < opt.tries);
  return TRIESEXHAUSTED;
}

}  // namespace

retr_code http_loop(parsed_url *u, opt_string *newloc, int *dt) {
  retr_code result = http_loop_internal(u, newloc, dt);
  doc.active = false;
  // The continued output file holds the start of one document only. A redirection has
  // not begun that document yet: the retrieval of its target continues the file.
  if (result != REDIRECTED) output_stream_continued = 0;
  return result;
}

time_t http_atotm(const char *time_string) {
  static const char *const formats[] = {
      "%a, %d %b %Y %T",  // RFC 1123
      "%a, %d-%b-%y %T",  // RFC 850
      "%a %b %d %T %Y",   // asctime
  };
  for (const char *fmt : formats) {
    struct tm t{};
    const char *end = cmpt::strptime(time_string, fmt, &t);
    if (!end) continue;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    // A numeric zone offset is accepted but not applied; a zone name other than GMT is not.
    bool ok = *end == '\0' || strncmp(end, "GMT", 3) == 0 ||
              ((*end == '+' || *end == '-') && end[1] >= '0' && end[1] <= '9');
    if (!ok) continue;
    return timegm(&t);
  }
  return -1;
}
