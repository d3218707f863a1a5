// Worker processes that run retrievals side by side, and the order in which the run takes
// their results and logs.
#include "jobs.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "progress-bar.h"
#include "run.h"
#include "share.h"

namespace {

// A frame on a worker's socket: the payload's length (4 bytes, little end first), its type,
// a sub-type (the job's kind, the question's), then the payload.
enum frame_type : unsigned char { F_TASK = 1, F_REPLY, F_LOG, F_ASK, F_DONE };
constexpr size_t FRAME_HEAD = 6;

struct frame {
  frame_type type = F_TASK;
  unsigned char sub = 0;
  std::string payload;
};

std::string frame_bytes(frame_type type, unsigned char sub, const char *p, size_t n) {
  std::string out(FRAME_HEAD, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  out[4] = static_cast<char>(type);
  out[5] = static_cast<char>(sub);
  out.append(p, n);
  return out;
}

// Writes all of s, waiting for room as needed (the peer may be busy reading another's).
bool write_all(int fd, const std::string &s) {
  for (size_t done = 0; done < s.size();) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool send_frame(int fd, frame_type type, unsigned char sub, const std::string &payload) {
  return write_all(fd, frame_bytes(type, sub, payload.data(), payload.size()));
}

// Takes one whole frame off the front of buffer, if it holds one.
bool cut_frame(std::string *buffer, frame *f) {
  if (buffer->size() < FRAME_HEAD) return false;
  size_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>((*buffer)[static_cast<size_t>(i)]);
  if (buffer->size() < FRAME_HEAD + n) return false;
  f->type = static_cast<frame_type>((*buffer)[4]);
  f->sub = static_cast<unsigned char>((*buffer)[5]);
  f->payload.assign(*buffer, FRAME_HEAD, n);
  buffer->erase(0, FRAME_HEAD + n);
  return true;
}

// One frame from fd, waiting as long as it takes (a worker waiting for work or an answer).
bool read_frame(int fd, std::string *buffer, frame *f) {
  char chunk[65536];
  while (!cut_frame(buffer, f)) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

struct question {
  bool pending = false;
  unsigned char kind = 0;
  std::string text;
};

struct worker_proc {
  pid_t pid = -1;
  int fd = -1;
  job_id busy = -1;
  std::string in;   // bytes read and not yet a whole frame
  question asked;   // a question waiting for its answer
};

enum job_state { QUEUED, RUNNING, DONE };

struct job_rec {
  job_kind kind = JOB_RETRIEVE;
  std::string task;
  job_state state = QUEUED;
  std::string log;       // its log, kept until the run takes it
  std::string result;
  bool taking = false;   // the run waits for it: its log goes out as it comes
  bool crashed = false;
};

struct answerer_row {
  job_answerer answer = nullptr;
  bool in_turn = false;
};

std::vector<worker_proc> workers;
std::unordered_map<job_id, job_rec> jobs;
std::deque<job_id> queued;
job_id next_id = 1;
job_id waited = -1;  // the job job_take waits for (the innermost one)
job_runner runners[JOB_KINDS];
answerer_row answerers[ASK_KINDS];
job_feeder feeder;
bool feeding = false;
// Jobs ended or submitted: the feeder is asked again only when this moved, since what it
// can hand out changes only then.
long changes = 0, changes_fed = -1;

// The progress of each worker's transfer, in memory the workers share with the engine,
// and the bytes each worker has received in the run (after the slots).
shared_download_state *slots = nullptr;
std::atomic<long> *slot_bytes = nullptr;
size_t slot_count = 0;
size_t my_slot = 0;  // in a worker
// The retrieval and transfer serials of each slot last told in the engine's own state.
std::vector<std::pair<long, long>> relayed;

size_t mapping_size(size_t n) { return n * (sizeof(shared_download_state) + sizeof(std::atomic<long>)); }

// While the run waits, the whole run's progress: on the terminal as one bar (bytes and
// speed of every transfer of the run), and in the shared download state the transfer of
// the retrieval the run waits for, as one retrieval at a time would show it.
void show_run_progress() {
  if (bar_active()) {
    long bytes = 0;
    for (size_t i = 0; i < slot_count; ++i) bytes += slot_bytes[i].load(std::memory_order_relaxed);
    bar_advance(bytes);
  }
  for (size_t i = 0; i < workers.size() && i < slot_count; ++i) {
    if (workers[i].busy != waited || waited < 0) continue;
    const shared_download_state &from = slots[i];
    shared_download_state &to = *download_state;
    constexpr auto relaxed = std::memory_order_relaxed;
    // Each retrieval and transfer the worker began, told as the engine's own.
    relayed.resize(slot_count, {0, 0});
    const long retrievals = from.retrieval_serial.load(std::memory_order_acquire);
    if (retrievals != relayed[i].first) {
      relayed[i].first = retrievals;
      publish_retrieval(from.the_url.get().c_str());
    }
    const long transfers = from.transfer_serial.load(std::memory_order_acquire);
    if (transfers != relayed[i].second) {
      relayed[i].second = transfers;
      publish_transfer(from.transfer_url.get(), from.local_file.get(),
                       from.transfer_start.load(relaxed));
    }
    if (!to.download_over.load(relaxed)) {
      to.current_value.store(from.current_value.load(relaxed), relaxed);
      to.the_time.store(from.the_time.load(relaxed), relaxed);
    }
    to.file_length.store(from.file_length.load(relaxed), relaxed);
    to.server_supports_resume.store(from.server_supports_resume.load(relaxed), relaxed);
  }
}

bool worker_mode = false;
int worker_fd = -1;
std::string worker_in;

void send_log(const char *text, size_t len) {
  // A worker whose engine is gone has no one to tell; the engine's end ends it soon.
  (void)write_all(worker_fd, frame_bytes(F_LOG, 0, text, len));
}

void drop_log(const char *, size_t) {}

[[noreturn]] void worker_loop() {
  for (;;) {
    frame f;
    if (!read_frame(worker_fd, &worker_in, &f)) break;
    if (f.type != F_TASK) continue;
    const unsigned char kind = f.sub;
    std::string result = kind < JOB_KINDS && runners[kind] ? runners[kind](f.payload) : "";
    logflush();
    if (!send_frame(worker_fd, F_DONE, 0, result)) break;
  }
  // What the worker kept closes without a word: its log has no reader any more.
  set_log_sink(drop_log);
  run.connections.clear();
  _exit(0);
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Starts worker i (again, after one ended). false when it could not be started.
bool spawn(size_t i) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t engine = getpid();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  if (pid == 0) {
    close(sv[0]);
    for (const worker_proc &w : workers)
      if (w.fd >= 0) close(w.fd);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != engine) _exit(1);
    worker_mode = true;
    worker_fd = sv[1];
    workers.clear();
    jobs.clear();
    queued.clear();
    download_state = &slots[i];
    init_params();
    my_slot = i;
    log_become_worker(send_log);
    worker_loop();
  }
  close(sv[1]);
  set_nonblocking(sv[0]);
  workers[i] = worker_proc();
  workers[i].pid = pid;
  workers[i].fd = sv[0];
  return true;
}

// Worker i ended (its socket closed): its job, if any, ends without a result.
void worker_ended(size_t i) {
  worker_proc &w = workers[i];
  close(w.fd);
  w.fd = -1;
  int status = 0;
  waitpid(w.pid, &status, 0);
  if (w.busy >= 0) {
    auto it = jobs.find(w.busy);
    if (it != jobs.end()) {
      job_rec &j = it->second;
      char why[96];
      if (WIFSIGNALED(status))
        snprintf(why, sizeof why, "signal %d", WTERMSIG(status));
      else
        snprintf(why, sizeof why, "status %d", WEXITSTATUS(status));
      std::string text = exec_name + ": a worker process ended in the middle of a retrieval (" +
                         why + ").\n";
      if (j.taking)
        log_write_shown(text.data(), text.size());
      else
        j.log += text;
      j.state = DONE;
      j.crashed = true;
    }
  }
  w.busy = -1;
  w.asked = question();
  w.in.clear();
  if (!spawn(i)) w.pid = -1;
}

void answer(worker_proc &w) {
  w.asked.pending = false;
  const answerer_row &row = answerers[w.asked.kind < ASK_KINDS ? w.asked.kind : 0];
  std::string reply = row.answer ? row.answer(w.busy, w.asked.text) : std::string();
  if (!send_frame(w.fd, F_REPLY, 0, reply)) return;  // its end shows at the next poll
}

// Answers the questions whose time has come: at once, or for a question that belongs to the
// job's turn, once the run waits for that job.
void answer_ready() {
  for (worker_proc &w : workers) {
    if (w.fd < 0 || !w.asked.pending || w.busy < 0) continue;
    const answerer_row &row = answerers[w.asked.kind < ASK_KINDS ? w.asked.kind : 0];
    auto it = jobs.find(w.busy);
    const bool in_turn = it != jobs.end() && it->second.taking && w.busy == waited;
    if (!row.in_turn || in_turn) answer(w);
  }
}

void handle(size_t i, frame &f) {
  worker_proc &w = workers[i];
  auto it = jobs.find(w.busy);
  if (it == jobs.end()) return;
  job_rec &j = it->second;
  switch (f.type) {
    case F_LOG:
      if (j.taking)
        log_write_shown(f.payload.data(), f.payload.size());
      else
        j.log += f.payload;
      break;
    case F_ASK:
      w.asked.pending = true;
      w.asked.kind = f.sub;
      w.asked.text = std::move(f.payload);
      break;
    case F_DONE:
      j.result = std::move(f.payload);
      j.state = DONE;
      w.busy = -1;
      ++changes;
      break;
    default:
      break;
  }
}

// Reads what the workers sent, waiting up to wait_ms for the first of it.
void pump(int wait_ms) {
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  for (size_t i = 0; i < workers.size(); ++i) {
    if (workers[i].fd < 0) continue;
    fds.push_back({workers[i].fd, POLLIN, 0});
    which.push_back(i);
  }
  if (fds.empty()) return;
  int n = poll(fds.data(), fds.size(), wait_ms);
  if (n <= 0) return;
  for (size_t k = 0; k < fds.size(); ++k) {
    if (!fds[k].revents) continue;
    const size_t i = which[k];
    bool ended = false;
    char chunk[65536];
    for (;;) {
      ssize_t got = read(workers[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        workers[i].in.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    frame f;
    while (cut_frame(&workers[i].in, &f)) handle(i, f);
    if (ended) worker_ended(i);
  }
}

// Hands queued jobs to free workers: the one the run waits for first.
void dispatch() {
  for (size_t i = 0; i < workers.size() && !queued.empty(); ++i) {
    worker_proc &w = workers[i];
    if (w.fd < 0 || w.busy >= 0) continue;
    auto pick = queued.begin();
    for (auto q = queued.begin(); q != queued.end(); ++q)
      if (*q == waited) pick = q;
    const job_id id = *pick;
    queued.erase(pick);
    job_rec &j = jobs[id];
    j.state = RUNNING;
    w.busy = id;
    if (!send_frame(w.fd, F_TASK, static_cast<unsigned char>(j.kind), j.task)) {
      // The worker is gone; the next poll notices, and the job goes to another.
      w.busy = -1;
      j.state = QUEUED;
      queued.push_front(id);
      break;
    }
  }
}

void feed() {
  if (!feeder || feeding || !queued.empty() || jobs_idle() == 0 || changes == changes_fed) return;
  changes_fed = changes;
  feeding = true;
  feeder();
  feeding = false;
}

// Waits until job id is done, answering questions and keeping the workers busy.
void wait_for(job_id id) {
  for (;;) {
    auto it = jobs.find(id);
    if (it == jobs.end() || it->second.state == DONE) return;
    dispatch();
    feed();
    dispatch();
    answer_ready();
    it = jobs.find(id);
    if (it == jobs.end() || it->second.state == DONE) return;
    pump(static_cast<int>(bar_interval_ms));
    answer_ready();
    show_run_progress();
  }
}

}  // namespace

void jobs_set_runner(job_kind kind, job_runner runner) { runners[kind] = runner; }

void jobs_set_answerer(job_question q, job_answerer a) {
  answerers[q].answer = a;
  // A redirection is decided where one process would decide it: in the job's turn, with
  // everything before it done.
  answerers[q].in_turn = q == ASK_REDIRECT;
}

job_feeder jobs_set_feeder(job_feeder f) {
  job_feeder old = feeder;
  feeder = f;
  return old;
}

bool jobs_begin(long n) {
  if (n < 2 || !workers.empty() || worker_mode) return !workers.empty();
  slot_count = static_cast<size_t>(n);
  void *mem = mmap(nullptr, mapping_size(slot_count), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    logprintf(UNLESS_QUIET, "%s: no worker processes (%s); one retrieval at a time.\n",
              exec_name.c_str(), strerror(errno));
    return false;
  }
  slots = static_cast<shared_download_state *>(mem);
  slot_bytes = reinterpret_cast<std::atomic<long> *>(slots + slot_count);
  workers.assign(slot_count, worker_proc());
  size_t started = 0;
  for (size_t i = 0; i < slot_count; ++i) started += spawn(i);
  if (!started) {
    logprintf(UNLESS_QUIET, "%s: no worker processes (%s); one retrieval at a time.\n",
              exec_name.c_str(), strerror(errno));
    jobs_end();
    return false;
  }
  // The run's bar, while workers transfer: they draw none of their own.
  bar_begin(bar_terminal(nullptr), 0, 0);
  return true;
}

void jobs_end() {
  if (worker_mode) return;
  std::vector<job_id> left;
  for (const auto &j : jobs) left.push_back(j.first);
  for (job_id id : left) {
    std::string ignored;
    job_drop(id, &ignored);
  }
  for (worker_proc &w : workers) {
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
  }
  for (worker_proc &w : workers)
    if (w.pid > 0) waitpid(w.pid, nullptr, 0);
  workers.clear();
  jobs.clear();
  queued.clear();
  if (bar_active()) {
    show_run_progress();
    bar_end(true);
  }
  if (slots) munmap(slots, mapping_size(slot_count));
  slots = nullptr;
  slot_bytes = nullptr;
  relayed.clear();
  slot_count = 0;
  feeder = nullptr;
}

bool jobs_on() { return !workers.empty(); }

bool in_worker() { return worker_mode; }

long jobs_workers() { return static_cast<long>(workers.size()); }

job_id job_submit(job_kind kind, std::string task) {
  const job_id id = next_id++;
  job_rec &j = jobs[id];
  j.kind = kind;
  j.task = std::move(task);
  queued.push_back(id);
  ++changes;
  if (!feeding) dispatch();
  return id;
}

long jobs_idle() {
  long idle = 0;
  for (const worker_proc &w : workers) idle += w.fd >= 0 && w.busy < 0;
  return idle - static_cast<long>(queued.size());
}

bool job_take(job_id id, std::string *result) {
  auto it = jobs.find(id);
  if (it == jobs.end()) return false;
  // The run has moved on since the feeder was last asked.
  ++changes;
  const job_id outer = waited;
  waited = id;
  it->second.taking = true;
  if (!it->second.log.empty()) {
    std::string log = std::move(it->second.log);
    it->second.log.clear();
    log_write_shown(log.data(), log.size());
  }
  wait_for(id);
  it = jobs.find(id);
  const bool ok = !it->second.crashed;
  *result = std::move(it->second.result);
  jobs.erase(it);
  waited = outer;
  return ok;
}

void job_wait(job_id id) { wait_for(id); }

const std::string *job_peek(job_id id) {
  auto it = jobs.find(id);
  if (it == jobs.end() || it->second.state != DONE || it->second.crashed) return nullptr;
  return &it->second.result;
}

void job_drop(job_id id, std::string *result) {
  result->clear();
  auto it = jobs.find(id);
  if (it == jobs.end()) return;
  if (it->second.state == QUEUED) {
    for (auto q = queued.begin(); q != queued.end(); ++q)
      if (*q == id) {
        queued.erase(q);
        break;
      }
    jobs.erase(it);
    return;
  }
  // Its questions get the empty answer (no redirection followed, no wait): what it does
  // now is thrown away, and the engine's own decisions must not be spent on it.
  while (it->second.state != DONE) {
    for (worker_proc &w : workers)
      if (w.fd >= 0 && w.busy == id && w.asked.pending) {
        w.asked.pending = false;
        (void)send_frame(w.fd, F_REPLY, 0, std::string());
      }
    pump(250);
    it = jobs.find(id);
  }
  *result = std::move(it->second.result);
  jobs.erase(it);
}

std::string job_ask(job_question q, const std::string &text) {
  if (!worker_mode) return std::string();
  if (!send_frame(worker_fd, F_ASK, static_cast<unsigned char>(q), text)) _exit(1);
  for (;;) {
    frame f;
    if (!read_frame(worker_fd, &worker_in, &f)) _exit(1);
    if (f.type == F_REPLY) return f.payload;
  }
}

void jobs_note_bytes(long n) {
  if (worker_mode && slot_bytes) slot_bytes[my_slot].fetch_add(n, std::memory_order_relaxed);
}

job_writer &job_writer::num(long v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((static_cast<unsigned long>(v) >> (8 * i)) & 0xff));
  return *this;
}

job_writer &job_writer::text(const std::string &s) {
  num(static_cast<long>(s.size()));
  out_ += s;
  return *this;
}

job_writer &job_writer::maybe(const opt_string &s) {
  num(s ? 1 : 0);
  if (s) text(*s);
  return *this;
}

long job_reader::num() {
  if (in_.size() - at_ < 8 || at_ > in_.size()) {
    ok_ = false;
    return 0;
  }
  unsigned long v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in_[at_ + static_cast<size_t>(i)]);
  at_ += 8;
  return static_cast<long>(v);
}

std::string job_reader::text() {
  long n = num();
  if (!ok_ || n < 0 || static_cast<size_t>(n) > in_.size() - at_) {
    ok_ = false;
    return std::string();
  }
  std::string s = in_.substr(at_, static_cast<size_t>(n));
  at_ += static_cast<size_t>(n);
  return s;
}

opt_string job_reader::maybe() {
  if (num() == 0) return std::nullopt;
  std::string s = text();
  return ok_ ? opt_string(std::move(s)) : std::nullopt;
}
