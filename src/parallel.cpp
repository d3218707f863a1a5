// The retrievals of a run handed to worker processes: one retrieval of a URL, the local
// names under way, and a list of URLs run ahead of its turn.
#include "parallel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "ftp.h"
#include "host.h"
#include "http-web.h"
#include "init.h"
#include "local-name.h"
#include "log.h"
#include "retr.h"
#include "robots.h"
#include "run.h"
#include "share.h"
#include "url.h"

namespace {

void write_origin(job_writer &w, const credentials_origin &o) {
  w.num(o.set).num(o.pinned).text(o.host).num(o.port).num(o.tls);
}

credentials_origin read_origin(job_reader &r) {
  credentials_origin o;
  o.set = r.num() != 0;
  o.pinned = r.num() != 0;
  o.host = r.text();
  o.port = static_cast<unsigned short>(r.num());
  o.tls = r.num() != 0;
  return o;
}

// The engine's cookies as a job starts with them.
void write_cookies(job_writer &w) {
  if (!opt.cookies) {
    w.num(0).num(0);
    return;
  }
  const std::vector<cookie> &all = run.cookies.all();
  w.num(static_cast<long>(all.size())).num(run.cookies.next_order());
  for (const cookie &c : all) {
    w.text(c.name).text(c.value).text(c.domain).text(c.path).num(static_cast<long>(c.expiry));
    w.num(static_cast<long>(c.creation)).num(static_cast<long>(c.last_access)).num(c.order);
    w.num(c.persistent).num(c.host_only).num(c.secure).num(c.http_only);
  }
}

void read_cookies(job_reader &in) {
  std::vector<cookie> all(static_cast<size_t>(std::max(0L, in.num())));
  const long next_order = in.num();
  for (cookie &c : all) {
    c.name = in.text();
    c.value = in.text();
    c.domain = in.text();
    c.path = in.text();
    c.expiry = static_cast<time_t>(in.num());
    c.creation = static_cast<time_t>(in.num());
    c.last_access = static_cast<time_t>(in.num());
    c.order = in.num();
    c.persistent = in.num() != 0;
    c.host_only = in.num() != 0;
    c.secure = in.num() != 0;
    c.http_only = in.num() != 0;
  }
  if (in.ok()) run.cookies.assign(std::move(all), next_order);
}

// In a worker: the walk in the engine decides whether a redirection is followed.
int ask_redirect(const char *target) { return job_ask(ASK_REDIRECT, target) == "1"; }

// In a worker: one retrieval, as the engine would have made it itself.
std::string run_url_job(const std::string &task) {
  job_reader in(task);
  const std::string url = in.text();
  const opt_string referer = in.maybe();
  const int recursive = static_cast<int>(in.num());
  const bool walk = in.num() != 0;
  const bool robots = in.num() != 0;
  const credentials_origin origin = read_origin(in);
  // The local names of other servers that this retrieval's name must keep clear of.
  run.local_names.clear();
  for (long n = in.num(); n > 0 && in.ok(); --n) {
    std::string name = in.text();
    run.local_names[name] = in.text();
  }
  // The cookies as the engine holds them: this job sends what one process would send.
  read_cookies(in);
  if (!in.ok()) return std::string();
  run.cookie_notes = cookie_notes_of_job();
  run.cookie_notes.on = true;
  run.write_failed = false;

  run.origin = origin;
  run.start_origin = credentials_origin();
  run.follow_redirect = walk ? ask_redirect : nullptr;
  const long downloaded = run.downloaded, numfiles = run.numfiles;
  opt_string file, newloc;
  int dt = 0;
  retr_code status;
  if (robots) {
    status = retrieve_robots(url.c_str(), "robots.txt", &file);
    // Only a file this fetch wrote counts, as retrieve_robots says.
    if (file) dt |= DT_WRITTEN;
  } else {
    status = retrieve_url(url.c_str(), &file, &newloc, referer ? referer->c_str() : nullptr, &dt,
                          recursive);
  }
  run.follow_redirect = nullptr;

  job_writer out;
  out.num(status).maybe(file).maybe(newloc).num(dt);
  out.num(run.downloaded - downloaded).num(run.numfiles - numfiles);
  write_origin(out, run.start_origin);
  out.num(static_cast<long>(run.local_names.size()));
  for (const auto &[name, server] : run.local_names) out.text(name).text(server);
  out.num(run.write_failed);
  // What it did with cookies, for the engine's own store in its turn.
  out.num(run.cookie_notes.sent).text(run.cookie_notes.first_line);
  out.num(static_cast<long>(run.cookie_notes.set.size()));
  for (const auto &[from, value] : run.cookie_notes.set)
    out.text(from.host).text(from.path).num(from.secure).text(value);
  run.cookie_notes = cookie_notes_of_job();
  run.origin = credentials_origin();
  return out.bytes();
}

// -w in a worker: when the next request to the URL's host may start, across all the
// workers; the first one to a host goes at once.
std::string answer_pace(job_id, const std::string &url) {
  using clock = std::chrono::steady_clock;
  static std::unordered_map<std::string, clock::time_point> next;
  auto u = newurl();
  std::string host = parseurl(url.c_str(), u.get(), 0) == URLOK ? u->host + ":" + std::to_string(u->port) : url;
  for (char &c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const clock::time_point now = clock::now();
  auto it = next.find(host);
  clock::time_point start = it == next.end() || it->second < now ? now : it->second;
  next[host] = start + std::chrono::seconds(opt.wait);
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(start - now).count());
}

// What the engine keeps of a retrieval it started.
struct started_job {
  std::string name;     // the local name it starts from
  long generation = 0;  // of that name when it started
  bool existed = false; // something stood at that name when it started
  std::string kept_dir; // the deepest directory on the name's way that existed then
  bool pinned = false;  // its credentials origin was a walk's
  bool ahead = false;
  long cookie_serial = 0;  // of the engine's cookies when it started
  long take_serial = 0;    // of the jobs taken when it started
  url_job spec;
};

std::unordered_map<job_id, started_job> started;
// Changes to the engine's cookies, by the jobs taken: a job started before one has sent
// what the store held then.
long cookie_serial = 0;

// What the engine's store would send for url now ("" for nothing): the line a job must have
// sent to be what one process would have sent.
std::string cookie_value_now(const std::string &url) {
  auto u = newurl();
  if (parseurl(url.c_str(), u.get(), 0) != URLOK) return std::string();
  std::string shown;
  std::string line = cookie_request_line(u.get(), &shown);
  const std::string head = "Cookie: ";
  if (line.size() < head.size() + 2) return std::string();
  return line.substr(head.size(), line.size() - head.size() - 2);
}
std::unordered_map<std::string, long> names;  // local names of the retrievals started
// How many retrievals have started from each local name: one started after another
// (waiting for it) may have written its file since, which a drop then leaves alone.
std::unordered_map<std::string, long> generations;

// The directories each name lies in, "a/b" for "a/b/c", from the top.
std::vector<std::string> dirs_of(const std::string &name) {
  std::vector<std::string> dirs;
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    if (slash > 0) dirs.push_back(name.substr(0, slash));
  return dirs;
}

// The directories the names of the retrievals started lie in, with how many lie below each:
// a name that is one of them (a link to "a" beside the files of "a/") is decided by what
// those make of the disk, so the two never run at once.
std::unordered_map<std::string, long> dirs_under_way;

// Jobs taken, in order, and what each wrote where: a job started before another that wrote
// its name, a directory on its way or a file below it was decided on a disk that its turn
// does not find.
long take_serial = 0;
std::unordered_map<std::string, long> file_taken_at;   // file -> take serial
std::unordered_map<std::string, long> below_taken_at;  // directory -> take serial of a file below

void note_taken_file(const std::string &file) {
  ++take_serial;
  file_taken_at[file] = take_serial;
  for (const std::string &dir : dirs_of(file)) below_taken_at[dir] = take_serial;
}

bool disk_changed_for(const std::string &name, long since) {
  if (name.empty()) return false;
  const auto after = [since](const std::unordered_map<std::string, long> &m, const std::string &k) {
    auto it = m.find(k);
    return it != m.end() && it->second > since;
  };
  if (after(file_taken_at, name) || after(below_taken_at, name)) return true;
  for (const std::string &dir : dirs_of(name))
    if (after(file_taken_at, dir)) return true;
  return false;
}

void forget(job_id id) {
  auto it = started.find(id);
  if (it == started.end()) return;
  auto n = names.find(it->second.name);
  if (n != names.end() && --n->second == 0) names.erase(n);
  for (const std::string &dir : dirs_of(it->second.name)) {
    auto d = dirs_under_way.find(dir);
    if (d != dirs_under_way.end() && --d->second == 0) dirs_under_way.erase(d);
  }
  started.erase(it);
}

bool exists(const std::string &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// The deepest directory of name's path that exists ("" for the working directory).
std::string existing_dir(const std::string &name) {
  std::string dir = name;
  for (;;) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return std::string();
    dir.erase(slash);
    if (dir.empty() || exists(dir)) return dir;
  }
}

// The names this run chose for documents that would compete with one starting from name:
// name itself and its numbered neighbours, with the servers they were chosen for.
void write_held_names(job_writer &w, const std::string &name) {
  std::vector<std::pair<std::string, std::string>> held;
  if (!name.empty()) {
    for (long k = 0;; ++k) {
      const std::string candidate = k ? name + "." + std::to_string(k) : name;
      const std::string *server = local_name_holder(candidate);
      if (!server) break;
      held.emplace_back(candidate, *server);
    }
  }
  w.num(static_cast<long>(held.size()));
  for (const auto &[n, server] : held) w.text(n).text(server);
}

// What a job did with cookies.
struct job_cookies {
  bool sent = false;        // it sent a request
  std::string first_line;   // the Cookie value of its first request ("" for none)
  std::vector<std::pair<cookie_url, std::string>> set;
};

url_job_result read_result(const std::string &bytes, credentials_origin *start_origin, long *downloaded,
                           long *numfiles, bool hold = false, job_cookies *cookies = nullptr) {
  url_job_result res;
  job_reader in(bytes);
  res.status = static_cast<retr_code>(in.num());
  res.file = in.maybe();
  res.newloc = in.maybe();
  res.dt = static_cast<int>(in.num());
  *downloaded = in.num();
  *numfiles = in.num();
  *start_origin = read_origin(in);
  // What the retrieval chose a local name for becomes the run's own choice, in its turn.
  for (long n = in.num(); n > 0 && in.ok(); --n) {
    std::string name = in.text();
    std::string server = in.text();
    if (hold && in.ok()) hold_local_name(name, server);
  }
  // A document it could not write fails the run, in the engine as in one process.
  if (in.num() && hold) note_write_failure();
  job_cookies got;
  got.sent = in.num() != 0;
  got.first_line = in.text();
  for (long n = in.num(); n > 0 && in.ok(); --n) {
    cookie_url from;
    from.host = in.text();
    from.path = in.text();
    from.secure = in.num() != 0;
    got.set.emplace_back(std::move(from), in.text());
  }
  if (!in.ok()) return url_job_result();
  if (cookies) *cookies = std::move(got);
  return res;
}

}  // namespace

