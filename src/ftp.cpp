// FTP retrieval above one command sequence: the retry loop, listings, the directory walk,
// wildcards, time-stamps, permissions and symbolic links from listings, and index pages.
#include "ftp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fnmatch.h"
#include "ftp-index.h"
#include "ftp-ls.h"
#include "connect.h"
#include "ftp-session.h"
#include "init.h"
#include "jobs.h"
#include "local-name.h"
#include "local-tree.h"
#include "log.h"
#include "retry.h"
#include "run.h"
#include "share.h"
#include "transfer.h"
#include "url.h"
#include "utils.h"

namespace {

// Only the very first FTP attempt in the life of the process goes without the pause.
int first_retrieval = 1;

// Control connections are kept for the URLs after this one.
bool keeping() { return opt.keepalive && run.several_urls; }

// What ftp_retrieve_glob keeps of a listing.
enum match_action {
  MATCH_PATTERN = 0,  // the entries whose names match the URL's file as a wildcard pattern
  MATCH_ALL = 1,      // every entry
  MATCH_ONE = 2,      // the entry named exactly like the URL's file (fetched by name when the
                      // listing has none)
};

// What each result of getftp means to the retry loop. FTPPASVREFUSED and FTPPASVBAD never
// leave getftp (it falls back to PORT); their rows only say what they would mean.
const retry_rule ftp_rules[] = {
    {HOSTFAIL, RETRY_END},         {CONNREFUSED, RETRY_END},      {FTPBADLOGIN, RETRY_END},
    {FTPNOSUCHFILE, RETRY_END},    {FILEOPENFAIL, RETRY_END},     {FILEWRITEFAIL, RETRY_END},
    {FTPPASVREFUSED, RETRY_END},   {RETRFAILED, RETRY_END},       {FTPTRANSFERCUT, RETRY_EXAMINE},
    {FTPLISTTOOLONG, RETRY_END},
    {SOCKFAIL, RETRY_AGAIN},       {CONNFAIL, RETRY_AGAIN},       {DATAPORTFAIL, RETRY_AGAIN},
    {BINDFAIL, RETRY_AGAIN},       {LISTENFAIL, RETRY_AGAIN},     {ACCEPTFAIL, RETRY_AGAIN},
    {FTPLOGINREFUSED, RETRY_AGAIN}, {FTPPORTFAIL, RETRY_AGAIN},   {FTPBADTYPE, RETRY_AGAIN},
    {FTPREADFAIL, RETRY_AGAIN},    {FTPSERVERFAIL, RETRY_AGAIN},  {FTPPASVBAD, RETRY_AGAIN},
    {SENDFAIL, RETRY_AGAIN},       {TRANSFERDONE, RETRY_SUCCEED},
};

// One file or listing through the retry loop: the command bits of each attempt, the
// restart offset, and the count of what was saved.
class ftp_retrieval : public retry_protocol {
 public:
  ftp_retrieval(parsed_url *u, const fileinfo *f, ftp_session *con, bool to_output,
                std::string url_text, std::string shown)
      : u_(u), f_(f), con_(con), to_output_(to_output), url_text_(std::move(url_text)),
        shown_(std::move(shown)) {}

  std::span<const retry_rule> rules() const override { return ftp_rules; }
  int &first_attempt() override { return first_retrieval; }
  retr_code attempt(long n) override;
  retry_verdict examine(retr_code, long, const std::string &) override {
    // A transfer cut after exactly the listed size has all of the file.
    if (f_ && f_->size >= 0 && len_ == f_->size) return {RETRY_SUCCEED};
    return {RETRY_AGAIN};
  }
  long saved(long n, const std::string &time_text) override;
  void exhausted() override {
    if (con_->has_control() && (con_->status & STANDALONE) && !keeping()) con_->close_control();
  }

  bool saved_ = false;  // the file or listing was saved

