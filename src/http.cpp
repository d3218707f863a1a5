// HTTP/1.0 client: status line and value parsers, one request/response exchange, and the
// retry and time-stamping loop around it.
#include "http.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cmpt.h"
#include "connect.h"
#include "cookies.h"
#include "body-decode.h"
#include "headers.h"
#include "host.h"
#include "http-web.h"
#include "init.h"
#include "local-name.h"
#include "local-tree.h"
#include "log.h"
#include "netrc.h"
#include "rbuf.h"
#include "retry.h"
#include "run.h"
#include "share.h"
#include "tls.h"
#include "transfer.h"
#include "url.h"
#include "utils.h"

namespace {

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

// Whether the header lines of text (each ending in CR LF) hold one called name.
bool names_header(const std::string &text, const char *name) {
  const size_t n = strlen(name);
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i > n && strncasecmp(text.c_str() + i, name, n) == 0 && text[i + n] == ':')
      return true;
    size_t end = text.find('\n', i);
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return false;
}

// The URL a proxy is asked for. Proxies log request lines, so a user name and password
// written in the URL stay out of it; they reach the origin in its Authorization line.
std::string proxy_request_uri(const parsed_url *ru) {
  parsed_url bare;
  bare.proto = ru->proto;
  bare.tls = ru->tls;
  bare.host = ru->host;
  bare.port = ru->port;
  bare.dir = ru->dir;
  bare.file = ru->file;
  return str_url(&bare, 0).value_or(ru->url);
}

bool http_user_allowed(const parsed_url *ru) {
  const credentials_origin &origin = run.origin;
  return !origin.set || (strcasecmp(origin.host.c_str(), ru->host.c_str()) == 0 &&
                         origin.port == ru->port && origin.tls == ru->tls);
}

}  // namespace

// An https URL through a proxy: the proxy only relays the TLS stream (CONNECT), and the
// request inside it goes to the server as if there were no proxy.
bool http_tunnelled(const parsed_url *u) { return u->proxy && u->proxy->tls; }