// A redirection of a job, in its turn: decided as the engine decides its own (the walk's
// filter, set around the take), followed when nothing decides.
std::string answer_redirect(job_id, const std::string &target) {
  return !run.follow_redirect || run.follow_redirect(target.c_str()) ? "1" : "0";
}

void parallel_setup() {
  jobs_set_runner(JOB_RETRIEVE, run_url_job);
  ftp_parallel_setup();
  jobs_set_answerer(ASK_PACE, answer_pace);
  jobs_set_answerer(ASK_REDIRECT, answer_redirect);
}

void parallel_begin() {
  if (opt.jobs < 2 || jobs_on()) return;
  // One output document takes the documents one after another.
  if (opt.outputdocument) return;
  parallel_setup();
  if (jobs_begin(opt.jobs)) run.walk.retrieve_list = retrieve_list;
}

void parallel_end() {
  if (!jobs_on()) return;
  std::vector<job_id> left;
  for (const auto &s : started) left.push_back(s.first);
  for (job_id id : left) drop_url_job(id);
  jobs_end();
  run.walk.retrieve_list = nullptr;
}

std::string job_name_of(const std::string &url) {
  auto u = newurl();
  if (parseurl(url.c_str(), u.get(), 0) != URLOK) return std::string();
  return local_base_name(u.get());
}

