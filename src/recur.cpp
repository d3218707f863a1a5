// Recursive retrieval: the depth-first walk over the links of HTML documents with its fixed
// series of tests, robots exclusion for each host met, and the link conversion of every
// saved document at the end of the run.
#include "recur.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <deque>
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
#include "parallel.h"
#include "retr.h"
#include "robots.h"
#include "run.h"
#include "convert.h"
#include "url.h"
#include "utils.h"

namespace {

// Set while the walk looks ahead for links to start early: those looks are not the walk's
// decisions and say nothing.
bool looking_ahead = false;

#define RECUR_DEBUG(...)                  \
  do {                                    \
    if (opt.debug && !looking_ahead)      \
      debug_logprintf(__VA_ARGS__);       \
  } while (0)

recursion_state &rs() { return run.recursion; }

// A URL for the log, its password hidden.
// A URL as messages show it: without its password, control bytes escaped.
std::string shown(const std::string &url) { return printable(hide_password(url.c_str())); }

// ---------------------------------------------------------------------------
// The URLs considered and the documents saved.

bool in_ulist(const std::string &url) { return rs().ulist.count(url) != 0; }

// A URL of the list that the walk retrieved (not only considered): without a document
// saved for conversion its entry says so with RETRIEVED.
constexpr long RETRIEVED = -2;

void note_retrieved(std::string_view url) {
  long &index = rs().ulist[url];
  if (index == -1)
    index = RETRIEVED;
}

bool retrieved_p(const std::string &url) {
  auto it = rs().ulist.find(url);
  return it != rs().ulist.end() && it->second != -1;
}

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
};

// One link of a page that the walk has yet to consider: what the tests of a link need.
struct pending_link {
  std::string url;  // absolute
  int flags = 0;    // LINK_RELATIVE* of how the page wrote it
};

// One document on the walk's stack: what a nested call of recursive_retrieve holds. Its
// links still to come stay here, in page order, so the walk never reads them back from the
// file (which a later retrieval may have replaced); a link taken leaves no trace.
struct walk_frame {
  std::string_view url;   // kept in the run's arena
  std::string_view file;  // its local file
  std::vector<pending_link> links;
  size_t next = 0;        // the link to consider next
  int dt = 0;             // the flags of the retrieval that brought it (nested ones)
  bool ftp = false;
  bool nested = false;    // a link of the document below it led here
};

bool html_suffix(const std::string &url) {
  opt_string ext = suffix(url.c_str());
  return ext && (*ext == "html" || *ext == "htm");
}

