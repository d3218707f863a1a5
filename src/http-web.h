// What HTTP requests and answers carry for today's web: the run's cookies (the store of
// the run record filled from answers and cookies.txt files, the Cookie line of each
// request), the codings a request offers and an answer names, with the decoders of its
// body, and the local name an answer's Content-Disposition gives.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "body-decode.h"

struct parsed_url;
struct rbuf;

// The Accept-Encoding line of a request, only when the compression setting asks for one:
// the codings this build decodes, or identity for a continuation (restart_at not 0) and for
// a HEAD request (head_only: its length is compared with a local file, which holds the body
// decoded); "" with compression none.
std::string accept_encoding_line(long restart_at, bool head_only);
// Value parser (header_parser signature) of Transfer-Encoding and Content-Encoding: adds
// the value's codings to the body_codings at arg; always 1.
int http_process_codings(const char *hdr, void *arg);

// The answer names transfer codings: its Content-Length means nothing then.
bool has_transfer_codings(const body_codings &transfer);
// The body is framed by the chunked coding (the last one applied), so its end is known
// without a length and without the end of the connection.
bool chunked_framing(const body_codings &transfer);

// Reads and drops a chunked body of at most max bytes as sent from fd (what rb holds of it
// first): true when it ended there and nothing else followed it, so the connection may
// serve another exchange.
bool drop_chunked_body(int fd, rbuf *rb, long max);

// The decoders of one answer's body.
struct answer_decoders {
  std::unique_ptr<decoder_chain> unframe;  // its transfer codings; null when it has none
  std::unique_ptr<decoder_chain> decode;   // its content codings, when they are undone
  // Not empty: the body cannot be read as it was sent, and why (a read error). fresh: what
  // the file holds cannot be continued by the next attempt either.
  std::string refused;
  bool fresh = false;
};
// The decoders for a body with these codings, the answer to a request with restart_at.
// Transfer codings are always undone. Content codings are undone when the compression
// setting offered codings and all of them can be; otherwise the body is saved as it came
// (as without the setting). A continuation asked for the identity coding: an encoded answer
// to it is refused, fresh, since the file holds decoded bytes and the range counts encoded ones.
answer_decoders decoders_for(const body_codings &transfer, const body_codings &content,
                             long restart_at);

// What became of the Content-Disposition name of an answer.
enum disposition_verdict {
  NAME_KEPT,          // no usable name, or the one the retrieval had: the local name stands
  NAME_TAKEN,         // the local name is now the one the server gave
  NAME_THERE_ALREADY, // -nc: a file has that name; the body is not to be retrieved
  NAME_UP_TO_DATE,    // -N: the file of that name is as new as the document and as long
};
// The local file that a Content-Disposition value names, beside local (the name taken from
// the URL, in the same directory): the header's name reduced to one safe component, or
// nullopt when it gives none.
opt_string disposition_path(const char *value, const std::string &local);
// With the contentdisposition setting, for an answer whose body starts the document: moves
// *local to the name value gives (disposition_path), under the numbering rules of a new
// local file, and with -nc and -N decides on the file found there, with their messages;
// remote_time is the answer's Last-Modified (-1 when unknown), expected its length (-1).
disposition_verdict take_disposition_name(const char *value, std::string *local, time_t remote_time,
                                          long expected);
// The time-stamping verdict on the local file name, of local_time and local_size, for a
// document of remote_time and expected length (-1: unknown), said in the log: true when
// the file is as new as the document and as long, and is not retrieved again.
bool local_file_current(const std::string &name, time_t local_time, long local_size,
                        time_t remote_time, long expected);

// The Cookie line ("Cookie: ...\r\n") for a request to the requested record ru, or "" when
// cookies are off or none of the stored ones goes there; *shown gets the same line with the
// values masked, for the debug log.
std::string cookie_request_line(const parsed_url *ru, std::string *shown);
// Stores the Set-Cookie values of an answer from ru (nothing when cookies are off); the
// debug log says what became of each, values masked.
void take_set_cookies(const parsed_url *ru, const std::vector<std::string> &values);
// At the start of a run: the loadcookies file into the store, when cookies are on. A file
// that cannot be read is reported and the run goes on without it.
void load_run_cookies();
// At the end of a run: the store into the savecookies file (session cookies only with
// keepsessioncookies), when cookies are on. false after the message when it cannot be
// written; the old file is then left as it was.
bool save_run_cookies();