namespace {

// Two local names one of which decides on the other: the same, or one a directory on the
// way to the other.
bool names_meet(const std::string &a, const std::string &b) {
  if (a == b) return true;
  const std::string &shorter = a.size() < b.size() ? a : b;
  const std::string &longer = a.size() < b.size() ? b : a;
  return longer.compare(0, shorter.size(), shorter) == 0 && longer[shorter.size()] == '/';
}

}  // namespace

bool name_taken(const std::string &name) {
  if (name.empty()) return false;
  if (names.count(name) || dirs_under_way.count(name)) return true;
  for (const std::string &dir : dirs_of(name))
    if (names.count(dir)) return true;
  return false;
}

void wait_for_name(const std::string &name) {
  if (!name_taken(name)) return;
  // In its turn a retrieval goes first: what was started ahead from a name that meets its
  // own gives way (dropped, and started again in its own turn); anything else is waited for.
  std::vector<std::pair<job_id, bool>> met;
  for (const auto &[id, s] : started)
    if (names_meet(s.name, name)) met.emplace_back(id, s.ahead);
  for (const auto &[id, ahead] : met) {
    if (ahead)
      drop_url_job(id);
    else
      job_wait(id);
  }
}

job_id start_url_job(const url_job &job, bool ahead) {
  job_writer w;
  w.text(job.url).maybe(job.referer).num(job.recursive).num(job.walk).num(job.robots);
  write_origin(w, run.origin);
  write_held_names(w, job_name_of(job.url));
  write_cookies(w);
  started_job s;
  s.name = job_name_of(job.url);
  if (ahead && !s.name.empty()) {
    s.existed = exists(s.name);
    s.kept_dir = existing_dir(s.name);
  }
  s.pinned = run.origin.pinned;
  s.ahead = ahead;
  s.cookie_serial = cookie_serial;
  s.take_serial = take_serial;
  s.spec = job;
  const job_id id = job_submit(JOB_RETRIEVE, w.bytes());
  if (!s.name.empty()) {
    ++names[s.name];
    s.generation = ++generations[s.name];
    for (const std::string &dir : dirs_of(s.name)) ++dirs_under_way[dir];
  }
  started[id] = std::move(s);
  return id;
}