// The links of a document just retrieved: read from its local file, or with -O from its
// part of the output document, in pieces (get_urls_html); again (the walk looking once
// more, or ahead) says nothing of links without a base. With --spider nothing was saved,
// so there are none.
urlpos_list document_links(const std::string &file, const std::string &url, bool again = false) {
  if (opt.spider)
    return {};
  if (run.output.stream) {
    int fd;
    long start, length;
    urlpos_list links;
    if (!output_doc_range(&fd, &start, &length) ||
        !get_urls_html_fd(file.c_str(), fd, start, length, url.c_str(), again ? 1 : 0, &links)) {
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
  return get_urls_html(file.c_str(), url.c_str(), again ? 1 : 0);
}

// The parts of the document's URL that the tests compare with.
walk_doc describe(const walk_frame &f) {
  walk_doc doc;
  doc.url = f.url;
  doc.ftp = f.ftp;
  auto u = newurl();
  doc.parsed = parseurl(std::string(f.url).c_str(), u.get(), 0) == URLOK;
  doc.host = doc.parsed ? u->host : std::string();
  doc.dir = doc.parsed ? u->dir : std::string();
  return doc;
}

// Steps 1 to 5 of recursive_retrieve for one document: the quota, the start of a walk, the
// depth, and the document's links. RETRDONE with *f ready, QUOTAEXCEEDED or DEPTHEXCEEDED.
retr_code enter_document(const std::string &file, const std::string &this_url, walk_frame *f) {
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
      // The start document is retrieved, under each of its texts.
      for (const std::string *text : {&this_url, static_cast<const std::string *>(&u->url), &canon})
        note_retrieved(add_ulist(*text));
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
  f->url = add_ulist(url);
  f->file = r.texts.keep(file);
  f->ftp = urlproto(this_url.c_str()) == URLFTP;
  for (urlpos &l : document_links(file, url))
    f->links.push_back({std::move(l.url), l.flags});
  return RETRDONE;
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

// The robots file of the host of url, fetched by a worker when there are workers.
retr_code fetch_robots(const std::string &url, opt_string *file) {
  if (!jobs_on())
    return retrieve_robots(url.c_str(), "robots.txt", file);
  url_job job;
  job.url = url;
  job.robots = true;
  job.walk = true;
  url_job_result res = take_url_job(start_url_job(job, false));
  *file = res.file;
  return res.status;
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
  if (fetch_robots(url, &file) == ROBOTSDONE) {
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

std::string robots_key(const parsed_url &u) {
  std::string key = u.host;
  for (char &c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + ':' + std::to_string(u.port);
}

// The robots rules of the host and port of u, fetched the first time they are asked for.
const string_list &robots_rules(const parsed_url &u, const std::string &text) {
  std::string key = robots_key(u);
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

// ---------------------------------------------------------------------------
// Looking ahead: with workers, the links the walk will come to are started before their
// turn, and taken in it. The walk itself decides exactly as without workers; a link started
// ahead that it then refuses is dropped (and what it wrote where nothing stood, removed).

std::unordered_map<std::string, job_id> ahead;  // canonical URL text -> its retrieval

// What the look ahead has found and not yet started: the links of the pages the walk has
// entered (the next ones it will want come first) and of the pages retrieved ahead (in the
// order they were found), and links to hosts whose robots rules are not known yet.
struct ahead_candidate {
  std::string text;  // canonical URL text
  std::string referer;
  long depth = 0;    // of the page that links to it
};
struct look_ahead_state {
  std::deque<ahead_candidate> near, later;
  std::vector<std::pair<pending_link, walk_frame>> unknown_robots;
  size_t robots_known = 0;  // robots rules read when unknown_robots was last looked at
  std::unordered_set<std::string> met;     // every link text looked at
  std::unordered_set<job_id> read;         // pages retrieved ahead whose links were read
};
look_ahead_state look;


url_job link_job(const std::string &text, std::string_view referer, int recursive) {
  url_job job;
  job.url = text;
  job.referer = std::string(referer);
  job.recursive = recursive;
  job.walk = true;
  return job;
}

job_id take_ahead(const std::string &text) {
  auto it = ahead.find(text);
  if (it == ahead.end())
    return -1;
  job_id id = it->second;
  ahead.erase(it);
  look.read.erase(id);
  return id;
}

void drop_ahead(const std::string &text) {
  job_id id = take_ahead(text);
  if (id >= 0)
    drop_url_job(id);
}

void drop_all_ahead() {
  while (!ahead.empty())
    drop_ahead(ahead.begin()->first);
}

// The walk's stack while a walk runs, for the look ahead.
std::vector<walk_frame> *walking = nullptr;

// What a link of doc is to the look ahead: its canonical text, and whether the walk would
// retrieve it if its turn came now, by the walk's own tests asked quietly. Not known yet
// counts as not: a host whose robots rules have not been read.
struct ahead_look {
  std::string text;
  bool wanted = false;
};

ahead_look look_at(const walk_doc &doc, const pending_link &l) {
  ahead_look look;
  auto u = newurl();
  if (parseurl(l.url.c_str(), u.get(), 0) != URLOK || in_ulist(u->url))
    return look;
  if (!passes_rules(doc, *u, u->url, l.flags, true))
    return look;
  canonicalize(u.get());
  look.text = u->url;
  if (in_ulist(look.text))
    return look;
  if (opt.robots && u->proto == URLHTTP && !rs().robots.count(robots_key(*u)))
    return look;
  look.wanted = passes_host(doc, *u, look.text);
  return look;
}


// Looks at the links of a page: the ones the walk would retrieve become candidates.
void discover(const walk_frame &page, const std::vector<pending_link> &links, size_t from, long depth,
              bool near) {
  const walk_doc doc = describe(page);
  for (size_t i = from; i < links.size(); ++i) {
    const ahead_look l = look_at(doc, links[i]);
    if (l.text.empty() || look.met.count(l.text))
      continue;
    auto u = newurl();
    if (!l.wanted) {
      // Refused now may be only not known yet: a host whose robots file is to come.
      if (parseurl(l.text.c_str(), u.get(), 0) == URLOK && u->proto == URLHTTP && opt.robots &&
          !rs().robots.count(robots_key(*u)))
        look.unknown_robots.emplace_back(links[i], page);
      continue;
    }
    look.met.insert(l.text);
    (near ? look.near : look.later).push_back({l.text, std::string(page.url), depth});
  }
}

// The walk entered a page: its links are the ones it wants next.
void discover_entered(const walk_frame &f) {
  if (!jobs_on())
    return;
  looking_ahead = true;
  discover(f, f.links, f.next, rs().depth, true);
  looking_ahead = false;
}

// Reads the links of the pages retrieved ahead that have ended since the last look: the
// walk enters them in their turn, and what they link to comes soon after.
void read_pages_ahead() {
  for (const auto &[text, id] : ahead) {
    if (look.read.count(id))
      continue;
    url_job_result res;
    if (!peek_url_job(id, &res))
      continue;
    look.read.insert(id);
    if (!(res.dt & DT_IS_HTML) || !(res.dt & DT_STATUS_OK) || !res.file)
      continue;
    walk_frame page;
    const std::string url = res.newloc && *res.newloc != text ? canonical_text(*res.newloc) : text;
    page.url = rs().texts.keep(url);
    page.ftp = urlproto(url.c_str()) == URLFTP;
    std::vector<pending_link> links;
    for (urlpos &l : document_links(*res.file, url, true))
      links.push_back({std::move(l.url), l.flags});
    discover(page, links, 0, 0, false);
  }
}

// The feeder of a walk: starts the candidates, the near ones first, while workers are free.
// A candidate is looked at again as it starts: the walk may have taken or refused it since.
void feed_walk() {
  if (!walking)
    return;
  // A quota may end the walk before their turn: then little runs ahead.
  const size_t limit = static_cast<size_t>(opt.quota ? jobs_workers() : 4096);
  looking_ahead = true;
  read_pages_ahead();
  if (rs().robots.size() != look.robots_known && !look.unknown_robots.empty()) {
    look.robots_known = rs().robots.size();
    auto waiting = std::move(look.unknown_robots);
    look.unknown_robots.clear();
    for (auto &[link, page] : waiting)
      discover(page, {link}, 0, 0, false);
  }
  while (jobs_idle() > 0 && ahead.size() < limit && (!look.near.empty() || !look.later.empty())) {
    std::deque<ahead_candidate> &q = look.near.empty() ? look.later : look.near;
    ahead_candidate c = std::move(q.front());
    q.pop_front();
    if (in_ulist(c.text) || ahead.count(c.text))
      continue;
    const std::string name = job_name_of(c.text);
    // One retrieval at a time for a local name; with a quota, only where nothing stands
    // that dropping it could take away.
    if (name_taken(name) || (opt.quota && !name.empty() && access(name.c_str(), F_OK) == 0))
      continue;
    const int recursive = urlproto(c.text.c_str()) == URLFTP ? 0 : -1;
    ahead[c.text] = start_url_job(link_job(c.text, c.referer, recursive), true);
  }
  looking_ahead = false;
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
    if (retrieved_p(text)) {
      // Not a refusal: the walk has that page already.
      RECUR_DEBUG("Redirection to %s: retrieved already in this walk.\n",
                  printable(hide_password(target)).c_str());
      return 0;
    }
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
  note_retrieved(add_ulist(text));
  retrieving_from = &f;
  retrieving = got;
  run.follow_redirect = follow_walk_redirect;
  opt_string newloc;
  // An FTP link fetches what it names; its directories are not walked.
  const int recursive = u.proto == URLFTP ? 0 : -1;
  if (jobs_on()) {
    // Started ahead by the look ahead, or now; its redirections are decided here, in its turn.
    job_id id = take_ahead(text);
    if (id >= 0 && !url_job_alive(id)) id = -1;  // it gave way to a retrieval in its turn
    if (id < 0) {
      wait_for_name(job_name_of(text));
      id = start_url_job(link_job(text, f.url, recursive), false);
    }
    url_job_result res = take_url_job(id);
    got->local = res.file;
    got->dt = res.dt;
    newloc = res.newloc;
  } else {
    // What became of it shows in its flags and local name.
    (void)retrieve_url(text.c_str(), &got->local, &newloc, std::string(f.url).c_str(), &got->dt,
                       recursive);
  }
  run.follow_redirect = nullptr;
  retrieving_from = nullptr;
  retrieving = nullptr;
  got->asked = text;
  got->url = newloc && *newloc != text ? canonical_text(*newloc) : text;
}

// Steps 6.1 to 6.12 for one link: true when it was retrieved, with *got filled.
bool consider_link(const walk_doc &f, const pending_link &l, retrieval *got) {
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
  // Started ahead for a turn that never comes.
  drop_ahead(text);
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
  retr_code res = enter_document(file, this_url, &stack.back());
  if (res != RETRDONE)
    return res;
  std::vector<walk_frame> *outer_walk = walking;
  walking = &stack;
  job_feeder outer_feeder = jobs_on() ? jobs_set_feeder(feed_walk) : nullptr;
  discover_entered(stack.back());
  walk_doc doc = describe(stack.back());
  for (;;) {
    walk_frame &f = stack.back();
    if (f.next < f.links.size() && !quota_exceeded()) {
      const pending_link l = std::move(f.links[f.next++]);
      if (f.next == f.links.size()) {
        f.links.clear();
        f.links.shrink_to_fit();
        f.next = 0;
      }
      retrieval got;
      if (!consider_link(doc, l, &got))
        continue;
      note_download(got);
      if (!(got.dt & DT_IS_HTML)) {
        RECUR_DEBUG("%s is not text/html so we don't chase.\n",
                    got.local ? printable(*got.local).c_str() : "(null)");
      } else if ((got.dt & DT_STATUS_OK) && got.local) {
        walk_frame child;
        if (enter_document(*got.local, got.url, &child) == RETRDONE) {
          child.nested = true;
          child.dt = got.dt;
          stack.push_back(std::move(child));
          discover_entered(stack.back());
          doc = describe(stack.back());
          continue;
        }
      }
      finish_link(got);
      continue;
    }
    // Steps 7 and 8: the document is rewritten with what its links brought; its links are
    // read once more for it, where they stand in the file now.
    // A page that is also walked further down the stack (the start page reached again as
    // "/index.html", say) is rewritten once, when that walk of it ends.
    const bool walked_below = std::any_of(stack.begin(), stack.end() - 1,
                                          [&f](const walk_frame &w) { return w.file == f.file; });
    if (opt.convertlinks && !run.output.stream && !walked_below) {
      urlpos_list links = document_links(std::string(f.file), std::string(f.url), true);
      mark_for_conversion(links);
      convert_document(std::string(f.file), links);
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
    doc = describe(stack.back());
    finish_link(done);
  }
  walking = outer_walk;
  if (jobs_on()) {
    jobs_set_feeder(outer_feeder);
    if (!walking) {
      drop_all_ahead();
      look = look_ahead_state();
    }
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
