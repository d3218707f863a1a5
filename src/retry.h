// The retry skeleton of the protocol loops: numbered attempts up to the tries setting,
// the pause before each, the progress header, the retry line, and the file and byte count
// of a saved document. Each protocol brings its own exchange, its own messages and its own
// table of which results end the loop, retry or succeed.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "vorn.h"

// What one result of an exchange means to the loop.
enum retry_step {
  RETRY_END,      // the loop ends at once with this result (a failure no retry can cure)
  RETRY_AGAIN,    // a failure a new attempt may cure: the retry line, then the next attempt
  RETRY_SUCCEED,  // the document is saved: saved() reports it, the run counts it, RETRDONE
  RETRY_EXAMINE,  // examine() looks closer and answers with one of the steps here
  RETRY_RESTART,  // from examine() only: that attempt was a check before the retrieval
                  // (the time-stamp HEAD); the attempts are counted afresh, without a retry line
};

// One row of a protocol's result table.
struct retry_rule {
  retr_code result;
  retry_step step;
};

// examine()'s answer. With RETRY_END the loop returns result.
struct retry_verdict {
  retry_step step;
  retr_code result = RETRDONE;
};

// One protocol's part in the loop. The loop calls, for attempt n = 1, 2, ...:
//   the pause (none before the very first attempt of this protocol in the process, else
//   `wait` seconds), the header "--TIME--  URL\n  (try: n) => `NAME'\n" (with verbose),
//   attempt(n), then the step its result has in rules(): examine() for RETRY_EXAMINE,
//   saved() for RETRY_SUCCEED.
// After RETRY_AGAIN or RETRY_RESTART the next attempt follows while `tries` is 0 or n is
// below it; when the attempts are used up, exhausted() and the loop returns TRIESEXHAUSTED.
class retry_protocol {
 public:
  virtual ~retry_protocol() = default;

  // The result table. A result it does not list takes unlisted_step().
  virtual std::span<const retry_rule> rules() const = 0;
  virtual retry_step unlisted_step() const { return RETRY_END; }

  // The protocol's flag, process-wide: set until the protocol's first attempt in the life of
  // the process, which alone goes without the pause; the loop clears it.
  virtual int &first_attempt() = 0;

  // One attempt after the header: the exchange and whatever the protocol prepares for it
  // and notes from it. Its result is looked up in rules().
  [[nodiscard]] virtual retr_code attempt(long n) = 0;

  // The closer look at a RETRY_EXAMINE result, with the time text taken just after the
  // exchange. It logs its own messages; after RETRY_AGAIN the loop adds the retry line.
  virtual retry_verdict examine(retr_code result, long n, const std::string &time_text) {
    (void)n;
    (void)time_text;
    return {RETRY_END, result};
  }

  // A saved document: logs the protocol's "saved" lines and gives the bytes the run is to
  // count with the file (the whole local size), or -1 when the file is not counted.
  virtual long saved(long n, const std::string &time_text) = 0;

  // The attempts are used up.
  virtual void exhausted() {}
};

// A protocol loop is a class of its own that keeps what its attempts share (the URL, the
// session, the result record of the last exchange), with its table beside it:
//
//   const retry_rule my_rules[] = {{HOSTFAIL, RETRY_END}, {CONNFAIL, RETRY_AGAIN},
//                                  {TRANSFERDONE, RETRY_SUCCEED}};
//   class my_retrieval : public retry_protocol { ... };
//   my_retrieval r(...);
//   return retry_loop(r, str_url(u, 1).value_or(u->url), shown);
//
// Whatever must happen before the first attempt (a no-clobber check, say) stays before
// the call; what must happen after any outcome, after it.

// Runs the attempts of one retrieval. url_text (the URL with its password hidden) and
// shown (the name the document is saved under) go into the header of every attempt.
// Returns the result of a RETRY_END step, RETRDONE after RETRY_SUCCEED, or TRIESEXHAUSTED.
// A FILEWRITEFAIL end is noted for the run (note_write_failure).
[[nodiscard]] retr_code retry_loop(retry_protocol &p, const std::string &url_text, const std::string &shown);

// The retry line after a failed attempt n of at most `tries` ("Retrying.", or
// "Giving up." on the last one).
void printwhat(long n1, long n2);
