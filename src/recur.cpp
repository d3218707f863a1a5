// Recursive retrieval: the depth-first walk over the links of HTML documents with its fixed
// series of tests, robots exclusion for each host met, and the link conversion of every
// saved document at the end of the run.
#include "recur.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host.h"
#include "init.h"
#include "local-name.h"
#include "local-tree.h"
#include "log.h"
#include "retr.h"
#include "robots.h"
#include "run.h"
#include "url.h"
#include "utils.h"

namespace {

#define RECUR_DEBUG(...)            \
  do {                              \
    if (opt.debug)                  \
      debug_logprintf(__VA_ARGS__); \
  } while (0)

recursion_state &rs() { return run.recursion; }

// A URL for the log, its password hidden.
// A URL as messages show it: without its password, control bytes escaped.
std::string shown(const std::string &url) { return printable(hide_password(url.c_str())); }

// ---------------------------------------------------------------------------
// The URLs considered and the documents saved.

bool in_ulist(const std::string &url) { return rs().ulist.count(url) != 0; }

// Adds url to the URLs considered (when new) and gives the stored copy.
std::string_view add_ulist(std::string_view url) {
  recursion_state &r = rs();
  auto it = r.ulist.find(url);
  if (it != r.ulist.end())
    return it->first;
  std::string_view kept = r.texts.keep(url);
  r.ulist.emplace(kept, -1);
  return kept;
}

// A document saved under url as local, for link conversion: the newest document of a URL
// and of a local file is the one their lookups find.
void record_download(const std::string &url, const std::string &local, bool html) {
  recursion_state &r = rs();
  std::string_view u = add_ulist(url);
  auto known = r.by_local.find(local);
  std::string_view l = known != r.by_local.end() ? known->first : r.texts.keep(local);
  const long index = static_cast<long>(r.urls_downloaded.size());
  r.urls_downloaded.push_back({u, l, false});
  r.ulist[u] = index;
  r.by_local[l] = index;
  if (html && r.html_files.insert(l).second)
    r.urls_html.push_back(l);
}

// A removed file leaves the conversion lists: links to it stay as they are.
void forget_download(const std::string &url, const std::string &local) {
  recursion_state &r = rs();
  auto it = r.ulist.find(url);
  if (it != r.ulist.end() && it->second >= 0) {
    r.urls_downloaded[static_cast<size_t>(it->second)].removed = true;
    it->second = -1;
  }
  auto l = r.by_local.find(local);
  if (l != r.by_local.end()) {
    r.urls_downloaded[static_cast<size_t>(l->second)].removed = true;
    r.by_local.erase(l);
  }
  r.html_files.erase(local);
}

// The saved document a URL text names, or nullptr.
const saved_document *download_of(const std::string &url) {
  recursion_state &r = rs();
  auto it = r.ulist.find(url);
  if (it == r.ulist.end() || it->second < 0)
    return nullptr;
  const saved_document &doc = r.urls_downloaded[static_cast<size_t>(it->second)];
  return doc.removed ? nullptr : &doc;
}

// ---------------------------------------------------------------------------
// Host names.

// The canonical name of a host (realhost), asked once per host in a run: the answer does
// not change, and a name that does not resolve is not looked up again for every link.
const std::string &canonical_host(const std::string &host) {
  auto &m = rs().canonical_hosts;
  auto it = m.find(host);
  if (it == m.end())
    it = m.emplace(host, realhost(host.c_str())).first;
  return it->second;
}

// Whether two host names name the same machine, as same_host decides it for two URLs.
bool same_host_names(const std::string &a, const std::string &b) {
  if (strcasecmp(a.c_str(), b.c_str()) == 0)
    return true;
  if (opt.simplehostcheck)
    return false;
  return strcasecmp(canonical_host(a).c_str(), canonical_host(b).c_str()) == 0;
}

// The host made canonical and the URL text rebuilt: the canonical name from realhost, or
// with simple host checks the name in lower case. Only hosts already met are looked up
// when known_only is set.
void canonicalize(parsed_url *u, bool known_only = false) {
  if (opt.simplehostcheck) {
    for (char &c : u->host)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else if (!known_only) {
    u->host = canonical_host(u->host);
  } else if (auto it = rs().canonical_hosts.find(u->host); it != rs().canonical_hosts.end()) {
    u->host = it->second;
  }
  u->url = str_url(u, 0).value_or(u->url);
}

// The canonical text of a URL, or the text itself when it does not parse.
std::string canonical_text(const std::string &url) {
  auto u = newurl();
  if (parseurl(url.c_str(), u.get(), 0) != URLOK)
    return url;
  canonicalize(u.get());
  return u->url;
}

// ---------------------------------------------------------------------------
// The documents of the walk.

// What the retrieval of one link gave.
struct retrieval {
  std::string asked;   // the URL text the link was retrieved under
  std::string url;     // the URL text after redirection
  opt_string local;    // the local file reported
  int dt = 0;          // the document flags
  std::string seen;    // a redirection target refused because it was considered already
};

// The document whose links are being considered, with the parts of its URL that the tests
// of a link compare with.
struct walk_doc {
  std::string_view url;  // canonical for the start document, else as retrieved
  bool ftp = false;      // an FTP document
  bool parsed = false;   // url parsed: host and dir hold its parts
  std::string host;
  std::string dir;
  urlpos_list links;
};

// One document on the walk's stack: what a nested call of recursive_retrieve holds. A
// document below the top keeps only where it stands; its links are read again from its
// file when the walk comes back to it, so a walk thousands of pages deep holds a few
// dozen bytes for each.
struct walk_frame {
  std::string_view url;   // kept in the run's arena
  std::string_view file;  // its local file
  uint64_t digest = 0;    // of the bytes its links were read from
  size_t next = 0;        // the link to consider next
  int dt = 0;             // the flags of the retrieval that brought it (nested ones)
  bool ftp = false;
  bool nested = false;    // a link of the document below it led here
  urlpos_list kept;       // with -O: its links, which cannot be read again
};

bool html_suffix(const std::string &url) {
  opt_string ext = suffix(url.c_str());
  return ext && (*ext == "html" || *ext == "htm");
}

// The links of a document just retrieved: read from its local file, or with -O from its
// part of the output document, in pieces (get_urls_html). With --spider nothing was
// saved, so there are none.
urlpos_list document_links(const std::string &file, const std::string &url, uint64_t *digest) {
  if (opt.spider)
    return {};
  if (run.output.stream) {
    int fd;
    long start, length;
    urlpos_list links;
    if (!output_doc_range(&fd, &start, &length) ||
        !get_urls_html_fd(file.c_str(), fd, start, length, url.c_str(), 0, &links, digest)) {
      if (run.output.doc.saved && !rs().told_unreadable_output) {
        rs().told_unreadable_output = true;
        logprintf(UNLESS_QUIET,
                  "Cannot read links back from the output document `%s'; they are not followed.\n",
                  opt.outputdocument ? opt.outputdocument->c_str() : "-");
      }
      return {};
    }
    return links;
  }
  return get_urls_html(file.c_str(), url.c_str(), 0, digest);
}

// The parts of the document's URL that the tests compare with.
void describe(walk_doc *doc) {
  auto u = newurl();
  doc->parsed = parseurl(std::string(doc->url).c_str(), u.get(), 0) == URLOK;
  doc->host = doc->parsed ? u->host : std::string();
  doc->dir = doc->parsed ? u->dir : std::string();
}

// Steps 1 to 5 of recursive_retrieve for one document: the quota, the start of a walk, the
// depth, and the document's links. RETRDONE with *f and *doc ready, QUOTAEXCEEDED or
// DEPTHEXCEEDED.
retr_code enter_document(const std::string &file, const std::string &this_url, walk_frame *f,
                         walk_doc *doc) {
  if (quota_exceeded())
    return QUOTAEXCEEDED;
  recursion_state &r = rs();
  std::string url = this_url;
  if (r.first_time) {
    add_ulist(this_url);
    auto u = newurl();
    if (parseurl(this_url.c_str(), u.get(), 0) == URLOK) {
      url = u->url;
      add_ulist(u->url);
      // Links name the start document with its canonical host; both texts stand for it.
      const std::string canon = canonical_text(u->url);
      add_ulist(canon);
      if (opt.convertlinks && !run.output.stream) {
        record_download(u->url, file, true);
        r.ulist[canon] = r.ulist[u->url];
      }
      r.base_dir = opt.noparent ? opt_string(u->dir) : std::nullopt;
    } else {
      RECUR_DEBUG("Double yuck!  The *base* URL is broken.\n");
      r.base_dir.reset();
    }
    r.depth = 1;
    r.first_time = 0;
  } else {
    ++r.depth;
  }
  if (opt.reclevel && r.depth > opt.reclevel) {
    RECUR_DEBUG("Recursion depth %ld exceeded max. depth %ld.\n", r.depth, opt.reclevel);
    --r.depth;
    return DEPTHEXCEEDED;
  }
  f->url = doc->url = add_ulist(url);
  f->file = r.texts.keep(file);
  f->ftp = doc->ftp = urlproto(this_url.c_str()) == URLFTP;
  describe(doc);
  doc->links = document_links(file, url, &f->digest);
  return RETRDONE;
}

// The walk comes back to a document: its links as they were when it was left.
void resume(walk_frame *f, walk_doc *doc) {
  doc->url = f->url;
  doc->ftp = f->ftp;
  describe(doc);
  if (run.output.stream) {
    doc->links = std::move(f->kept);
    return;
  }
  std::string file(f->file);
  uint64_t digest = 0;
  doc->links = get_urls_html(file.c_str(), std::string(f->url).c_str(), 1, &digest);
  // The same file saved anew under another URL (without directories, say) was walked
  // through as a document of its own; its links go on from the same place.
  if (digest != f->digest)
    RECUR_DEBUG("%s changed while its links were followed.\n", printable(file).c_str());
}

// dir lies in base or below it, by whole path components: 'a/b' holds 'a/b' and 'a/b/c',
// not 'a/bc'. The empty directory (the root) holds every directory.
bool dir_within(const std::string &base, const std::string &dir) {
  if (base.empty())
    return true;
  if (dir.compare(0, base.size(), base) != 0)
    return false;
  return dir.size() == base.size() || base.back() == '/' || dir[base.size()] == '/';
}

// The -np test: under the start directory, or under the directory of the document.
bool under_parent(const walk_doc &f, const parsed_url &u) {
  const opt_string &base = rs().base_dir;
  if (base && dir_within(*base, u.dir))
    return true;
  if (!f.parsed) {
    RECUR_DEBUG("Double yuck!  The *base* URL is broken.\n");
    return true;
  }
  return dir_within(f.dir, u.dir);
}

// The tests before the host is made canonical (protocol, -L, domains, -np, -I/-X, a file
// name that starts with ".", -A/-R), each refusal with its debug message (the file
// name's with a verbose one). A redirection target (link false) is not a link: -L does
// not apply.
bool passes_rules(const walk_doc &f, const parsed_url &u, const std::string &text, int flags,
                  bool link) {
  const bool ftp = u.proto == URLFTP;
  if (ftp && !opt.followftp && !f.ftp) {
    RECUR_DEBUG("Uh, it is FTP but i'm not in the mood to follow FTP.\n");
    return false;
  }
  if (link && !ftp && opt.relativeonly && !(flags & LINK_RELATIVE_DIR)) {
    RECUR_DEBUG("It doesn't really look like a relative link.\n");
    return false;
  }
  if (!accept_domain(&u)) {
    RECUR_DEBUG("I don't like the smell of that domain.\n");
    return false;
  }
  if (opt.noparent && (f.ftp || !ftp) && !under_parent(f, u)) {
    RECUR_DEBUG("Trying to escape parental guidance with no_parent on.\n");
    return false;
  }
  if ((opt.includedirectories || opt.excludedirectories) && !accdir(u.dir.c_str(), ACCDIR_ABSOLUTE)) {
    RECUR_DEBUG("%s (%s) is excluded/not-included.\n", shown(text).c_str(), printable(u.dir).c_str());
    return false;
  }
  // A redirection without directories keeps the name of the link it came from.
  if (dot_name_p(u.file) && (link || opt.dirstruct)) {
    log_dot_name_refused(u.file);
    return false;
  }
  if (!u.file.empty() && !html_suffix(text) && !acceptable(u.file.c_str())) {
    RECUR_DEBUG("%s (%s) does not match acc/rej rules.\n", shown(text).c_str(),
                printable(u.file).c_str());
    return false;
  }
  return true;
}

// The host whose robots file is being fetched, for the redirection filter.
const parsed_url *robots_of = nullptr;

// A robots file is no link of the walk, but where it leads is held to the walk's bounds
// for hosts: the same host, or with -H one the domain rules accept (FTP with
// --follow-ftp only). The rules it gives are the host's; none, when it is not followed.
int follow_robots_redirect(const char *target) {
  auto u = newurl();
  if (parseurl(target, u.get(), 1) != URLOK)
    return 1;  // the dispatcher reports it
  const bool follow = (u->proto != URLFTP || opt.followftp) &&
                      (same_host_names(robots_of->host, u->host) ||
                       (opt.spanhosts && accept_domain(u.get())));
  if (!follow)
    logprintf(VERBOSE_ONLY, "Redirection to %s not followed.\n",
              printable(hide_password(target)).c_str());
  return follow;
}

// Fetches and reads the robots rules of one host (the host of u, whose text is url).
string_list load_robots(const parsed_url &u, const std::string &url) {
  redirect_filter filter = run.follow_redirect;
  run.follow_redirect = follow_robots_redirect;
  robots_of = &u;
  opt_string file;
  string_list rules;
  if (retrieve_robots(url.c_str(), "robots.txt", &file) == ROBOTSDONE) {
    std::string text;
    if (file)
      rules = parse_robots(file->c_str());
    else if (run.output.stream && output_doc_text(&text))
      rules = parse_robots_text(std::move(text));
  }
  run.follow_redirect = filter;
  robots_of = nullptr;
  return rules;
}

// The robots rules of the host and port of u, fetched the first time they are asked for.
const string_list &robots_rules(const parsed_url &u, const std::string &text) {
  std::string key = u.host;
  for (char &c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key += ':' + std::to_string(u.port);
  auto &cache = rs().robots;
  auto it = cache.find(key);
  if (it == cache.end()) {
    string_list rules = load_robots(u, text);
    it = cache.emplace(std::move(key), std::move(rules)).first;
  }
  return it->second;
}

// The tests after the host is made canonical (steps 6.10 and 6.11).
bool passes_host(const walk_doc &f, const parsed_url &u, const std::string &text) {
  const bool ftp = u.proto == URLFTP;
  if ((!ftp || f.ftp) && !opt.spanhosts) {
    const bool same =
        f.parsed ? same_host_names(f.host, u.host) : same_host(std::string(f.url).c_str(), text.c_str());
    if (!same) {
      RECUR_DEBUG("This is not the same hostname as the parent's.\n");
      return false;
    }
  }
  if (opt.robots && u.proto == URLHTTP && !robots_match(&u, robots_rules(u, text))) {
    RECUR_DEBUG("Stuffing %s because %s forbids it.\n", shown(text).c_str(), "robots.txt");
    return false;
  }
  return true;
}

// The document whose link is being retrieved, for the redirection filter.
const walk_doc *retrieving_from = nullptr;
retrieval *retrieving = nullptr;

// A redirection met while a link is retrieved is held to the limits of a link of the same
// document: protocol, domains, -np, -I/-X, accept/reject, host and robots rules. A target
// considered before is not retrieved again.
int follow_walk_redirect(const char *target) {
  auto u = newurl();
  if (parseurl(target, u.get(), 1) != URLOK)
    return 1;  // the dispatcher reports it
  canonicalize(u.get());
  const std::string text = u->url;
  bool follow;
  if (in_ulist(text)) {
    RECUR_DEBUG("%s already in list, so we don't load.\n", shown(text).c_str());
    retrieving->seen = text;
    follow = false;
  } else {
    follow = passes_rules(*retrieving_from, *u, text, 0, false) &&
             passes_host(*retrieving_from, *u, text);
    add_ulist(text);
  }
  if (!follow)
    logprintf(VERBOSE_ONLY, "Redirection to %s not followed.\n",
              printable(hide_password(target)).c_str());
  return follow;
}

// Step 6.12: the link is retrieved.
void load_link(const walk_doc &f, const parsed_url &u, const std::string &text, retrieval *got) {
  RECUR_DEBUG("I've decided to load it -> ");
  add_ulist(text);
  const int recursive = opt.recursive;
  if (u.proto == URLFTP)
    opt.recursive = 0;
  retrieving_from = &f;
  retrieving = got;
  run.follow_redirect = follow_walk_redirect;
  opt_string newloc;
  retrieve_url(text.c_str(), &got->local, &newloc, std::string(f.url).c_str(), &got->dt);
  run.follow_redirect = nullptr;
  retrieving_from = nullptr;
  retrieving = nullptr;
  opt.recursive = recursive;
  got->asked = text;
  got->url = newloc && *newloc != text ? canonical_text(*newloc) : text;
}

// Steps 6.1 to 6.12 for one link: true when it was retrieved, with *got filled.
bool consider_link(const walk_doc &f, const urlpos &l, retrieval *got) {
  auto u = newurl();
  if (parseurl(l.url.c_str(), u.get(), 0) != URLOK) {
    RECUR_DEBUG("Yuck!  A bad URL.\n");
    return false;
  }
  std::string text = u->url;
  if (!in_ulist(text)) {
    bool refused = !passes_rules(f, *u, text, l.flags, true);
    if (!refused) {
      canonicalize(u.get());
      text = u->url;
      if (!in_ulist(text)) {
        refused = !passes_host(f, *u, text);
        if (!refused) {
          load_link(f, *u, text, got);
          return true;
        }
      }
    }
    if (refused)
      add_ulist(text);
  }
  RECUR_DEBUG("%s already in list, so we don't load.\n", shown(text).c_str());
  return false;
}

// Step 6.13.1: a saved document enters the conversion lists. A link that was redirected
// stands for the document it led to, also when that one had been saved before.
void note_download(const retrieval &got) {
  if (!opt.convertlinks || run.output.stream)
    return;
  recursion_state &r = rs();
  if (got.local && (got.dt & DT_STATUS_OK)) {
    record_download(got.url, *got.local, (got.dt & DT_IS_HTML) != 0);
    if (got.asked != got.url)
      r.ulist[add_ulist(got.asked)] = r.ulist[got.url];
  } else if (!got.local && !got.seen.empty() && download_of(got.seen)) {
    r.ulist[add_ulist(got.asked)] = r.ulist[got.seen];
  }
}

// Step 6.13.3, after the descent into the retrieved document: a rejected or --delete-after
// file is removed when this retrieval wrote it, and leaves the conversion lists.
void finish_link(const retrieval &got) {
  if (!got.local || !(got.dt & DT_WRITTEN) || !(opt.deleteafter || !acceptable(got.local->c_str())))
    return;
  const char *name = got.local->c_str();
  const std::string shown = printable(name);
  if (opt.deleteafter)
    logprintf(VERBOSE_ONLY, "Removing %s.\n", shown.c_str());
  else
    logprintf(VERBOSE_ONLY, "Removing %s since it should be rejected.\n", shown.c_str());
  if (unlink(name) != 0)
    logprintf(UNLESS_QUIET, "unlink: %s\n", strerror(errno));
  forget_download(got.url, *got.local);
}

// Rewrites the links of one saved page, unless a symbolic link below the download root
// now stands on the way to it (one a later retrieval or an earlier run put there): the
// page is then not ours to rewrite.
void convert_document(const std::string &file, const urlpos_list &links) {
  if (refuse_link_on_the_way(file))
    return;
  convert_links(file.c_str(), links);
}

// Marks the links whose documents were saved for conversion, with their local files; the
// others are marked as having no local copy. A link that does not parse keeps its flags.
void mark_for_conversion(urlpos_list &links) {
  for (urlpos &l : links) {
    auto u = newurl();
    if (parseurl(l.url.c_str(), u.get(), 0) != URLOK)
      continue;
    canonicalize(u.get(), true);
    l.flags &= ~(LINK_CONVERT | LINK_NO_LOCAL);
    if (const saved_document *doc = download_of(u->url)) {
      RECUR_DEBUG("%s flagged for conversion, local %s\n", shown(std::string(doc->url)).c_str(),
                  printable(std::string(doc->local)).c_str());
      l.flags |= LINK_CONVERT;
      l.local_name = std::string(doc->local);
    } else {
      l.flags |= LINK_NO_LOCAL;
      l.local_name.reset();
    }
  }
}

// Pins the credentials origin for a walk that starts here: the host and port of the URL
// the driver retrieved before it (the start URL as given, before any redirection).
class origin_pin {
 public:
  explicit origin_pin(const char *this_url) : own_(!run.origin.pinned) {
    if (!own_)
      return;
    credentials_origin origin = run.start_origin;
    if (!origin.set) {
      auto u = newurl();
      if (parseurl(this_url, u.get(), 0) == URLOK)
        origin = {true, false, u->host, u->port, u->tls};
    }
    run.origin = origin;
    run.origin.pinned = true;
  }
  ~origin_pin() {
    if (own_)
      run.origin = credentials_origin();
  }
  origin_pin(const origin_pin &) = delete;
  origin_pin &operator=(const origin_pin &) = delete;

 private:
  bool own_;
};

}  // namespace

void recursive_reset() { rs().first_time = 1; }

void recursive_cleanup() { run.recursion = recursion_state(); }

// The walk keeps its documents on a stack of its own rather than the call stack, so a
// chain of pages any number of links deep cannot exhaust it. The order is the nested
// calls' order: each retrieved HTML document is walked through before the next link of
// the document that named it.
retr_code recursive_retrieve(const char *file, const char *this_url) {
  VORN_ASSERT("recur", this_url != nullptr, "this_url != ((void *)0)");
  VORN_ASSERT("recur", file != nullptr, "file != ((void *)0)");
  origin_pin pin(this_url);
  std::vector<walk_frame> stack(1);
  walk_doc doc;
  retr_code res = enter_document(file, this_url, &stack.back(), &doc);
  if (res != RETRDONE)
    return res;
  for (;;) {
    walk_frame &f = stack.back();
    if (f.next < doc.links.size() && !quota_exceeded()) {
      const urlpos &l = doc.links[f.next++];
      retrieval got;
      if (!consider_link(doc, l, &got))
        continue;
      note_download(got);
      if (!(got.dt & DT_IS_HTML)) {
        RECUR_DEBUG("%s is not text/html so we don't chase.\n",
                    got.local ? printable(*got.local).c_str() : "(null)");
      } else if ((got.dt & DT_STATUS_OK) && got.local) {
        walk_frame child;
        walk_doc child_doc;
        if (enter_document(*got.local, got.url, &child, &child_doc) == RETRDONE) {
          child.nested = true;
          child.dt = got.dt;
          if (run.output.stream)
            f.kept = std::move(doc.links);
          stack.push_back(std::move(child));
          doc = std::move(child_doc);
          continue;
        }
      }
      finish_link(got);
      continue;
    }
    // Steps 7 and 8: the document is rewritten with what its links brought.
    if (opt.convertlinks && !run.output.stream) {
      mark_for_conversion(doc.links);
      convert_document(std::string(f.file), doc.links);
    }
    retrieval done;
    done.url = f.url;
    done.local = std::string(f.file);
    done.dt = f.dt;
    const bool nested = f.nested;
    stack.pop_back();
    --rs().depth;
    if (!nested)
      break;
    resume(&stack.back(), &doc);
    finish_link(done);
  }
  return quota_exceeded() ? QUOTAEXCEEDED : RETRDONE;
}

void convert_all_links() {
  recursion_state &r = rs();
  std::unordered_set<std::string_view> done;
  for (std::string_view local : r.urls_html) {
    // Removed since, or listed twice after being saved anew.
    if (!r.html_files.count(local) || !done.insert(local).second)
      continue;
    const std::string name(local);
    RECUR_DEBUG("Rescanning %s\n", printable(name).c_str());
    opt_string url;
    auto it = r.by_local.find(local);
    if (it != r.by_local.end()) {
      url = std::string(r.urls_downloaded[static_cast<size_t>(it->second)].url);
      RECUR_DEBUG("It should correspond to %s.\n", shown(*url).c_str());
    } else {
      RECUR_DEBUG("I cannot find the corresponding URL.\n");
    }
    urlpos_list links = get_urls_html(name.c_str(), url ? url->c_str() : nullptr, 1);
    if (links.empty())
      continue;
    mark_for_conversion(links);
    convert_document(name, links);
  }
}
