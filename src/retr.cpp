// Retrieval dispatcher: takes a URL through proxies and redirections to its protocol, and
// retrieves the URLs listed in a file.
#include "retr.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ftp.h"
#include "host.h"
#include "http.h"
#include "init.h"
#include "log.h"
#include "run.h"
#include "share.h"
#include "url.h"
#include "utils.h"

retr_code retrieve_url(const char *origurl, opt_string *file, opt_string *newloc,
                       const char *refurl, int *dt, int recursive) {
  if (recursive < 0) recursive = opt.recursive;
  publish_retrieval(origurl);
  int dummy = 0;
  if (!dt) dt = &dummy;
  std::string url = origurl;
  if (file) *file = std::nullopt;
  if (newloc) *newloc = std::nullopt;

  // The origin of the credentials given on the command line, for this retrieval only,
  // unless a walk holds it for all of its retrievals.
  const bool own_origin = !run.origin.pinned;
  struct origin_guard {
    bool own;
    ~origin_guard() {
      if (own) http_clear_origin();
    }
  } origin_scope{own_origin};
  output_doc_forget();

  int redirected = 0;
  int redirections = 0;
  opt_string first_local;
  bool came_over_tls = false;  // the URL that redirected here was an https one
  for (;;) {
    std::unique_ptr<parsed_url> u = newurl();
    retr_code result = parseurl(url.c_str(), u.get(), redirected);
    if (result != URLOK) {
      logprintf(UNLESS_QUIET, "%s: %s.\n", printable(hide_password(url.c_str())).c_str(),
                uerrmsg(result));
      return result;
    }
    if (came_over_tls && !u->tls && (u->user || u->passwd)) {
      // What was given for an https URL never goes out in the clear: a redirection to
      // plain text loses the credentials the URL carried (a relative Location inherits them).
      u->user.reset();
      u->passwd.reset();
      u->url = *str_url(u.get(), 0);
      url = u->url;
    }
    if (!redirected && own_origin) {
      http_set_origin(u->host.c_str(), u->port, u->tls);
      run.start_origin = run.origin;
    }
    // Nor does the address of an https page reach a plain http server as a Referer.
    const bool secret_referer = refurl && urlproto(refurl) == URLHTTP &&
                                strncasecmp(refurl + skip_url(refurl), "https:", 6) == 0;
    u->referer = refurl && !(secret_referer && !u->tls) ? opt_string(refurl) : std::nullopt;

    // An empty proxy variable (a common way to switch a proxy off) means no proxy.
    opt_string proxy = getproxy(u->proto, u->tls);
    if (opt.useproxy && proxy && !proxy->empty() && no_proxy_match(u->host.c_str(), opt.noproxy)) {
      std::unique_ptr<parsed_url> target = std::move(u);
      u = newurl();
      u->proxy = std::move(target);
      result = parseurl(proxy->c_str(), u.get(), 0);
      // The proxy itself is spoken to in plain HTTP; an https proxy is not one.
      if (result != URLOK || u->proto != URLHTTP || u->tls) {
        // A proxy setting may carry the proxy's password.
        const std::string shown = hide_password(proxy->c_str());
        if (u->proto == URLHTTP && result != URLOK)
          logprintf(UNLESS_QUIET, "Proxy %s: %s.\n", shown.c_str(), uerrmsg(result));
        else
          logprintf(UNLESS_QUIET, "Proxy %s: Must be HTTP.\n", shown.c_str());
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
      // A redirection to an FTP URL fetches what it names and walks no directories.
      result = ftp_loop(u.get(), dt, redirected ? 0 : recursive);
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
        logprintf(UNLESS_QUIET, "%s: Redirection to itself.\n",
                  printable(hide_password(mynewloc->c_str())).c_str());
        return RETRFAILED;
      }
      // A cycle A -> B -> A ends here too.
      if (redirections >= opt.maxredirect) {
        logprintf(UNLESS_QUIET, "%s: Too many redirections (%ld), giving up.\n",
                  printable(hide_password(origurl)).c_str(), opt.maxredirect);
        return RETRFAILED;
      }
      ++redirections;
      if (mynewloc && run.follow_redirect && !run.follow_redirect(mynewloc->c_str())) {
        freeurl(u.get());
        if (newloc) *newloc = *mynewloc;
        return RETRFAILED;
      }
      if (mynewloc) url = *mynewloc;
      came_over_tls = (u->proxy ? u->proxy.get() : u.get())->tls;
      redirected = 1;
      continue;
    }
    if (file) *file = u->local;
    if (newloc) *newloc = url;
    return result;
  }
}

void delete_retrieved(const opt_string &file, int dt) {
  // Only a file this retrieval wrote is removed: not one that -nc or -N left in place.
  if (!file || !opt.deleteafter || !(dt & DT_WRITTEN) || !file_exists_p(file->c_str())) return;
  logprintf(VERBOSE_ONLY, "Removing %s.\n", printable(*file).c_str());
  if (unlink(file->c_str()) != 0) logprintf(UNLESS_QUIET, "unlink: %s\n", strerror(errno));
}

retr_code retrieve_urls(const std::vector<std::string> &urls, bool quota, int *count) {
  if (run.walk.retrieve_list) return run.walk.retrieve_list(urls, quota, count);
  retr_code status = RETRDONE;
  for (const std::string &url : urls) {
    if (quota && quota_exceeded()) {
      status = QUOTAEXCEEDED;
      break;
    }
    opt_string filename, new_file;
    int dt = 0;
    status = retrieve_url(url.c_str(), &filename, &new_file, nullptr, &dt);
    // Without a local file there is no document to walk.
    if (opt.recursive && status == RETRDONE && (dt & DT_IS_HTML) && filename && run.walk.retrieve)
      status = run.walk.retrieve(filename->c_str(), new_file ? new_file->c_str() : url.c_str());
    delete_retrieved(filename, dt);
    if (count) ++*count;
  }
  return status;
}

retr_code retrieve_from_file(const char *file, int html, int *count) {
  bool loaded = false;
  urlpos_list list =
      html ? get_urls_html(file, nullptr, opt.spider, &loaded) : get_urls_file(file, &loaded);
  if (count) *count = 0;
  // An input file that cannot be read is a failed run, not an empty one.
  if (!loaded) return FILEOPENFAIL;
  if (run.walk.reset) run.walk.reset();
  std::vector<std::string> urls;
  for (const urlpos &cur : list) urls.push_back(cur.url);
  return retrieve_urls(urls, true, count);
}