url_job_result take_url_job(job_id id) {
  auto it = started.find(id);
  if (it != started.end() && it->second.ahead) {
    // A job started ahead decided on what the disk and the store held then. When the jobs
    // taken since wrote where its name was decided, or changed the cookies so that its URL
    // gets other ones now, it starts again, in its turn.
    bool again = disk_changed_for(it->second.name, it->second.take_serial);
    if (!again && opt.cookies && it->second.cookie_serial != cookie_serial) {
      job_wait(id);
      job_cookies sent;
      credentials_origin ignored;
      long d, n;
      const std::string *done = job_peek(id);
      if (done) read_result(*done, &ignored, &d, &n, false, &sent);
      again = done && sent.sent && sent.first_line != cookie_value_now(it->second.spec.url);
    }
    if (again) {
      const url_job spec = it->second.spec;
      debug_logprintf("%s was retrieved ahead of what its turn finds: again.\n",
                      printable(hide_password(spec.url.c_str())).c_str());
      drop_url_job(id);
      wait_for_name(job_name_of(spec.url));
      id = start_url_job(spec, false);
    }
  }
  std::string bytes;
  const bool ok = job_take(id, &bytes);
  const bool pinned = started.count(id) && started[id].pinned;
  forget(id);
  if (!ok) return url_job_result();
  credentials_origin start_origin;
  long downloaded = 0, numfiles = 0;
  job_cookies cookies;
  url_job_result res = read_result(bytes, &start_origin, &downloaded, &numfiles, true, &cookies);
  // What the job's answers set goes into the engine's store, in the job's turn (its log has
  // said what became of each).
  if (opt.cookies && !cookies.set.empty()) {
    const time_t now = time(nullptr);
    for (const auto &[from, value] : cookies.set) (void)run.cookies.set_cookie(value, from, now);
    ++cookie_serial;
  }
  if (res.file && (res.dt & DT_WRITTEN)) note_taken_file(*res.file);
  run.downloaded += downloaded;
  run.numfiles += numfiles;
  publish_files_done(numfiles, downloaded);
  if (!pinned && start_origin.set) run.start_origin = start_origin;
  return res;
}

bool url_job_alive(job_id id) { return started.count(id) != 0; }

bool peek_url_job(job_id id, url_job_result *res) {
  const std::string *bytes = job_peek(id);
  if (!bytes) return false;
  credentials_origin ignored;
  long d, n;
  *res = read_result(*bytes, &ignored, &d, &n);
  return true;
}

void drop_url_job(job_id id) {
  std::string bytes;
  job_drop(id, &bytes);
  auto it = started.find(id);
  if (it == started.end()) return;
  const started_job s = it->second;
  forget(id);
  if (bytes.empty()) return;
  credentials_origin ignored;
  long d, n;
  url_job_result res = read_result(bytes, &ignored, &d, &n);
  // Only a file this retrieval made where nothing stood: anything else was there before the
  // run, or is another retrieval's.
  if (!res.file || *res.file != s.name || s.existed || !(res.dt & DT_WRITTEN) ||
      generations[s.name] != s.generation)
    return;
  debug_logprintf("Removing %s, retrieved ahead and not used.\n", printable(s.name).c_str());
  unlink(s.name.c_str());
  std::string dir = s.name;
  for (size_t slash; (slash = dir.rfind('/')) != std::string::npos;) {
    dir.erase(slash);
    if (dir.empty() || dir == s.kept_dir || rmdir(dir.c_str()) != 0) break;
  }
}

