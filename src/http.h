// HTTP/1.0 client: status line and value parsers, one exchange, the retry and time-stamping
// loop, Basic and Digest authentication.
#pragma once

#include <ctime>
#include <string>

#include <span>

#include "retry.h"
#include "transfer.h"
#include "vorn.h"

struct parsed_url;

struct content_range {
  long range_first = -1, range_last = -1, range_total = -1;
};

// Per-exchange record filled by gethttp.
struct http_result {
  long received = 0;        // bytes of the document now in the file, restart offset included
  long expected = -1;       // whole document's length, -1 when unknown
  long restart_at = 0;      // in: offset to continue from; 0 when the server ignored the range
  // How the body transfer ended; TRANSFER_READ_ERROR also before it, TRANSFER_OK when no
  // body was read.
  transfer_status transfer_result = TRANSFER_READ_ERROR;
  opt_string location;
  opt_string last_modified;
  opt_string reason;
  int status_code = -1;
  long elapsed = 0;         // milliseconds of the body transfer
  int transfer_errno = 0;   // errno of a failed open, write or body read, for the messages
  // With -s: in, the bytes of the response head that this retrieval saved before the body
  // in the output document (body byte restart_at stands at restart_at plus these); out,
  // the bytes of the head this exchange saved, which it does only where the document starts.
  long head_before = 0;
  long head_saved = 0;
  // The range asked for starts at the end of the document: a 416 answer with
  // "Content-Range: bytes */N" and N equal to restart_at. The file is complete.
  bool complete = false;
  // Why the body could not be decoded (its transfer_result is then a read error), empty
  // otherwise. fresh: the next attempt starts the file afresh, since what was decoded from
  // a corrupt stream cannot be trusted; bomb: it was cut as a decompression bomb.
  std::string decode_error;
  bool decode_fresh = false;
  bool decode_bomb = false;
  bool refused = false;  // the body was refused before the file was opened: it is untouched
  // In: an earlier attempt of this retrieval took u->local from the server's
  // Content-Disposition, and it stays. Out: this exchange did (u->local changed).
  bool keep_name = false;
  bool renamed = false;
  // Out: the answer named a local file that -nc or -N leaves as it is (said in the log).
  bool kept_local = false;
  // Out: a HEAD answer named a local file other than u->local.
  bool names_other_file = false;
};

// Value parsers (header_parser signature).
int http_process_type(const char *hdr, void *arg);   // arg: opt_string*
int http_process_none(const char *hdr, void *arg);   // arg: int*
int http_process_range(const char *hdr, void *arg);  // arg: content_range*
// Status code 0..999, or -1; *reason points into line.
int parse_http_status_line(const char *line, const char **reason);

// The request of one exchange, built without a socket: the bytes to send, and the same with
// the credential lines masked for the debug log.
struct http_request {
  std::string head;
  std::string shown;
  // The request asks the server to keep the connection ("Connection: Keep-Alive"): the
  // keep_alive setting is on and the user's own header lines say nothing of the connection.
  bool keep_alive = false;
};
// u is the connection record (a proxy's, with the requested URL's record in u->proxy); dt
// gives DT_HEAD_ONLY and DT_NO_CACHE; restart_at the Range offset (0: none); wwwauth the
// challenge a repeat answers (none on a first request). The credentials come from the
// URL, the netrc file and the settings.
http_request build_http_request(const parsed_url *u, int dt, long restart_at,
                                const opt_string &wwwauth);

// One exchange: connect (or reuse a connection kept from an earlier exchange with the same
// scheme, host, port and proxy), request, response head, the decisions on it, and the body
// into u->local (or the output document). Repeats once with credentials after a 401 with a
// known scheme. With the keep_alive setting the connection is kept for the next exchange
// when the server agreed and the answer was framed (a length, or no body) and read whole;
// a kept connection the server closed meanwhile gets the request again on a new one.
[[nodiscard]] retr_code gethttp(parsed_url *u, http_result *hs, int *dt);
// A transfer's URL as the window shows it: the requested one, not the proxy's, its password
// hidden.
std::string http_shown_url(const parsed_url *u);
// An https URL through a proxy: the proxy only relays the TLS stream (CONNECT), and the
// request inside it goes to the server as if there were no proxy.
bool http_tunnelled(const parsed_url *u);

// What the retry loop makes of each result of gethttp: one row per code it returns.
std::span<const retry_rule> http_retry_rules();
// Retrieves one URL to its local file: no-clobber, time-stamps, retries, continuation.
// *newloc receives the last Location seen.
[[nodiscard]] retr_code http_loop(parsed_url *u, opt_string *newloc, int *dt);
// Seconds since the epoch of an HTTP date, or -1.
time_t http_atotm(const char *time_string);

// The host and port a retrieval started from. While set, the --http-user and
// --http-passwd credentials are sent to that host and port only, never to a host a
// redirection leads to; while clear they go wherever gethttp connects.
// tls marks an https origin: its credentials never go to a plain http URL.
void http_set_origin(const char *host, unsigned short port, bool tls = false);
void http_clear_origin();

int known_authentication_scheme_p(const char *au);
opt_string create_authorization_line(const char *au, const char *user, const char *passwd,
                                     const char *method, const char *path);
std::string basic_authentication_encode(const char *user, const char *passwd, const char *header);
opt_string digest_authentication_encode(const char *au, const char *user, const char *passwd,
                                        const char *method, const char *path);
int extract_header_attr(const char *au, const char *attr_name, opt_string *ret);