namespace {

// The Proxy-Authorization line for the proxy of u, or "": the proxyuser and proxypasswd
// settings when both are set, otherwise the proxy URL's own.
std::string proxy_authorization(const parsed_url *u) {
  opt_string puser, ppasswd;
  if (opt.proxyuser && opt.proxypasswd) {
    puser = opt.proxyuser;
    ppasswd = opt.proxypasswd;
  } else {
    puser = u->user;
    ppasswd = u->passwd;
  }
  if (!puser || !ppasswd) return "";
  return basic_authentication_encode(puser->c_str(), ppasswd->c_str(), "Proxy-Authorization");
}

std::string user_agent() {
  if (opt.useragent) return *opt.useragent;
  return std::string("Vorn/") + version_string;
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

void http_set_origin(const char *host, unsigned short port, bool tls) {
  run.origin.set = true;
  run.origin.host = host;
  run.origin.port = port;
  run.origin.tls = tls;
}

void http_clear_origin() { run.origin = credentials_origin(); }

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

http_request build_http_request(const parsed_url *u, int dt, long restart_at,
                                const opt_string &wwwauth) {
  const parsed_url *ru = u->proxy ? u->proxy.get() : u;
  const bool via_proxy = u->proxy && !http_tunnelled(u);
  const char *command = (dt & DT_HEAD_ONLY) ? "HEAD" : "GET";
  std::string path = via_proxy ? proxy_request_uri(ru) : ru->path;
  // The page a link came from may carry credentials in its URL; they are not the
  // business of the server the link leads to.
  std::string referer =
      ru->referer ? "Referer: " + head_safe(without_userinfo(ru->referer->c_str())) + "\r\n" : "";
  std::string range;
  if (restart_at) {
    char buf[64];
    snprintf(buf, sizeof buf, "Range: bytes=%ld-\r\n", restart_at);
    range = buf;
  }
  std::string pragma = (dt & DT_NO_CACHE) ? "Pragma: no-cache\r\n" : "";
  std::string cookie_shown;
  const std::string cookie_line = cookie_request_line(ru, &cookie_shown);
  const std::string encoding = accept_encoding_line(restart_at, dt & DT_HEAD_ONLY);
  const std::string useragent = user_agent();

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
  // Through a tunnel the proxy's credentials went with the CONNECT request, and the
  // server behind it is not to see them.
  const std::string proxyauth_line = via_proxy ? proxy_authorization(u) : "";
  const std::string user_headers = opt.header ? *opt.header : "";
  // The user's own Connection line says what becomes of the connection.
  const bool keep_alive = opt.keepalive && !names_header(user_headers, "Connection");

  const auto build = [&](const std::string &auth, const std::string &proxyauth,
                         const std::string &cookies) {
    std::string r;
    r.reserve(256 + path.size() + referer.size() + user_headers.size());
    r += command;
    r += ' ';
    r += head_safe(path);
    r += " HTTP/1.0\r\nUser-Agent: ";
    r += useragent;
    r += "\r\nHost: ";
    r += head_safe(bracketed_host(ru->host));
    r += ':';
    r += std::to_string(ru->port);
    r += "\r\nAccept: */*\r\n";
    r += encoding;
    r += referer;
    r += auth;
    r += proxyauth;
    r += range;
    r += pragma;
    r += cookies;
    if (keep_alive) r += "Connection: Keep-Alive\r\n";
    r += user_headers;
    r += "\r\n";
    return r;
  };
  http_request request;
  request.head = build(wwwauth_line, proxyauth_line, cookie_line);
  request.shown = build(wwwauth_line.empty() ? "" : masked(wwwauth_line),
                        proxyauth_line.empty() ? "" : masked(proxyauth_line), cookie_shown);
  request.keep_alive = keep_alive;
  return request;
}

std::string http_shown_url(const parsed_url *u) {
  const parsed_url *ru = u->proxy ? u->proxy.get() : u;
  return str_url(ru, 1).value_or(hide_password(ru->url.c_str()));
}

namespace {

// The whole response head, each line counted with one line end as -s keeps it, may not grow
// past this. Real heads are a few kilobytes, and squid refuses replies whose head passes
// its default reply_header_max_size of 64 KB; sixteen times that leaves room for any server
// worth talking to, while a head that never ends costs no more memory than this.
constexpr size_t RESPONSE_HEAD_MAX = 1 << 20;

// Counts one head line into *head_size; true, after the read error's message, once the
// head has grown past RESPONSE_HEAD_MAX.
bool head_too_long(size_t *head_size, const std::string &line) {
  *head_size += line.size() + 1;
  if (*head_size <= RESPONSE_HEAD_MAX) return false;
  logputs(VERBOSE_ONLY, "\n");
  logprintf(UNLESS_QUIET, "Read error (response head longer than %d bytes) in headers.\n",
            static_cast<int>(RESPONSE_HEAD_MAX));
  return true;
}

// The response head as read, before the decisions on it.
struct http_response_head {
  long contlen = -1;    // Content-Length, -1 when absent or ignored
  long contrange = -1;  // start of Content-Range, -1 when absent
  long unsatisfied = -1;  // N of "Content-Range: bytes */N" (a range past the end), or -1
  opt_string type;      // media type, without its parameters
  opt_string wwwauth;   // the first WWW-Authenticate value
  std::string saved;    // the head as -s saves it: every line and a line feed
  int version = 10;     // protocol version of the status line, 10 * major + minor
  bool keep_alive = false;  // a Connection (or Proxy-Connection) line says "Keep-Alive"
  bool close = false;       // one says "close"
  std::vector<std::string> set_cookies;  // every Set-Cookie value, in order
  // The codings of the body as sent, from every Transfer-Encoding and Content-Encoding line
  // (a list may stand in several lines), in the order they were applied.
  body_codings transfer, content;
  opt_string disposition;       // the first Content-Disposition value
};

// The tokens of a Connection or Proxy-Connection value that decide whether the connection
// stays open; any other token is left alone.
int connection_tokens(const char *hdr, void *arg) {
  http_response_head *head = static_cast<http_response_head *>(arg);
  for (const char *p = hdr; *p;) {
    p += strspn(p, " \t,");
    size_t n = strcspn(p, " \t,");
    if (n == 10 && strncasecmp(p, "keep-alive", 10) == 0) head->keep_alive = true;
    if (n == 5 && strncasecmp(p, "close", 5) == 0) head->close = true;
    p += n;
  }
  return 1;
}

// "HTTP/1.1 ..." gives 11: major and minor version as one number, each digit run capped so
// that a long one cannot overflow. The status line has parsed already.
int protocol_version(const std::string &line) {
  const char *p = line.c_str() + 5;
  int major = 0, minor = 0;
  for (; *p >= '0' && *p <= '9'; ++p) major = std::min(10 * major + (*p - '0'), 100);
  if (*p == '.') ++p;
  for (; *p >= '0' && *p <= '9'; ++p) minor = std::min(10 * minor + (*p - '0'), 9);
  return 10 * major + minor;
}

// The length N of "bytes */N", the Content-Range of an answer to a range that starts at or
// beyond the end of the document (the "bytes" word as http_process_range takes it).
int unsatisfied_range(const char *hdr, void *arg) {
  if (strncasecmp(hdr, "bytes", 5) == 0) {
    hdr += 5;
    hdr += skip_lws(hdr);
  }
  if (*hdr++ != '*' || *hdr++ != '/') return 0;
  long total;
  if (!read_number(hdr, &total)) return 0;
  *static_cast<long *>(arg) = total;
  return 1;
}

// Connects to the connection record's host and port; the socket stays in *sock also
// after a failed connect, for the caller to close after the message.
retr_code http_connect(const parsed_url *u, socket_fd *sock) {
  const std::string shown_host = printable(bracketed_host(u->host));
  logprintf(VERBOSE_ONLY, "Connecting to %s:%hu... ", shown_host.c_str(), u->port);
  int raw = -1;
  retr_code err = make_connection(&raw, u->host.c_str(), u->port);
  int saved_errno = errno;
  int saved_herrno = h_errno;
  sock->reset(raw);
  if (err == CONNOK) {
    logputs(VERBOSE_ONLY, "connected!\n");
    return CONNOK;
  }
  logputs(VERBOSE_ONLY, "\n");
  switch (err) {
    case HOSTFAIL:
      logprintf(UNLESS_QUIET, "%s: %s.\n", shown_host.c_str(), herrmsg(saved_herrno));
      break;
    case SOCKFAIL:
      logprintf(UNLESS_QUIET, "socket: %s\n", strerror(saved_errno));
      break;
    case CONNREFUSED:
      logprintf(UNLESS_QUIET, "Connection to %s:%hu refused.\n", shown_host.c_str(), u->port);
      break;
    default:
      logprintf(UNLESS_QUIET, "connect: %s\n", strerror(saved_errno));
      break;
  }
  return err;
}

// Asks the proxy of u for a tunnel to the requested server (CONNECT, with the proxy's
// credentials). CONNOK once the proxy relays; SENDFAIL, HTTPEOF or HTTPREADFAIL (retried
// like the same failures of a request), or PROXYFAIL when the proxy refuses.
retr_code open_tunnel(const parsed_url *u, int fd) {
  const parsed_url *ru = u->proxy.get();
  const std::string target = head_safe(bracketed_host(ru->host)) + ":" + std::to_string(ru->port);
  const std::string auth = proxy_authorization(u);
  const std::string head = "CONNECT " + target + " HTTP/1.0\r\nUser-Agent: " + user_agent() +
                           "\r\nHost: " + target + "\r\n";
  const std::string request = head + auth + "\r\n";
  debug_logprintf("---request begin---\n%s%s\r\n---request end---\n", head.c_str(),
                  auth.empty() ? "" : masked(auth).c_str());
  if (iwrite(fd, request.data(), static_cast<int>(request.size())) < 0) {
    logputs(VERBOSE_ONLY, "Failed writing HTTP request.\n");
    return SENDFAIL;
  }
  logprintf(VERBOSE_ONLY, "Proxy tunnel to %s... ", target.c_str());
  rbuf rb;
  rbuf_initialize(&rb, fd);
  int status = -1;
  std::string reason;
  size_t head_size = 0;
  for (int n = 1;; ++n) {
    std::string line;
    int got = header_get(&rb, &line, n == 1 ? HEADER_NO_CONTINUATION : 0);
    if (got == HEADER_OK && head_too_long(&head_size, line)) return HTTPREADFAIL;
    if (got == HEADER_ERROR || got == HEADER_TOO_LONG) {
      int e = errno;
      logputs(VERBOSE_ONLY, "\n");
      logprintf(UNLESS_QUIET, "Read error (%s) in headers.\n",
                got == HEADER_ERROR ? strerror(e) : "header line too long");
      return HTTPREADFAIL;
    }
    if (got == HEADER_EOF) {
      logputs(VERBOSE_ONLY, "\n");
      logputs(UNLESS_QUIET, "End of file while parsing headers.\n");
      return HTTPEOF;
    }
    if (n == 1) {
      const char *r;
      status = parse_http_status_line(line.c_str(), &r);
      reason = status == -1 ? "Malformed status line" : *r ? r : "(no description)";
      logprintf(VERBOSE_ONLY, "%d %s\n", status, printable(reason).c_str());
      if (status == -1) break;
      continue;
    }
    if (line.empty()) break;
  }
  if (status < 200 || status > 299) {
    logprintf(UNLESS_QUIET, "Proxy tunnel to %s refused: %d %s.\n", target.c_str(), status,
              printable(reason).c_str());
    return PROXYFAIL;
  }
  return CONNOK;
}

// For an https URL, the TLS session with the server, through the proxy's tunnel when
// there is a proxy. CONNOK also for plain http.
retr_code secure_connection(const parsed_url *u, int fd) {
  const parsed_url *ru = u->proxy ? u->proxy.get() : u;
  if (!ru->tls) return CONNOK;
  if (u->proxy) {
    retr_code err = open_tunnel(u, fd);
    if (err != CONNOK) return err;
  }
  return tls_connect(fd, ru->host.c_str());
}

// Offers one head line (not the status line) to the header parsers; the first
// occurrence of each header wins, except for those whose every line counts.
void take_header(const char *h, http_result *hs, http_response_head *head, int *dt) {
  if (header_process(h, "Connection", connection_tokens, head) ||
      header_process(h, "Proxy-Connection", connection_tokens, head))
    return;
  opt_string cookie;
  if (header_process(h, "Set-Cookie", header_strdup, &cookie)) {
    head->set_cookies.push_back(std::move(*cookie));
    return;
  }
  if (header_process(h, "Transfer-Encoding", http_process_codings, &head->transfer)) return;
  if (header_process(h, "Content-Encoding", http_process_codings, &head->content)) return;
  if (!head->disposition && header_process(h, "Content-Disposition", header_strdup, &head->disposition))
    return;
  if (head->contlen == -1 && !opt.ignorelength &&
      header_process(h, "Content-Length", header_extract_number, &head->contlen))
    return;
  if (!head->type && header_process(h, "Content-Type", http_process_type, &head->type)) return;
  if (!hs->location && header_process(h, "Location", header_strdup, &hs->location)) return;
  if (!hs->last_modified && header_process(h, "Last-Modified", header_strdup, &hs->last_modified))
    return;
  if (!head->wwwauth && header_process(h, "WWW-Authenticate", header_strdup, &head->wwwauth))
    return;
  if (*dt & DT_ACCEPT_RANGES) {
    int nonep = 0;
    if (header_process(h, "Accept-Ranges", http_process_none, &nonep)) {
      if (nonep) {
        *dt &= ~DT_ACCEPT_RANGES;
        download_state->server_supports_resume.store(0, std::memory_order_relaxed);
      }
      return;
    }
  }
  if (head->contrange == -1) {
    content_range cr;
    if (header_process(h, "Content-Range", http_process_range, &cr)) {
      head->contrange = cr.range_first;
      return;
    }
  }
  if (head->unsatisfied == -1)
    header_process(h, "Content-Range", unsatisfied_range, &head->unsatisfied);
}

// Reads the response head into *head and the status, reason, Location and Last-Modified
// of *hs. TRANSFERDONE when the head is read (also when its status line does not parse),
// HTTPEOF or HTTPREADFAIL after their messages.
retr_code read_response_head(rbuf *rb, http_result *hs, http_response_head *head, int *dt) {
  *dt &= ~DT_STATUS_OK;
  size_t head_size = 0;
  for (int n = 1;; ++n) {
    std::string hdr;
    int status = header_get(rb, &hdr, n == 1 ? HEADER_NO_CONTINUATION : 0);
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
    if (head_too_long(&head_size, hdr)) return HTTPREADFAIL;
    if (opt.saveheaders) {
      head->saved += hdr;
      head->saved += '\n';
    }
    if (opt.serverresponse && n != 1)
      logprintf(VERBOSE_ONLY, "\n%d %s", n, printable(masked_header_line(hdr)).c_str());

    if (n == 1) {
      const char *reason;
      hs->status_code = parse_http_status_line(hdr.c_str(), &reason);
      if (hs->status_code == -1) {
        hs->reason = hdr.empty() ? "No data received" : "Malformed status line";
        return TRANSFERDONE;
      }
      hs->reason = *reason ? reason : "(no description)";
      head->version = protocol_version(hdr);
      if (!opt.debug)
        logprintf(VERBOSE_ONLY, "%d %s", hs->status_code, printable(*hs->reason).c_str());
      continue;
    }
    if (hdr.empty()) {
      // The transfer codings frame the body; a length beside them is not to be believed.
      if (has_transfer_codings(head->transfer)) head->contlen = -1;
      return TRANSFERDONE;
    }
    take_header(hdr.c_str(), hs, head, dt);
  }
}

// The length line: the whole length, what is still to come, the media type.
void log_length(const http_response_head &head, long contlen, long contrange) {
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
  if (head.type) {
    line += " [";
    line += printable(*head.type);
    line += "]\n";
  } else {
    line += "\n";
  }
  logputs(VERBOSE_ONLY, line.c_str());
}

// The decisions on a response head that asks for no credentials: the document flags, the
// range check, the whole length, a redirection, the length line. *body is set when the
// body is the document and is to be saved; otherwise the result ends the exchange.
retr_code decide_on_head(const http_response_head &head, http_result *hs, int *dt, bool *body) {
  *body = false;
  if (hs->status_code >= 200 && hs->status_code < 300) *dt |= DT_STATUS_OK;
  if (head.type && strncasecmp(head.type->c_str(), "text/html", 9) == 0)
    *dt |= DT_IS_HTML;
  else
    *dt &= ~DT_IS_HTML;

  // Asked to continue a file that holds the whole document already.
  if (hs->status_code == 416 && hs->restart_at > 0 && head.unsatisfied == hs->restart_at) {
    hs->complete = true;
    hs->expected = hs->received = hs->restart_at;
    hs->transfer_result = TRANSFER_OK;
    return TRANSFERDONE;
  }

  long contlen = head.contlen, contrange = head.contrange;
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
                hs->location ? printable(*hs->location).c_str() : "unspecified",
                hs->location ? " [following]" : "");
      return REDIRECTED;
    }
  }