 private:
  parsed_url *u_;
  const fileinfo *f_;
  ftp_session *con_;
  const bool to_output_;
  const std::string url_text_, shown_;
  bool wrote_ = false;  // an attempt of this retrieval wrote to the local file
  long len_ = 0;
  std::string rate_;
};

retr_code ftp_retrieval::attempt(long n) {
  ftp_session *con = con_;
  if (con->status & STANDALONE) {
    con->command = DO_RETR | KEEP_CONTROL;
    if (!con->has_control())
      con->command |= DO_LOGIN | DO_CWD;
    else if (con->reused)
      con->command |= DO_CWD;
  } else {
    if (con->has_control())
      con->command &= ~DO_LOGIN;
    else
      con->command |= DO_LOGIN;
    if (con->status & CWD_DONE)
      con->command &= ~DO_CWD;
    else
      con->command |= DO_CWD;
  }

  // Only bytes that belong to this file are continued: those this retrieval wrote, or,
  // with -c, the local file (or output document) as found.
  long restval = 0;
  const bool may_continue = (n > 1 || opt.alwaysrest) && !(con->command & DO_LIST);
  if (to_output_) {
    long have = output_doc_have();
    if (may_continue) restval = have;
  } else if (may_continue && (wrote_ || opt.alwaysrest)) {
    restval = std::max(continuable_size(*u_->local), 0L);
  }

  len_ = f_ && f_->size > 0 ? f_->size : 0;
  retr_code err = getftp(u_, &len_, restval, con);
  if (con->wrote_local) wrote_ = true;
  rate_ = rate(len_ - con->restval, con->transfer_time);
  if (con->has_control())
    con->status |= CWD_DONE;
  else
    con->status &= ~CWD_DONE;
  return err;
}

long ftp_retrieval::saved(long n, const std::string &time_text) {
  // A kept session goes back to the run's pool when the URL is done.
  if ((con_->status & STANDALONE) && !keeping()) con_->close_control();
  const char *t = time_text.c_str();
  logprintf(VERBOSE_ONLY, "%s (%s) - `%s' saved [%ld]\n\n", t, rate_.c_str(), shown_.c_str(), len_);
  logprintf(TERSE_ONLY, "%s URL: %s [%ld] -> \"%s\" [%ld]\n", t, url_text_.c_str(), len_,
            shown_.c_str(), n);
  saved_ = true;
  return (con_->command & DO_LIST) ? -1 : len_;
}

}  // namespace

// One file (with the listing entry f, or null) or one listing (DO_LIST) through the retry
// loop. *saved tells whether it was saved (not skipped as already there).
static retr_code ftp_loop_internal(parsed_url *u, const fileinfo *f, ftp_session *con,
                                   bool *saved = nullptr) {
  if (saved) *saved = false;
  if (!u->local) u->local = url_filename(u);
  const std::string local = *u->local;
  const bool listing = (con->command & DO_LIST) != 0;
  // A listing is always the server's of now: an old one on disk says nothing.
  if (opt.noclobber && !listing && file_exists_p(local.c_str())) {
    logprintf(VERBOSE_ONLY, "File `%s' already there, not retrieving.\n", printable(local).c_str());
    return RETRDONE;
  }
  const bool to_output = run.output.stream && !listing;
  if (!to_output && path_below_root_safe_p(local)) remove_link(local.c_str());
  // A listing never goes into the output document, so it is shown under its own name.
  const std::string shown = printable(opt.outputdocument && !listing ? *opt.outputdocument : local);

  if (con->status & STANDALONE) con->status = STANDALONE;
  const int keep_control = con->command & KEEP_CONTROL;
  const std::string url_text = printable(str_url(u, 1).value_or(u->host));
  ftp_retrieval retrieval(u, f, con, to_output, url_text, shown);
  if (to_output) output_doc_begin();
  retr_code res = retry_loop(retrieval, url_text, shown);
  if (to_output) output_doc_end(false);
  con->command = (con->command & ~KEEP_CONTROL) | keep_control;
  if (saved) *saved = retrieval.saved_;
  return res;
}

// Fetches and parses the listing of the URL's directory. nullopt when it could not be had,
// with the reason in *result.
static std::optional<fileinfo_list> ftp_get_listing(parsed_url *u, ftp_session *con,
                                                    retr_code *result) {
  con->command |= DO_LIST | KEEP_CONTROL;
  con->command &= ~DO_RETR;
  con->status &= ~STANDALONE;

  std::string file = std::move(u->file);
  u->file = ".listing";
  const std::string lf = url_filename(u);
  u->file = std::move(file);
  debug_logprintf("Using `%s' as listing tmp file.\n", printable(lf).c_str());

  opt_string local = std::move(u->local);
  u->local = lf;
  retr_code err = ftp_loop_internal(u, nullptr, con);
  u->local = std::move(local);

  std::optional<fileinfo_list> list;
  retr_code why = err;
  if (err == RETRDONE) list = ftp_parse_ls(lf.c_str(), &why);
  struct stat st;
  if (opt.removelisting && path_below_root_safe_p(lf) && lstat(lf.c_str(), &st) == 0) {
    if (unlink(lf.c_str()) == 0)
      logprintf(VERBOSE_ONLY, "Removed `%s'.\n", printable(lf).c_str());
    else
      logprintf(UNLESS_QUIET, "unlink: %s\n", strerror(errno));
  }
  con->command &= ~DO_LIST;
  *result = list ? RETRDONE : why;
  return list;
}

