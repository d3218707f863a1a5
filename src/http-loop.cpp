// The HTTP retry and time-stamping loop around one exchange: the time-stamp check with a
// HEAD request, the continuation of a cut body, the decisions on each finished exchange and
// the "saved" lines.
#include "http.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cmpt.h"
#include "http-web.h"
#include "init.h"
#include "local-name.h"
#include "log.h"
#include "retry.h"
#include "run.h"
#include "share.h"
#include "transfer.h"
#include "url.h"
#include "utils.h"

namespace {

// Only the very first attempt in the life of the process goes without the pause.
int first_retrieval = 1;

// A document that is there already and is not retrieved again: an HTML one by its name's
// extension, for the recursion to walk.
void mark_local_document(const std::string &local, int *dt) {
  *dt |= DT_STATUS_OK;
  opt_string ext = suffix(local.c_str());
  if (ext && (*ext == "html" || *ext == "htm")) *dt |= DT_IS_HTML;
}

// What each result of one exchange means to the retry loop.
const retry_rule http_rules[] = {
    {HOSTFAIL, RETRY_END},       {CONNREFUSED, RETRY_END},    {PROXYFAIL, RETRY_END},
    {AUTHFAIL, RETRY_END},       {SOCKFAIL, RETRY_AGAIN},     {CONNFAIL, RETRY_AGAIN},
    {HTTPEOF, RETRY_AGAIN},      {HTTPREADFAIL, RETRY_AGAIN}, {RANGEFAIL, RETRY_AGAIN},
    {SENDFAIL, RETRY_AGAIN},     {REDIRECTED, RETRY_EXAMINE}, {FILEOPENFAIL, RETRY_EXAMINE},
    {FILEWRITEFAIL, RETRY_EXAMINE}, {TRANSFERDONE, RETRY_EXAMINE}, {TLSFAIL, RETRY_END},
};

// One HTTP URL through the retry loop: the time-stamp check with a HEAD request, the
// continuation of a cut body, and the decisions on each finished exchange.
class http_retrieval : public retry_protocol {
 public:
  http_retrieval(parsed_url *u, opt_string *newloc, int *dt, std::string local)
      : u_(u), newloc_(newloc), dt_(dt), local_(std::move(local)) {
    // With time-stamping the first request is a HEAD that decides whether to retrieve.
    struct stat st;
    if (opt.timestamping && stat(local_.c_str(), &st) == 0) {
      use_ts_ = true;
      tml_ = st.st_mtime;
      local_size_ = static_cast<long>(st.st_size);
    }
  }

  std::span<const retry_rule> rules() const override { return http_rules; }
  // gethttp answers with no other code; anything else is looked at as a finished exchange.
  retry_step unlisted_step() const override { return RETRY_EXAMINE; }
  int &first_attempt() override { return first_retrieval; }
  retr_code attempt(long n) override;
  retry_verdict examine(retr_code result, long n, const std::string &time_text) override;
  long saved(long n, const std::string &time_text) override;

 private:
  retry_verdict examine_document(const std::string &time_text);
  // The file holds the whole document already (a range at its end answered with 416).
  retry_verdict complete_already();