  if (opt.verbose && (*dt & DT_STATUS_OK) && !opt.serverresponse) log_length(head, contlen, contrange);

  if (!(*dt & DT_STATUS_OK) || (*dt & DT_HEAD_ONLY)) {
    hs->received = 0;
    hs->transfer_result = TRANSFER_OK;
    return TRANSFERDONE;
  }
  *body = true;
  return TRANSFERDONE;
}

// The head as -s saves it, at the start of the document only: a continued file has it at
// its start already. *skip bytes of the document are in an output that could not be cut
// back; the head counts among them. false on a write error.
bool save_head(FILE *fp, const std::string &head, long restart_at, long *skip, http_result *hs) {
  hs->head_saved = 0;
  if (!opt.saveheaders || restart_at != 0) return true;
  long n = static_cast<long>(head.size());
  hs->head_saved = n;
  long from = *skip < n ? *skip : n;
  *skip -= from;
  size_t rest = static_cast<size_t>(n - from);
  return fwrite(head.data() + from, 1, rest, fp) == rest;
}

// The body into the output document or the local file (opened by open_local_file), the
// saved head first with -s: limit bytes of it (-1: until the server closes or its framing
// ends), through the decoders its codings ask for. *clean tells that the body ended at the
// limit or the end of its framing with nothing after it. FILEOPENFAIL, FILEWRITEFAIL or
// TRANSFERDONE.
retr_code save_body(parsed_url *u, http_result *hs, int fd, rbuf *rb,
                    const http_response_head &head, long limit, bool *clean) {
  *clean = false;
  answer_decoders dec = decoders_for(head.transfer, head.content, hs->restart_at);
  if (!dec.refused.empty()) {
    // Nothing of such a body reaches the file.
    hs->decode_error = dec.refused;
    hs->decode_fresh = dec.fresh;
    hs->refused = true;
    hs->received = hs->restart_at;
    hs->transfer_result = TRANSFER_READ_ERROR;
    hs->transfer_errno = EPROTO;
    return TRANSFERDONE;
  }
  const std::string &saved_head = head.saved;
  FILE *fp;
  long skip = 0;
  stdio_file own_file;
  if (run.output.stream) {
    fp = run.output.stream.get();
    // The stream holds the head saved before the body; a fresh start rewrites it too.
    skip = output_doc_rewind(hs->restart_at ? hs->restart_at + hs->head_before : 0);
  } else {
    if (refuse_link_on_the_way(*u->local)) {
      hs->transfer_errno = errno;
      return FILEOPENFAIL;
    }
    own_file = open_local_file(*u->local, hs->restart_at != 0);
    if (!own_file) {
      int e = errno;
      logprintf(UNLESS_QUIET, "%s: %s\n", printable(*u->local).c_str(), strerror(e));
      hs->transfer_errno = e;
      return FILEOPENFAIL;
    }
    fp = own_file.get();
  }
  publish_transfer(http_shown_url(u), written_name(*u->local), hs->restart_at);
  if (!save_head(fp, saved_head, hs->restart_at, &skip, hs))
    hs->transfer_result = TRANSFER_WRITE_ERROR;
  int transfer_errno = errno;
  if (hs->transfer_result != TRANSFER_WRITE_ERROR) {
    body_transfer t;
    t.fd = fd;
    t.fp = fp;
    t.rb = rb;
    t.restval = hs->restart_at;
    t.expected = hs->expected != -1 ? hs->expected : 0;
    t.skip = skip;
    t.limit = limit;
    t.unframe = dec.unframe.get();
    t.decode = dec.decode.get();
    hs->transfer_result = get_contents(&t);
    transfer_errno = errno;
    hs->received = t.len;
    // A decoded body is as long as what it decoded to, which no head announced.
    if (dec.decode) {
      hs->received = t.restval + t.decoded;
      hs->expected = -1;
    }
    hs->elapsed = t.elapsed;
    *clean = t.ended_clean;
    if (!t.decode_error.empty()) {
      hs->decode_error = t.decode_error;
      hs->decode_bomb = t.fault == FAULT_BOMB;
      // Cut short, the decoded bytes are good as far as they go; decoded from a corrupt
      // stream, they may not be.
      hs->decode_fresh = dec.decode && dec.decode->fault() != FAULT_NONE && t.fault != FAULT_CUT;
    }
  }
  // Bytes still in the stream's buffer can fail to reach the disk; that is a write error
  // too, not a saved file.
  if (own_file) {
    if (own_file.close() != 0 && hs->transfer_result != TRANSFER_WRITE_ERROR) {
      hs->transfer_result = TRANSFER_WRITE_ERROR;
      transfer_errno = errno;
    }
  } else if (fflush(fp) != 0 && hs->transfer_result != TRANSFER_WRITE_ERROR) {
    hs->transfer_result = TRANSFER_WRITE_ERROR;
    transfer_errno = errno;
  }
  output_doc_written((hs->restart_at ? hs->head_before : hs->head_saved) + hs->received);
  hs->transfer_errno = transfer_errno;
  return hs->transfer_result == TRANSFER_WRITE_ERROR ? FILEWRITEFAIL : TRANSFERDONE;
}

