// The retry skeleton of the protocol loops: attempts, pauses, the progress header, the
// retry line and the count of a saved document.
#include "retry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "init.h"
#include "jobs.h"
#include "log.h"
#include "run.h"
#include "utils.h"

namespace {

// Scans the protocol's table from the top, so the first row for a result wins and a later
// duplicate has no effect.
retry_step step_of(const retry_protocol &p, retr_code result) {
  for (const retry_rule &rule : p.rules())
    if (rule.result == result) return rule.step;
  return p.unlisted_step();
}

void pause_before(int &first_attempt, const std::string &url_text) {
  if (in_worker()) {
    // The engine spaces the requests to each host across all its workers.
    if (opt.wait) usleep(static_cast<useconds_t>(1000 * atol(job_ask(ASK_PACE, url_text).c_str())));
    return;
  }
  if (first_attempt)
    first_attempt = 0;
  else if (opt.wait)
    sleep(static_cast<unsigned>(opt.wait));
}

void log_header(const std::string &time_text, const std::string &url_text,
                const std::string &shown, long n) {
  char attempt[32];
  // Both forms are eight characters wide up to attempt 99, which keeps the names aligned.
  if (n >= 2)
    snprintf(attempt, sizeof attempt, "(try:%2ld)", n);
  else
    snprintf(attempt, sizeof attempt, "        ");
  logprintf(VERBOSE_ONLY, "--%s--  %s\n  %s => `%s'\n", time_text.c_str(),
            printable(url_text).c_str(), attempt, printable(shown).c_str());
}

}  // namespace

retr_code retry_loop(retry_protocol &p, const std::string &url_text, const std::string &shown) {
  long n = 0;
  do {
    ++n;
    pause_before(p.first_attempt(), url_text);
    std::string time_text = time_str(nullptr);
    if (opt.verbose) log_header(time_text, url_text, shown, n);
    retr_code result = p.attempt(n);
    time_text = time_str(nullptr);

    retry_verdict verdict{step_of(p, result), result};
    if (verdict.step == RETRY_EXAMINE) verdict = p.examine(result, n, time_text);
    switch (verdict.step) {
      case RETRY_AGAIN:
        printwhat(n, opt.tries);
        break;
      case RETRY_RESTART:
        n = 0;
        break;
      case RETRY_SUCCEED: {
        long bytes = p.saved(n, time_text);
        if (bytes >= 0) count_file(bytes);
        return RETRDONE;
      }
      case RETRY_END:
      case RETRY_EXAMINE:  // examine() answers with one of the others
        // Inside a walk the result may go no further: the run keeps it.
        if (verdict.result == FILEWRITEFAIL) note_write_failure();
        return verdict.result;
    }
  } while (!opt.tries || n < opt.tries);
  p.exhausted();
  return TRIESEXHAUSTED;
}

// With `tries` 0, n1 starts at 1 and never equals n2, so the line stays "Retrying.".
void printwhat(long n1, long n2) {
  logputs(VERBOSE_ONLY, n1 == n2 ? "Giving up.\n\n" : "Retrying.\n\n");
}