  parsed_url *u_;
  opt_string *newloc_;
  int *dt_;
  std::string local_;      // the URL's name, or the one the server gave (--content-disposition)
  bool named_ = false;     // the server gave it
  bool fresh_ = false;     // the last attempt's bytes are not to be continued
  bool use_ts_ = false;    // the time-stamp check is pending: this attempt is the HEAD
  bool got_head_ = false;  // the time-stamp check has been answered
  time_t tml_ = -1, tmr_ = -1;
  long local_size_ = 0;
  bool wrote_local_ = false;
  long head_saved_ = 0;  // bytes of the head -s saved at the start of the file, before the body
  http_result hs_;
  std::string rate_;
};

retr_code http_retrieval::attempt(long n) {
  int *dt = dt_;
  if (opt.spider || use_ts_)
    *dt |= DT_HEAD_ONLY;
  else
    *dt &= ~DT_HEAD_ONLY;

  hs_ = http_result();
  hs_.keep_name = named_;
  // What was decoded from a corrupt stream is replaced, not continued.
  bool may_continue = ((n > 1 && (*dt & DT_ACCEPT_RANGES)) || opt.alwaysrest) && !fresh_;
  // What the file holds before the body is no part of the document: the continuation
  // starts after the head this loop saved with -s.
  const auto body_bytes = [this](long have) { return have > head_saved_ ? have - head_saved_ : 0; };
  if (run.output.stream) {
    long have = output_doc_have();
    hs_.head_before = head_saved_;
    if (may_continue) hs_.restart_at = body_bytes(have);
  } else if (may_continue && (wrote_local_ || opt.alwaysrest)) {
    // A file this loop did not write is continued only when asked to: an old copy
    // under the same name must not get the tail of a newer document.
    long have = continuable_size(local_);
    if (have > 0) hs_.restart_at = body_bytes(have);
  }
  if (u_->proxy && !http_tunnelled(u_) && (n > 1 || !opt.cache))
    *dt |= DT_NO_CACHE;
  else
    *dt &= ~DT_NO_CACHE;

  retr_code err = gethttp(u_, &hs_, dt);
  if (hs_.location) *newloc_ = hs_.location;
  if (hs_.renamed) {
    local_ = *u_->local;
    named_ = true;
  }
  fresh_ = hs_.decode_fresh;
  // A file -nc or -N left alone, or a body refused before the file was opened, is not
  // this retrieval's.
  const bool body_saved = (*dt & DT_STATUS_OK) && !(*dt & DT_HEAD_ONLY) && !hs_.kept_local && !hs_.refused;
  if (err == TRANSFERDONE && body_saved) {
    wrote_local_ = true;
    // A fresh start of the file saved a new head (or none); a continuation kept the old.
    if (hs_.restart_at == 0) head_saved_ = hs_.head_saved;
  }
  // A write that failed half-way has still replaced the file.
  if ((err == TRANSFERDONE || err == FILEWRITEFAIL) && body_saved && !run.output.stream)
    *dt |= DT_WRITTEN;
  return err;
}

retry_verdict http_retrieval::examine(retr_code result, long, const std::string &time_text) {
  switch (result) {
    case REDIRECTED:
      if (hs_.location) return {RETRY_END, REDIRECTED};
      logprintf(UNLESS_QUIET, "ERROR: Redirection (%d) without location.\n", hs_.status_code);
      return {RETRY_END, RETRFAILED};
    case FILEOPENFAIL:
    case FILEWRITEFAIL:
      // No document is there for the walk to read, convert or count, whatever the head said.
      *dt_ &= ~DT_STATUS_OK;
      logputs(VERBOSE_ONLY, "\n");
      logprintf(UNLESS_QUIET, "Cannot write to `%s' (%s).\n", printable(local_).c_str(),
                strerror(hs_.transfer_errno));
      return {RETRY_END, result};
    default:
      return examine_document(time_text);
  }
}

retry_verdict http_retrieval::complete_already() {
  int *dt = dt_;
  const std::string shown = opt.outputdocument ? *opt.outputdocument : local_;
  logprintf(VERBOSE_ONLY, "`%s' is complete already (%s bytes), nothing more to retrieve.\n\n",
            printable(shown).c_str(), legible(hs_.expected));
  // The type is the error page's, not the document's.
  *dt &= ~DT_IS_HTML;
  mark_local_document(local_, dt);
  // The window shows the file complete, with nothing transferred in this run.
  publish_transfer(http_shown_url(u_), written_name(local_), hs_.expected);
  shared_download_state &state = *download_state;
  state.file_length.store(hs_.expected, std::memory_order_relaxed);
  state.current_value.store(hs_.expected, std::memory_order_relaxed);
  return {RETRY_END, RETRDONE};
}

retry_verdict http_retrieval::examine_document(const std::string &time_text) {
  const parsed_url *ru = u_->proxy ? u_->proxy.get() : u_;
  int *dt = dt_;
  if (hs_.complete) return complete_already();
  if (hs_.kept_local) {
    mark_local_document(local_, dt);
    return {RETRY_END, RETRDONE};
  }
  if (!(*dt & DT_STATUS_OK)) {
    if (!opt.verbose)
      logprintf(TERSE_ONLY, "%s:\n", printable(str_url(ru, 1).value_or(ru->url)).c_str());
    logprintf(UNLESS_QUIET, "%s ERROR %d: %s.\n", time_text.c_str(), hs_.status_code,
              printable(hs_.reason.value_or("")).c_str());
    logputs(VERBOSE_ONLY, "\n");
    return {RETRY_END, RETRFAILED};
  }

  if (!got_head_) {
    if (opt.timestamping && !hs_.last_modified) {
      logputs(UNLESS_QUIET, "Last-modified header missing -- time-stamps turned off.\n");
    } else if (hs_.last_modified) {
      tmr_ = http_atotm(hs_.last_modified->c_str());
      if (tmr_ == -1)
        logputs(VERBOSE_ONLY, "Last-modified header invalid -- time-stamp ignored.\n");
    }
  }

  if (use_ts_) {
    got_head_ = true;
    *dt &= ~DT_HEAD_ONLY;
    use_ts_ = false;
    // The answer names another file: the GET's head decides on that one.
    if (tmr_ != -1 && !hs_.names_other_file &&
        local_file_current(local_, tml_, local_size_, tmr_, hs_.expected))
      return {RETRY_END, RETRDONE};
    return {RETRY_RESTART};
  }

  if (!run.output.stream && tmr_ != -1 && !opt.spider) {
    if (hs_.received == hs_.expected ||
        (hs_.transfer_result == TRANSFER_OK &&
         (hs_.expected == -1 || (hs_.received >= hs_.expected && !opt.killlonger))))
      touch(local_.c_str(), tmr_);
  }

  if (opt.spider) {
    logprintf(ALWAYS_SHOWN, "%d %s\n\n", hs_.status_code,
              printable(hs_.reason.value_or("")).c_str());
    return {RETRY_END, RETRDONE};
  }

  rate_ = rate(hs_.received - hs_.restart_at, hs_.elapsed);
  const char *t = time_text.c_str();
  // Every announced byte arrived: a read error after the last of them (a server that
  // keeps the connection open past the body, say) loses nothing.
  if (hs_.received == hs_.expected) return {RETRY_SUCCEED};
  if (hs_.transfer_result != TRANSFER_READ_ERROR) {
    if (hs_.expected == -1) return {RETRY_SUCCEED};
    if (hs_.received < hs_.expected) {
      logprintf(VERBOSE_ONLY, "%s (%s) - Connection closed at byte %ld. ", t, rate_.c_str(),
                hs_.received);
      return {RETRY_AGAIN};
    }
    if (!opt.killlonger) return {RETRY_SUCCEED};
    logprintf(VERBOSE_ONLY, "%s (%s) - Connection closed at byte %ld/%ld. ", t, rate_.c_str(),
              hs_.received, hs_.expected);
    return {RETRY_AGAIN};
  }
  // A read error, or a body its decoders refused.
  const char *why = hs_.decode_error.empty() ? strerror(hs_.transfer_errno) : hs_.decode_error.c_str();
  if (hs_.expected == -1)
    logprintf(VERBOSE_ONLY, "%s (%s) - Read error at byte %ld (%s).", t, rate_.c_str(),
              hs_.received, why);
  else
    logprintf(VERBOSE_ONLY, "%s (%s) - Read error at byte %ld/%ld (%s). ", t, rate_.c_str(),
              hs_.received, hs_.expected, why);
  // The same answer would make the same bomb again.
  if (hs_.decode_bomb) {
    logputs(VERBOSE_ONLY, "Giving up.\n\n");
    if (!opt.verbose) {
      const parsed_url *ru = u_->proxy ? u_->proxy.get() : u_;
      logprintf(TERSE_ONLY, "%s:\n%s ERROR: %s.\n", printable(str_url(ru, 1).value_or(ru->url)).c_str(), t,
                why);
    }
    return {RETRY_END, RETRFAILED};
  }
  return {RETRY_AGAIN};
}

long http_retrieval::saved(long n, const std::string &time_text) {
  const parsed_url *ru = u_->proxy ? u_->proxy.get() : u_;
  const std::string url_text = printable(str_url(ru, 1).value_or(ru->url));
  const std::string shown = printable(opt.outputdocument ? *opt.outputdocument : local_);
  const char *t = time_text.c_str(), *r = rate_.c_str();
  const long received = hs_.received, expected = hs_.expected;
  if (received == expected) {
    logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld/%ld]\n\n", t, r, shown.c_str(), expected,
              expected);
    logprintf(TERSE_ONLY, "%s URL:%s [%ld/%ld] -> \"%s\" [%ld]\n", t, url_text.c_str(), received,
              expected, shown.c_str(), n);
  } else if (expected == -1) {
    logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld]\n\n", t, r, shown.c_str(), received);
    logprintf(TERSE_ONLY, "%s URL:%s [%ld] -> \"%s\" [%ld]\n", t, url_text.c_str(), received,
              shown.c_str(), n);
  } else {
    logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld/%ld])\n\n", t, r, shown.c_str(), received,
              expected);
    logprintf(TERSE_ONLY, "%s URL:%s [%ld/%ld] -> \"%s\" [%ld]\n", t, url_text.c_str(), received,
              expected, shown.c_str(), n);
  }
  return received;
}