// A connection kept between exchanges: the socket, with its TLS layer when it has one.
struct kept_http : kept_connection {
  explicit kept_http(socket_fd s) : sock(std::move(s)) {}
  bool usable() const override { return socket_quiet_p(sock.get()); }
  socket_fd sock;
};

// Whose connection this is: requests and credentials only ever go on a connection to the
// same scheme, host and port, through the same proxy.
std::string connection_key(const parsed_url *u) {
  const parsed_url *ru = u->proxy ? u->proxy.get() : u;
  const auto lower = [](std::string h) {
    for (char &c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
  };
  std::string key = std::string(ru->tls ? "https://" : "http://") + lower(ru->host) + ":" +
                    std::to_string(ru->port);
  if (u->proxy) key += " via " + lower(u->host) + ":" + std::to_string(u->port);
  return key;
}

// The connection of one exchange.
struct http_connection {
  socket_fd sock;
  bool reused = false;  // kept from an earlier exchange
};

// A connection for u: one kept for key when there is one (unless fresh), else a new one,
// connected and, for https, through TLS.
retr_code open_connection(const parsed_url *u, const std::string &key, http_connection *c,
                          bool fresh) {
  c->sock.reset();
  c->reused = false;
  if (opt.keepalive && !fresh) {
    if (std::unique_ptr<kept_connection> k = run.connections.take(key)) {
      c->sock = std::move(static_cast<kept_http &>(*k).sock);
      c->reused = true;
      logprintf(VERBOSE_ONLY, "Reusing existing connection to %s:%hu.\n",
                printable(bracketed_host(u->host)).c_str(), u->port);
      return CONNOK;
    }
  }
  retr_code err = http_connect(u, &c->sock);
  if (err != CONNOK) return err;
  return secure_connection(u, c->sock.get());
}

// Sends the request and sets up *rb for the answer. A kept connection that the server
// closed while it waited (nothing at all comes back, or the write fails) gets the request
// once more on a new connection, without a try counted: the first byte of the answer is
// waited for before the exchange goes on.
retr_code send_request(const parsed_url *u, const std::string &key, http_connection *c,
                       const http_request &request, rbuf *rb) {
  for (;;) {
    const bool sent =
        iwrite(c->sock.get(), request.head.data(), static_cast<int>(request.head.size())) >= 0;
    if (sent) {
      rbuf_initialize(rb, c->sock.get());
      if (!c->reused) return CONNOK;
      char first;
      int res = rbuf_peek(rb, &first);
      if (res > 0) return CONNOK;
      if (res < 0 && errno == ETIMEDOUT) {
        logputs(VERBOSE_ONLY, "\n");
        logprintf(UNLESS_QUIET, "Read error (%s) in headers.\n", strerror(errno));
        return HTTPREADFAIL;
      }
    } else if (!c->reused) {
      logputs(VERBOSE_ONLY, "Failed writing HTTP request.\n");
      return SENDFAIL;
    }
    debug_logprintf("The kept connection was closed by the server; sending the request again.\n");
    retr_code err = open_connection(u, key, c, true);
    if (err != CONNOK) return err;
  }
}

// Bodies of answers that are not the document (an error page, a redirection) are read and
// dropped to keep their connection only up to this size: past it a new connection costs
// less than the bytes.
constexpr long DISCARD_MAX = 64 * 1024;

// Reads and drops n body bytes; true when they all came and nothing else followed them.
bool discard_body(int fd, rbuf *rb, long n) {
  char buf[4096];
  while (n > 0) {
    int got = rbuf_flush(rb, buf, static_cast<int>(std::min<long>(n, sizeof buf)));
    if (!got) got = iread(fd, buf, static_cast<int>(std::min<long>(n, sizeof buf)));
    if (got <= 0) return false;
    n -= got;
  }
  return connection_drained(fd, rb);
}

// What the answer allows of its connection: whether the server agreed to keep it, and the
// length of the body that follows the head (0 for none, -1 when only the end of the
// connection ends it).
struct answer_framing {
  bool kept = false;
  long body = -1;
  bool chunked = false;  // the chunked coding frames the body (its length stays -1)
};

answer_framing framing_of(const http_request &request, const http_response_head &head,
                          const http_result *hs, int dt) {
  answer_framing f;
  const int status = hs->status_code;
  if ((dt & DT_HEAD_ONLY) || status == 204 || status == 304 || (status >= 100 && status < 200))
    f.body = 0;
  else if (chunked_framing(head.transfer))
    f.chunked = true;
  else
    f.body = head.contlen;  // -1 with other transfer codings: they end with the connection
  // HTTP/1.1 keeps the connection unless told otherwise; a "close" wins over "Keep-Alive".
  const bool agreed = !head.close && (head.keep_alive || head.version >= 11);
  f.kept = request.keep_alive && status != -1 && agreed && (f.body >= 0 || f.chunked);
  return f;
}

// With --content-disposition, the local name of a document answer whose body starts the
// file, from the header, once in a retrieval (take_disposition_name): false when -nc or -N
// leave the file of that name as it is. A HEAD answer only tells whether it names another
// file. A continuation stays with the file it continues, -O with the output document.
bool name_from_disposition(parsed_url *u, const http_response_head &head, http_result *hs, int dt) {
  if (!opt.contentdisposition || !head.disposition || !u->local || run.output.stream ||
      !(dt & DT_STATUS_OK))
    return true;
  const char *value = head.disposition->c_str();
  if (dt & DT_HEAD_ONLY) {
    opt_string other = disposition_path(value, *u->local);
    hs->names_other_file = other && *other != *u->local;
    return true;
  }
  if (hs->restart_at || hs->keep_name) return true;
  const time_t remote = hs->last_modified ? http_atotm(hs->last_modified->c_str()) : -1;
  std::string local = *u->local;
  disposition_verdict v = take_disposition_name(value, &local, remote, hs->expected);
  if (v == NAME_KEPT) return true;
  u->local = local;
  hs->renamed = true;
  hs->kept_local = v != NAME_TAKEN;
  return v == NAME_TAKEN;
}

// The connection of an answer whose body is not saved: kept when the body, if any, is small
// enough to drop, else closed.
void end_unsaved(const std::string &key, http_connection *c, rbuf *rb, const answer_framing &f) {
  if (f.kept && (f.chunked ? drop_chunked_body(c->sock.get(), rb, DISCARD_MAX)
                           : f.body <= DISCARD_MAX && discard_body(c->sock.get(), rb, f.body)))
    run.connections.put(key, std::make_unique<kept_http>(std::move(c->sock)));
  c->sock.reset();
}

}  // namespace

