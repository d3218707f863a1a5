// The retrievals of a run handed to worker processes (-j): what one retrieval of a URL
// takes and gives, the local names of the retrievals under way, so that two never write
// one file at once, and a list of URLs run ahead of its turn.
#pragma once

#include <string>
#include <vector>

#include "jobs.h"
#include "vorn.h"

// One retrieval of a URL, as the dispatcher makes it.
struct url_job {
  std::string url;
  opt_string referer;
  int recursive = -1;  // as retrieve_url takes it
  bool walk = false;   // the walk decides on its redirections (ASK_REDIRECT)
  bool robots = false; // the robots file of url's host, as retrieve_robots fetches it
};

struct url_job_result {
  retr_code status = RETRFAILED;
  opt_string file, newloc;
  int dt = 0;
};

// Registers what the workers do. Called once before the workers start.
void parallel_setup();
// Starts the workers for a run of -j with more than one retrieval to make.
void parallel_begin();
// Stops them, dropping what was started ahead and not used.
void parallel_end();

// The local name a retrieval of url starts from ("" when the URL does not parse).
std::string job_name_of(const std::string &url);
// A retrieval under way, or done and not yet taken, starts from a local name that meets
// name: the same, or a directory on the way to the other.
bool name_taken(const std::string &name);
// Clears the way for a retrieval in its turn that starts from name: retrievals started
// ahead from names that meet it are dropped (they start again in their own turn), others
// are waited for.
void wait_for_name(const std::string &name);

// Starts a retrieval of job in a worker. ahead: started before its turn, so the run may
// still drop it.
job_id start_url_job(const url_job &job, bool ahead);
// Its result in its turn: its log printed, its bytes and files counted in the run, the
// credentials origin it set kept for a walk that follows.
url_job_result take_url_job(job_id id);
// A retrieval started and neither taken nor dropped (one started ahead gives way to one in
// its turn whose local name meets its own, and is dropped then).
bool url_job_alive(job_id id);
// The result of a retrieval that has ended, before its turn (nothing is counted, no log
// printed); false while it runs.
bool peek_url_job(job_id id, url_job_result *res);
// A retrieval started ahead that the run will not use: waits for it, then removes the file
// it wrote where none stood before, and the directories made for it that stay empty.
void drop_url_job(job_id id);

// The list retrieval of -j (run.walk.retrieve_list): each URL in order, the next ones ahead.
[[nodiscard]] retr_code retrieve_list(const std::vector<std::string> &urls, bool quota, int *count);