namespace {

// An FTP tree walked from here, its listings and files in the workers: a recursive FTP URL
// that no proxy takes.
bool tree_walked_here(const std::string &url) {
  if (!opt.recursive || urlproto(url.c_str()) != URLFTP) return false;
  auto u = newurl();
  if (parseurl(url.c_str(), u.get(), 0) != URLOK) return false;
  opt_string proxy = getproxy(u->proto, u->tls);
  return !(opt.useproxy && proxy && !proxy->empty() && no_proxy_match(u->host.c_str(), opt.noproxy));
}

}  // namespace

namespace {

// The list being retrieved, for the feeder that starts its next URLs ahead.
struct list_run {
  const std::vector<std::string> *urls = nullptr;
  std::vector<job_id> ids;
  std::vector<std::string> local;  // each URL's local name, found when first needed
  std::vector<bool> named;
  size_t turn = 0;      // the URL whose result the run waits for
  size_t next = 0;      // the next one to think of starting ahead
  bool quota = false;
};

list_run *current_list = nullptr;

url_job list_job(const std::string &url) {
  url_job job;
  job.url = url;
  return job;
}

const std::string &name_at(list_run &l, size_t i) {
  if (!l.named[i]) {
    l.local[i] = job_name_of((*l.urls)[i]);
    l.named[i] = true;
  }
  return l.local[i];
}

// A URL may start ahead when no earlier one still to come and no retrieval under way starts
// from its local name, and, with a quota (which may end the list before it), when nothing
// stands at that name that its drop could take away.
bool may_start_ahead(list_run &l, size_t i) {
  const std::string &name = name_at(l, i);
  if (name_taken(name)) return false;
  for (size_t k = l.turn; k < i; ++k)
    if (l.ids[k] < 0 && name_at(l, k) == name) return false;
  return !l.quota || name.empty() || !exists(name);
}

void feed_list() {
  list_run *l = current_list;
  if (!l) return;
  // Never further ahead than a few rounds of the workers: a run cut short by its quota
  // drops what it started.
  const size_t window = static_cast<size_t>(2 * jobs_workers());
  if (l->next <= l->turn) l->next = l->turn + 1;
  while (jobs_idle() > 0 && l->next < l->urls->size() && l->next <= l->turn + window) {
    const size_t i = l->next++;
    if (l->ids[i] < 0 && !tree_walked_here((*l->urls)[i]) && may_start_ahead(*l, i))
      l->ids[i] = start_url_job(list_job((*l->urls)[i]), true);
  }
}

}  // namespace


retr_code retrieve_list(const std::vector<std::string> &urls, bool quota, int *count) {
  list_run l;
  l.urls = &urls;
  l.ids.assign(urls.size(), -1);
  l.local.assign(urls.size(), std::string());
  l.named.assign(urls.size(), false);
  // A walk of each document has ahead-work of its own; the list does not run into it.
  l.quota = quota && opt.quota;
  list_run *outer = current_list;
  current_list = opt.recursive ? nullptr : &l;
  job_feeder outer_feeder = jobs_set_feeder(feed_list);

  retr_code status = RETRDONE;
  size_t i = 0;
  for (; i < urls.size(); ++i) {
    if (quota && quota_exceeded()) {
      status = QUOTAEXCEEDED;
      break;
    }
    l.turn = i;
    url_job_result res;
    if (l.ids[i] >= 0 && !url_job_alive(l.ids[i])) l.ids[i] = -1;  // given way to another
    if (l.ids[i] < 0 && tree_walked_here(urls[i])) {
      res.status = retrieve_url(urls[i].c_str(), &res.file, &res.newloc, nullptr, &res.dt);
    } else {
      if (l.ids[i] < 0) {
        wait_for_name(name_at(l, i));
        l.ids[i] = start_url_job(list_job(urls[i]), false);
      }
      res = take_url_job(l.ids[i]);
    }
    status = res.status;
    if (opt.recursive && status == RETRDONE && (res.dt & DT_IS_HTML) && res.file && run.walk.retrieve) {
      current_list = nullptr;
      status = run.walk.retrieve(res.file->c_str(), res.newloc ? res.newloc->c_str() : urls[i].c_str());
    }
    delete_retrieved(res.file, res.dt);
    if (count) ++*count;
  }
  for (size_t k = i; k < urls.size(); ++k)
    if (l.ids[k] >= 0) drop_url_job(l.ids[k]);
  jobs_set_feeder(outer_feeder);
  current_list = outer;
  return status;
}