retr_code gethttp(parsed_url *u, http_result *hs, int *dt) {
  if (!(*dt & DT_HEAD_ONLY)) VORN_ASSERT("http", u->local, "u->local != ((void *)0)");
  const std::string key = connection_key(u);

  // The challenge that the repeat answers; a first request answers none.
  opt_string wwwauth;
  for (bool repeat = false;; repeat = true) {
    hs->received = 0;
    hs->expected = -1;
    hs->transfer_result = TRANSFER_READ_ERROR;
    hs->location.reset();
    hs->last_modified.reset();
    hs->reason.reset();

    http_connection conn;
    retr_code err = open_connection(u, key, &conn, false);
    if (err != CONNOK) return err;

    http_request request = build_http_request(u, *dt, hs->restart_at, wwwauth);
    debug_logprintf("---request begin---\n%s---request end---\n", request.shown.c_str());
    rbuf rb;
    err = send_request(u, key, &conn, request, &rb);
    if (err != CONNOK) return err;
    logprintf(VERBOSE_ONLY, "%s request sent, awaiting response... ",
              u->proxy && !http_tunnelled(u) ? "Proxy" : "HTTP");

    http_response_head head;
    err = read_response_head(&rb, hs, &head, dt);
    if (err != TRANSFERDONE) return err;
    logputs(VERBOSE_ONLY, "\n");
    const answer_framing framing = framing_of(request, head, hs, *dt);
    // Every answer may set cookies, a challenge or a redirection too: the request that
    // answers it carries them.
    take_set_cookies(u->proxy ? u->proxy.get() : u, head.set_cookies);

    if (hs->status_code == 401 && head.wwwauth) {
      hs->location.reset();
      hs->last_modified.reset();
      hs->reason.reset();
      end_unsaved(key, &conn, &rb, framing);
      if (repeat) {
        logputs(UNLESS_QUIET, "Authorization failed.\n");
        return AUTHFAIL;
      }
      if (!known_authentication_scheme_p(head.wwwauth->c_str())) {
        logputs(UNLESS_QUIET, "Unknown authentication scheme.\n");
        return AUTHFAIL;
      }
      wwwauth = std::move(head.wwwauth);
      continue;
    }

    bool body;
    err = decide_on_head(head, hs, dt, &body);
    if ((body || (*dt & DT_HEAD_ONLY)) && !name_from_disposition(u, head, hs, *dt)) {
      body = false;
      hs->received = 0;
      hs->transfer_result = TRANSFER_OK;
    }
    if (!body) {
      end_unsaved(key, &conn, &rb, framing);
      return err;
    }
    bool clean;
    err = save_body(u, hs, conn.sock.get(), &rb, head, framing.kept ? framing.body : -1, &clean);
    if (framing.kept && clean && err == TRANSFERDONE)
      run.connections.put(key, std::make_unique<kept_http>(std::move(conn.sock)));
    return err;
  }
}
