// Worker processes that run retrievals side by side (-j), and the order in which the run
// takes their results and prints their logs: the order one process would have made them in.
//
// Each worker is a process forked from the engine once its settings and log are set up, so
// it starts with the run's state and keeps its own connections and sessions between jobs.
// A worker's log goes to the engine as it is written; the engine prints a job's log when
// the run takes that job's result, and then the rest of it as it comes, so every job's
// lines stay together and the log reads as one retrieval after another. While a job runs
// the worker may ask the engine a question (whether to follow a redirection, when the next
// request to a host may start) and waits for the answer.
#pragma once

#include <cstddef>
#include <string>

#include "vorn.h"

// What a worker can be asked to do; the units above say how (jobs_set_runner).
enum job_kind { JOB_RETRIEVE = 0, JOB_ROBOTS, JOB_FTP_LISTING, JOB_FTP_ENTRY, JOB_KINDS };
// What a worker can ask while it runs a job; the units above answer (jobs_set_answerer).
enum job_question { ASK_REDIRECT = 0, ASK_PACE, ASK_KINDS };

using job_id = long;

// In a worker: runs one job of its kind and gives its result.
using job_runner = std::string (*)(const std::string &task);
// In the engine: answers a question of the worker running job.
using job_answerer = std::string (*)(job_id job, const std::string &question);
// In the engine: called while the run waits for a job and a worker has nothing to do, to
// hand out work that the run will want later.
using job_feeder = void (*)();

void jobs_set_runner(job_kind kind, job_runner runner);
void jobs_set_answerer(job_question question, job_answerer answerer);
// Sets the feeder and gives the one it replaces (null: none).
job_feeder jobs_set_feeder(job_feeder feeder);

// Starts that many workers (2 or more). false, after a message, when none could be started;
// the run then goes on one retrieval at a time.
bool jobs_begin(long workers);
// Stops the workers; jobs not taken are dropped. Each worker closes what it kept.
void jobs_end();
// Workers are running (in the engine).
bool jobs_on();
// This process is a worker.
bool in_worker();
// Workers the run has.
long jobs_workers();

// Queues a job; a free worker starts it (the one the run waits for first).
job_id job_submit(job_kind kind, std::string task);
// Workers without a job and no job queued for them.
long jobs_idle();
// Waits for job, printing its log (what it wrote so far at once, then as it comes), and
// gives its result. false when its worker ended without one (a crash, said in the log).
bool job_take(job_id id, std::string *result);
// The result of a job that has ended, without taking it (its log stays for its turn); null
// while it runs or when it ended without one.
const std::string *job_peek(job_id id);
// Waits for job to end without taking it: its log stays for its turn.
void job_wait(job_id id);
// The run will not use job: waits for it to end (a queued one is simply removed), drops its
// log and gives its result for the caller to undo its work (empty when it never ran).
void job_drop(job_id id, std::string *result);

// In a worker: asks the engine and waits for the answer.
std::string job_ask(job_question question, const std::string &text);

// In a worker: n more bytes of a body arrived (the run's progress counts them).
void jobs_note_bytes(long n);

// Records of fields, for tasks and results: numbers and texts one after another.
class job_writer {
 public:
  job_writer &num(long v);
  job_writer &text(const std::string &s);
  job_writer &maybe(const opt_string &s);
  const std::string &bytes() const { return out_; }

 private:
  std::string out_;
};

class job_reader {
 public:
  explicit job_reader(const std::string &in) : in_(in) {}
  long num();
  std::string text();
  opt_string maybe();
  // Every field read so far was there.
  bool ok() const { return ok_; }

 private:
  const std::string &in_;
  size_t at_ = 0;
  bool ok_ = true;
};