// Recreates a listed symbolic link at name, unless it is there already.
static void ftp_make_link(const std::string &name, const std::string &target) {
  if (refuse_link_on_the_way(name) || refuse_program_file(name)) return;
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string have(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(name.c_str(), have.data(), have.size());
    if (n >= 0 && static_cast<size_t>(n) == target.size() && have.compare(0, target.size(), target) == 0) {
      logprintf(VERBOSE_ONLY, "Already have correct symlink %s -> %s\n\n", printable(name).c_str(),
                printable(target).c_str());
      return;
    }
  }
  logprintf(VERBOSE_ONLY, "Creating symlink %s -> %s\n", printable(name).c_str(),
            printable(target).c_str());
  unlink(name.c_str());
  if (symlink(target.c_str(), name.c_str()) == -1)
    logprintf(UNLESS_QUIET, "symlink: %s\n", strerror(errno));
  logputs(VERBOSE_ONLY, "\n");
}

// One entry of a listing: time-stamp decision, retrieval (or link, or message), then the
// listed time and permissions on the local name.
static retr_code ftp_retrieve_entry(parsed_url *u, const fileinfo &f, ftp_session *con) {
  const std::string saved_file = u->file;
  const opt_string saved_local = u->local;
  u->file = f.name;
  u->local = url_filename(u);
  const std::string name = *u->local;

  retr_code res = RETRDONE;
  bool fetch = true;
  // The listed time goes only to a file that is now the server's: just retrieved, or found
  // current. A failed retrieval must not make a stale file look current to the next -N.
  bool stamp = false;
  struct stat st;
  if (opt.timestamping && f.type == PLAINFILE && lstat(name.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    const long local_size = static_cast<long>(st.st_size);
    if (f.size >= 0 && local_size == f.size) {
      if (st.st_mtime >= f.mtime) {
        logprintf(VERBOSE_ONLY, "Local file `%s' is more recent, not retrieving.\n\n",
                  printable(name).c_str());
        fetch = false;
        stamp = true;
      }
    } else {
      logprintf(VERBOSE_ONLY, "The sizes do not match (local %ld), retrieving.\n", local_size);
    }
  }

  switch (f.type) {
    case PLAINFILE:
      if (fetch) res = ftp_loop_internal(u, &f, con, &stamp);
      break;
    case DIRECTORY:
      if (!con->recursive)
        logprintf(UNLESS_QUIET, "Skipping directory `%s'.\n", printable(f.name).c_str());
      else
        stamp = true;
      break;
    case SYMLINK:
      if (opt.retrsymlinks) {
        // The listed size is the length of the link's text, not of what RETR sends.
        fileinfo target = f;
        target.size = 0;
        res = ftp_loop_internal(u, &target, con, &stamp);
      } else {
        ftp_make_link(name, *f.link_target);
      }
      break;
    case UNKNOWN:
      logprintf(UNLESS_QUIET, "%s: unknown/unsupported file type.\n", printable(f.name).c_str());
      break;
  }

  const bool link_kept = f.type == SYMLINK && !opt.retrsymlinks;
  // A program file that the retrieval was refused keeps its own time and mode.
  const bool ours = !program_file_at(name);
  if (f.mtime == -1) {
    logprintf(UNLESS_QUIET, "%s: corrupt time-stamp.\n", printable(name).c_str());
  } else if (!run.output.stream && !link_kept && stamp && ours && lstat(name.c_str(), &st) == 0 &&
             path_below_root_safe_p(name)) {
    touch_nofollow(name.c_str(), f.mtime);
  }
  if (!f.permissions)
    debug_logprintf("Unrecognized permissions for %s.\n", printable(name).c_str());
  else if (ours && path_below_root_safe_p(name))
    chmod_listed(name.c_str(), f.permissions, f.type == DIRECTORY);

  u->file = saved_file;
  u->local = saved_local;
  return res;
}

namespace {

// A control connection kept between URLs, with what the session knows of its directories.
struct kept_ftp : kept_connection {
  explicit kept_ftp(std::unique_ptr<ftp_session> s) : session(std::move(s)) {}
  bool usable() const override {
    return session->has_control() && session->control.left == 0 &&
           socket_quiet_p(session->control.fd);
  }
  std::unique_ptr<ftp_session> session;
};

// The session for u: one kept for the same server and login, or a new one.
std::unique_ptr<ftp_session> session_for(const std::string &key) {
  if (keeping()) {
    if (std::unique_ptr<kept_connection> k = run.connections.take(key)) {
      std::unique_ptr<ftp_session> s = std::move(static_cast<kept_ftp &>(*k).session);
      s->reused = true;
      debug_logprintf("Reusing the control connection of an earlier URL.\n");
      return s;
    }
  }
  return std::make_unique<ftp_session>();
}

}  // namespace

// ---------------------------------------------------------------------------
// A tree walked with workers (-j): the listings and the files of the walk are retrieved in
// worker processes, each with sessions of its own, and taken in the order one session
// retrieves them, so that the walk decides and says all it says with one session. The walk
// itself runs here, as always; only these retrievals go to the workers.

namespace {

void write_fileinfo(job_writer &w, const fileinfo &f) {
  w.num(f.type).text(f.name).num(f.size).num(static_cast<long>(f.mtime)).num(f.permissions);
  w.maybe(f.link_target);
}

fileinfo read_fileinfo(job_reader &r) {
  fileinfo f;
  f.type = static_cast<ftype>(r.num());
  f.name = r.text();
  f.size = r.num();
  f.mtime = static_cast<time_t>(r.num());
  f.permissions = static_cast<int>(r.num());
  f.link_target = r.maybe();
  return f;
}

// The URL (with its login) and the directory a job works in; for a file, its entry.
std::string tree_task(const parsed_url *u, const fileinfo *f) {
  job_writer w;
  w.text(u->url).text(u->dir).num(f != nullptr);
  if (f) write_fileinfo(w, *f);
  return w.bytes();
}

// In a worker: the URL of a job, in its directory.
std::unique_ptr<parsed_url> task_url(job_reader &in) {
  auto u = newurl();
  const std::string url = in.text();
  const std::string dir = in.text();
  if (!in.ok() || parseurl(url.c_str(), u.get(), 0) != URLOK) return nullptr;
  u->dir = dir;
  return u;
}

// In a worker: its session for the URL's login, set up as a walk keeps it.
std::unique_ptr<ftp_session> walk_session(const parsed_url *u, const std::string &key) {
  std::unique_ptr<ftp_session> s = session_for(key);
  s->status = 0;
  s->command = KEEP_CONTROL;
  s->recursive = 1;
  s->want_login_dir = true;
  s->wrote_file = false;
  if (s->has_control() && s->cwd && *s->cwd == u->dir) s->status |= CWD_DONE;
  return s;
}

// The end of a session's URL or job: kept for the URLs after it when connections are kept
// and it is fit for that (logged in, nothing unread, its login directory known), else its
// control connection closed.
void keep_session(const std::string &key, std::unique_ptr<ftp_session> s) {
  if (keeping() && s->has_control() && s->control.left == 0 && s->login_dir)
    run.connections.put(key, std::make_unique<kept_ftp>(std::move(s)));
  else if (s->has_control())
    s->close_control();
}

// In a worker: the listing of a directory of the walk.
std::string run_listing_job(const std::string &task) {
  job_reader in(task);
  std::unique_ptr<parsed_url> u = task_url(in);
  if (!u) return std::string();
  u->file.clear();
  const std::string key = ftp_session_key(u.get());
  std::unique_ptr<ftp_session> con = walk_session(u.get(), key);
  retr_code result;
  std::optional<fileinfo_list> list = ftp_get_listing(u.get(), con.get(), &result);
  keep_session(key, std::move(con));
  job_writer out;
  out.num(result).num(list.has_value());
  if (list) {
    out.num(static_cast<long>(list->size()));
    for (const fileinfo &f : *list) write_fileinfo(out, f);
  }
  return out.bytes();
}

// In a worker: one file of the walk (an entry of its directory's listing, or, without one,
// the file the URL names, fetched by its name).
std::string run_entry_job(const std::string &task) {
  job_reader in(task);
  std::unique_ptr<parsed_url> u = task_url(in);
  if (!u) return std::string();
  const bool listed = in.num() != 0;
  const fileinfo f = listed ? read_fileinfo(in) : fileinfo();
  if (!in.ok()) return std::string();
  const std::string key = ftp_session_key(u.get());
  std::unique_ptr<ftp_session> con = walk_session(u.get(), key);
  const long downloaded = run.downloaded, numfiles = run.numfiles;
  run.write_failed = false;
  retr_code res;
  if (listed) {
    // As ftp_retrieve_list sets the session up for the entries of a directory.
    con->command |= DO_RETR | KEEP_CONTROL;
    con->command |= (con->status & CWD_DONE) ? 0 : DO_CWD;
    if (!con->has_control()) con->command |= DO_LOGIN;
    res = ftp_retrieve_entry(u.get(), f, con.get());
  } else {
    con->status |= STANDALONE;
    con->reused = !(con->status & CWD_DONE);
    u->local.reset();
    res = ftp_loop_internal(u.get(), nullptr, con.get());
  }
  const bool wrote = con->wrote_file;
  keep_session(key, std::move(con));
  job_writer out;
  out.num(res).num(run.downloaded - downloaded).num(run.numfiles - numfiles).num(wrote);
  out.num(run.write_failed);
  return out.bytes();
}

// What the engine keeps of a tree walked with workers.
struct tree_walk {
  std::string top;            // the URL's own directory
  match_action top_action = MATCH_ALL;
  std::string top_file;       // the URL's file (the pattern or name of the top directory)
  std::unordered_map<std::string, job_id> listings;  // directory -> its listing's retrieval
  std::unordered_map<std::string, long> depths;      // directory -> its depth (top: 1)
  std::unordered_map<std::string, job_id> entries;   // directory + "/" + name -> its file's
  std::unordered_set<job_id> read;                   // listings whose entries were looked at
  struct made { std::string local; bool existed; };
  std::unordered_map<job_id, made> files;            // what a file's retrieval may write
  const parsed_url *url = nullptr;                   // the URL: host and login
};
tree_walk *tree = nullptr;

std::string entry_key(const std::string &dir, const std::string &name) { return dir + "/" + name; }

bool fetched_entry(const fileinfo &f) {
  return f.type == PLAINFILE || (f.type == SYMLINK && opt.retrsymlinks);
}

// The entries of a directory's listing that the walk goes through, as
// ftp_retrieve_directory chooses them; the refused ones said only when not quiet.
fileinfo_list chosen_entries(fileinfo_list entries, match_action action, const std::string &file,
                             bool quiet) {
  if (opt.accept || opt.reject) {
    std::erase_if(entries, [quiet](const fileinfo &f) {
      if (f.type == DIRECTORY || acceptable(f.name.c_str())) return false;
      if (!quiet) logprintf(VERBOSE_ONLY, "Rejecting `%s'.\n", printable(f.name).c_str());
      return true;
    });
  }
  // Names that start with "." are taken only where the URL itself asks for such a name.
  if (action == MATCH_ALL || !dot_name_p(file))
    std::erase_if(entries, [quiet](const fileinfo &f) {
      if (f.type == DIRECTORY || !dot_name_p(f.name)) return false;
      if (!quiet) log_dot_name_refused(f.name);
      return true;
    });
  if (!file.empty() && action == MATCH_PATTERN)
    std::erase_if(entries, [&file](const fileinfo &f) {
      return fnmatch(file.c_str(), f.name.c_str(), 0) != 0;
    });
  // Without wildcards (or with globbing off) the name is taken literally: '[a].txt' is
  // the file of that name, not 'a.txt'.
  if (!file.empty() && action == MATCH_ONE)
    std::erase_if(entries, [&file](const fileinfo &f) { return f.name != file; });
  return entries;
}

// Starts the files and the subdirectories' listings that a listing names, in the order the
// walk will want them, while workers are free: the look ahead of a tree.
void start_from_listing(const std::string &dir, const fileinfo_list &listed) {
  const bool top = dir == tree->top;
  const long depth = tree->depths.count(dir) ? tree->depths[dir] : 1;
  if (opt.reclevel && depth > opt.reclevel) return;
  const fileinfo_list entries = chosen_entries(listed, top ? tree->top_action : MATCH_ALL,
                                               top ? tree->top_file : std::string(), true);
  const size_t limit = static_cast<size_t>(opt.quota ? jobs_workers() : 4096);
  for (const fileinfo &f : entries) {
    if (!fetched_entry(f) || tree->entries.count(entry_key(dir, f.name))) continue;
    if (tree->entries.size() >= limit) return;
    auto u = newurl();
    if (parseurl(tree->url->url.c_str(), u.get(), 0) != URLOK) return;
    u->dir = dir;
    u->file = f.name;
    const std::string local = url_filename(u.get());
    struct stat st;
    const bool existed = lstat(local.c_str(), &st) == 0;
    // With a quota the walk may end first: only where nothing stands that dropping the
    // retrieval could take away.
    if (opt.quota && existed) continue;
    const job_id id = job_submit(JOB_FTP_ENTRY, tree_task(u.get(), &f));
    tree->entries[entry_key(dir, f.name)] = id;
    tree->files[id] = {local, existed};
  }
  if (opt.reclevel && depth >= opt.reclevel) return;
  for (const fileinfo &f : entries) {
    if (f.type != DIRECTORY) continue;
    const std::string sub = dir.empty() ? f.name : dir + "/" + f.name;
    if (tree->listings.count(sub) || !accdir(sub.c_str(), ACCDIR_ABSOLUTE)) continue;
    auto u = newurl();
    if (parseurl(tree->url->url.c_str(), u.get(), 0) != URLOK) return;
    u->dir = sub;
    tree->depths[sub] = depth + 1;
    tree->listings[sub] = job_submit(JOB_FTP_LISTING, tree_task(u.get(), nullptr));
  }
}

std::optional<fileinfo_list> read_listing(const std::string &bytes, retr_code *result) {
  job_reader in(bytes);
  *result = static_cast<retr_code>(in.num());
  if (!in.num()) return std::nullopt;
  fileinfo_list list(static_cast<size_t>(std::max(0L, in.num())));
  for (fileinfo &f : list) f = read_fileinfo(in);
  if (!in.ok()) {
    *result = FTPREADFAIL;
    return std::nullopt;
  }
  return list;
}

// The feeder of a tree: the listings that have come in name what to start next.
void feed_tree() {
  if (!tree) return;
  std::vector<std::pair<std::string, job_id>> done;
  for (const auto &[dir, id] : tree->listings)
    if (!tree->read.count(id) && job_peek(id)) done.emplace_back(dir, id);
  for (const auto &[dir, id] : done) {
    tree->read.insert(id);
    retr_code result;
    std::optional<fileinfo_list> list = read_listing(*job_peek(id), &result);
    if (list) start_from_listing(dir, *list);
  }
}

// In the walk's turn: the listing of u's directory.
std::optional<fileinfo_list> tree_listing(parsed_url *u, retr_code *result) {
  auto it = tree->listings.find(u->dir);
  job_id id = it != tree->listings.end() ? it->second : -1;
  if (id < 0) {
    if (!tree->depths.count(u->dir)) tree->depths[u->dir] = 1;
    id = job_submit(JOB_FTP_LISTING, tree_task(u, nullptr));
  }
  std::string bytes;
  const bool ok = job_take(id, &bytes);
  tree->listings.erase(u->dir);
  tree->listings[u->dir] = -1;  // taken: never started again
  if (!ok) {
    *result = FTPREADFAIL;
    return std::nullopt;
  }
  std::optional<fileinfo_list> list = read_listing(bytes, result);
  if (list && !tree->read.count(id)) start_from_listing(u->dir, *list);
  tree->read.insert(id);
  return list;
}

// In the walk's turn: one file, started ahead or now; what it counted joins the run's.
retr_code tree_entry(parsed_url *u, const fileinfo *f, ftp_session *con) {
  const std::string key = f ? entry_key(u->dir, f->name) : std::string();
  auto it = f ? tree->entries.find(key) : tree->entries.end();
  job_id id = it != tree->entries.end() ? it->second : -1;
  if (id < 0) id = job_submit(JOB_FTP_ENTRY, tree_task(u, f));
  if (f) tree->entries[key] = -1;
  tree->files.erase(id);
  std::string result;
  if (!job_take(id, &result)) return FTPREADFAIL;
  job_reader in(result);
  const retr_code res = static_cast<retr_code>(in.num());
  const long bytes = in.num(), files = in.num();
  run.downloaded += bytes;
  run.numfiles += files;
  publish_files_done(files, bytes);
  if (in.num()) con->wrote_file = true;
  if (in.num()) note_write_failure();
  return in.ok() ? res : FTPREADFAIL;
}

// The end of a tree: what was started and not taken is dropped, and a file it wrote where
// nothing stood is removed (a quota ended the walk before its turn, say).
void end_tree() {
  std::vector<job_id> left;
  for (const auto &[key, id] : tree->entries)
    if (id >= 0) left.push_back(id);
  for (const auto &[dir, id] : tree->listings)
    if (id >= 0) left.push_back(id);
  for (job_id id : left) {
    std::string bytes;
    job_drop(id, &bytes);
    auto made = tree->files.find(id);
    if (made == tree->files.end() || bytes.empty() || made->second.existed) continue;
    job_reader in(bytes);
    in.num();
    in.num();
    in.num();
    if (in.num() && in.ok()) {
      debug_logprintf("Removing %s, retrieved ahead and not used.\n", printable(made->second.local).c_str());
      unlink(made->second.local.c_str());
    }
  }
}

}  // namespace

std::span<const retry_rule> ftp_retry_rules() { return ftp_rules; }

void ftp_parallel_setup() {
  jobs_set_runner(JOB_FTP_LISTING, run_listing_job);
  jobs_set_runner(JOB_FTP_ENTRY, run_entry_job);
}

// Retrieves the entries of a listing of the directory at depth (1 for the URL's own). With
// recursion, *dirs receives the directories to descend into. The result of the last entry,
// or the one that stopped the walk: QUOTAEXCEEDED or HOSTFAIL. A file that could not be
// written (a full disk) fails alone, as other failures of one file do; the run's status
// tells of it.
static retr_code ftp_retrieve_list(parsed_url *u, const fileinfo_list &list, ftp_session *con,
                                   long depth, std::vector<std::string> *dirs) {
  if (opt.reclevel && depth > opt.reclevel) {
    debug_logprintf("Recursion depth %ld exceeded max. depth %ld.\n", depth, opt.reclevel);
    return DEPTHEXCEEDED;
  }
  con->status &= ~STANDALONE;
  if (con->status & CWD_DONE)
    con->command &= ~DO_CWD;
  else
    con->command |= DO_CWD;
  con->command |= DO_RETR | KEEP_CONTROL;
  if (con->has_control())
    con->command &= ~DO_LOGIN;
  else
    con->command |= DO_LOGIN;

  retr_code res = RETRDONE;
  for (const fileinfo &f : list) {
    if (quota_exceeded()) return QUOTAEXCEEDED;
    res = tree && fetched_entry(f) ? tree_entry(u, &f, con) : ftp_retrieve_entry(u, f, con);
    if (res == QUOTAEXCEEDED || res == HOSTFAIL) return res;
    con->command &= ~(DO_LOGIN | DO_CWD);
  }
  if (con->recursive) {
    if (opt.reclevel && depth >= opt.reclevel) {
      debug_logprintf("Will not retrieve dirs since depth is %ld (max %ld).\n", depth, opt.reclevel);
    } else {
      for (const fileinfo &f : list)
        if (f.type == DIRECTORY) dirs->push_back(f.name);
    }
  }
  return res;
}

// One directory: its listing, filtered by the accept/reject rules and the action, and its
// entries retrieved; *dirs receives its subdirectories to walk. The listing's failure when
// it could not be had; for MATCH_ONE with a file name, the result of that file; else
// HOSTFAIL when it ended the walk, QUOTAEXCEEDED, or RETRDONE.
static retr_code ftp_retrieve_directory(parsed_url *u, ftp_session *con, match_action action,
                                        long depth, std::vector<std::string> *dirs) {
  con->command |= KEEP_CONTROL;
  retr_code listing_result;
  std::optional<fileinfo_list> listing =
      tree ? tree_listing(u, &listing_result) : ftp_get_listing(u, con, &listing_result);
  fileinfo_list entries =
      chosen_entries(listing ? std::move(*listing) : fileinfo_list(), action, u->file, false);

  const bool one = action == MATCH_ONE && !u->file.empty();
  retr_code res = RETRDONE;
  if (!entries.empty()) {
    res = ftp_retrieve_list(u, entries, con, depth, dirs);
  } else if (one) {
    // Not listed (or no listing): fetched by its name all the same. A directory whose
    // listing kept nothing has no name to fetch.
    con->status |= STANDALONE;
    res = tree ? tree_entry(u, nullptr, con) : ftp_loop_internal(u, nullptr, con);
  } else if (action == MATCH_PATTERN && listing) {
    logprintf(VERBOSE_ONLY, "No matches on pattern `%s'.\n", printable(u->file).c_str());
  }
  if (one) return res;
  if (!listing) return listing_result;
  if (res == HOSTFAIL) return res;
  return quota_exceeded() ? QUOTAEXCEEDED : RETRDONE;
}

// The walk below the URL's directory, depth first in listing order: every directory of
// dirs (found at depth), then theirs. The pending directories are kept on a stack of our
// own, not the call stack, so that no depth of tree (-m sets no limit) can overflow it.
static retr_code ftp_retrieve_dirs(parsed_url *u, std::vector<std::string> dirs, ftp_session *con,
                                   long depth) {
  struct level {
    std::string dir;
    long depth;
    std::vector<std::string> subdirs;
    size_t next = 0;
  };
  const std::string top = u->dir;
  std::vector<level> stack;
  stack.push_back({top, depth, std::move(dirs)});
  retr_code ended = RETRDONE;
  while (!stack.empty() && !quota_exceeded()) {
    level &cur = stack.back();
    if (cur.next == cur.subdirs.size()) {
      stack.pop_back();
      continue;
    }
    std::string name = std::move(cur.subdirs[cur.next++]);
    const long sub_depth = cur.depth + 1;
    std::string dir = cur.dir.empty() ? name : cur.dir + "/" + name;
    u->dir = dir;
    if (!accdir(dir.c_str(), ACCDIR_ABSOLUTE)) {
      logprintf(VERBOSE_ONLY, "Not descending to `%s%s' as it is excluded/not-included.\n",
                dir[0] == '/' ? "" : "/", printable(dir).c_str());
      continue;
    }
    con->status &= ~CWD_DONE;
    std::vector<std::string> subdirs;
    retr_code res = ftp_retrieve_directory(u, con, MATCH_ALL, sub_depth, &subdirs);
    if (res == HOSTFAIL) {
      ended = res;
      break;
    }
    if (!subdirs.empty()) stack.push_back({std::move(dir), sub_depth, std::move(subdirs)});
  }
  u->dir = top;
  if (ended != RETRDONE) return ended;
  return quota_exceeded() ? QUOTAEXCEEDED : RETRDONE;
}

// The listing-driven retrieval of the URL: its directory, filtered by action, then with
// recursion the walk below it. The failure of the directory's own listing (a file fetched
// by name for MATCH_ONE, whose result it is then); else RETRDONE, as some files of a walk
// may well fail without failing the walk.
static retr_code ftp_retrieve_glob(parsed_url *u, ftp_session *con, match_action action) {
  std::vector<std::string> dirs;
  retr_code res = ftp_retrieve_directory(u, con, action, 1, &dirs);
  const bool ended = res == HOSTFAIL;
  if (!dirs.empty() && !ended) ftp_retrieve_dirs(u, std::move(dirs), con, 1);
  if (action == MATCH_ONE && !u->file.empty()) return res;
  if (res == QUOTAEXCEEDED || ended) return RETRDONE;
  return res;
}

// A directory URL without recursion: its listing as an HTML index page.
static retr_code ftp_directory_index(parsed_url *u, ftp_session *con) {
  retr_code listing_result;
  std::optional<fileinfo_list> listing = ftp_get_listing(u, con, &listing_result);
  if (!listing) return listing_result;
  if (!opt.htmlify) return RETRDONE;
  const std::string page = opt.outputdocument ? *opt.outputdocument
                           : u->local          ? *u->local
                                               : url_filename(u);
  if (!run.output.stream) {
    std::string link;
    if (!path_below_root_safe_p(page, &link)) {
      log_link_on_the_way(page, link);
      return FILEOPENFAIL;
    }
    remove_link(page.c_str());
  }
  retr_code res = ftp_index(page.c_str(), u, *listing);
  if (res == FTPDONE && opt.verbose) {
    if (opt.outputdocument) {
      logprintf(UNLESS_QUIET, "Wrote HTML-ized index to `%s'.\n", printable(page).c_str());
    } else {
      struct stat st;
      long size = stat(page.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
      logprintf(UNLESS_QUIET, "Wrote HTML-ized index to `%s' [%ld].\n", printable(page).c_str(),
                size);
    }
  }
  return res;
}

retr_code ftp_loop(parsed_url *u, int *dt, int recursive) {
  int dummy = 0;
  if (!dt) dt = &dummy;
  *dt = 0;
  const std::string key = ftp_session_key(u);
  std::unique_ptr<ftp_session> session = session_for(key);
  ftp_session &con = *session;
  con.status = STANDALONE;
  con.command = 0;
  con.wrote_file = false;
  con.recursive = recursive;
  // A walk names the directories below the URL's from the login directory, and so does a
  // session kept for the URLs after this one; a lone URL needs neither.
  con.want_login_dir = recursive != 0 || keeping();

  retr_code res;
  if (u->file.empty() && !recursive) {
    res = ftp_directory_index(u, &con);
  } else {
    const bool wild = has_wildcards_p(u->file.c_str());
    const match_action action = opt.glob && wild ? MATCH_PATTERN : MATCH_ONE;
    if (recursive && jobs_on() && !tree) {
      // The walk here, its retrievals in the workers.
      tree_walk walk;
      walk.top = u->dir;
      walk.top_action = action;
      walk.top_file = u->file;
      walk.url = u;
      tree = &walk;
      job_feeder outer = jobs_set_feeder(feed_tree);
      res = ftp_retrieve_glob(u, &con, action);
      end_tree();
      jobs_set_feeder(outer);
      tree = nullptr;
    } else if ((opt.glob && wild) || recursive || opt.timestamping) {
      res = ftp_retrieve_glob(u, &con, action);
    } else {
      res = ftp_loop_internal(u, nullptr, &con);
    }
  }
  if (res == FTPDONE || res == QUOTAEXCEEDED) res = RETRDONE;
  if (res == RETRDONE) *dt |= DT_STATUS_OK;
  if (con.wrote_file) *dt |= DT_WRITTEN;
  keep_session(key, std::move(session));
  return res;
}