retr_code http_loop_internal(parsed_url *u, opt_string *newloc, int *dt) {
  parsed_url *ru = u->proxy ? u->proxy.get() : u;
  *newloc = std::nullopt;
  if (ru->url.find('*') != std::string::npos)
    logputs(VERBOSE_ONLY, "Warning: wildcards not supported in HTTP.\n");
  if (!u->local) u->local = url_filename(ru);
  const std::string local = *u->local;

  if (opt.noclobber && file_exists_p(local.c_str())) {
    logprintf(VERBOSE_ONLY, "File `%s' already there, will not retrieve.\n",
              printable(local).c_str());
    mark_local_document(local, dt);
    return RETRDONE;
  }

  http_retrieval retrieval(u, newloc, dt, local);
  output_doc_begin();
  const std::string shown = opt.outputdocument ? *opt.outputdocument : local;
  *dt = DT_ACCEPT_RANGES;
  return retry_loop(retrieval, str_url(ru, 1).value_or(ru->url), shown);
}

}  // namespace

std::span<const retry_rule> http_retry_rules() { return http_rules; }

retr_code http_loop(parsed_url *u, opt_string *newloc, int *dt) {
  retr_code result = http_loop_internal(u, newloc, dt);
  output_doc_end(result == REDIRECTED);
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
