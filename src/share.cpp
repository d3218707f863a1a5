// The download state shared with the desktop window, and its reset.
#include "share.h"

#include <unistd.h>

#include <climits>

namespace {
// Holds the download record in this process until download_state is pointed at another one, and
// writes every publication through that pointer. The publishers store their fields first and raise
// a counter last, with release order, so a reader that loads the new count with acquire order also
// sees the fields stored before it.
shared_download_state local_state;
}

shared_download_state *download_state = &local_state;

void init_params() {
  shared_download_state &s = *download_state;
  constexpr auto r = std::memory_order_relaxed;
  s.file_length.store(0, r);
  s.current_value.store(0, r);
  s.the_time.store(0, r);
  s.download_over.store(0, r);
  s.the_url.set("(...)");
  s.the_info.set("(...)");
  s.save_name.set("(...)");
  s.save_path.set("(...)");
  s.only_file_name.set("(...)");
  s.params_entered.store(0, r);
  s.is_command_line.store(1, r);
  s.error_happened.store(0, r);
  s.can_restart.store(0, r);
  s.server_supports_resume.store(1, r);
  s.local_file.set("");
  s.transfer_start.store(0, r);
  s.run_url.set("");
  s.retrieval_serial.store(0, r);
  s.transfer_serial.store(0, r);
  s.transfer_retrieval.store(0, r);
  s.transfer_url.set("");
  s.files_done.store(0, r);
  s.bytes_done.store(0, r);
}

void publish_retrieval(const char *url) {
  shared_download_state &s = *download_state;
  s.the_url.set(url);
  // Only the first call after init_params finds the serial at 0, so run_url keeps the first URL
  // while the_url follows every call. The test has to come before the increment.
  if (s.retrieval_serial.load(std::memory_order_relaxed) == 0) s.run_url.set(url);
  s.retrieval_serial.fetch_add(1, std::memory_order_release);
}

void publish_transfer(const std::string &url, const std::string &local_name, long restart_at) {
  shared_download_state &s = *download_state;
  constexpr auto r = std::memory_order_relaxed;
  s.transfer_url.set(url);
  std::string path = local_name;
  // A relative name is joined to the current directory: a/b.html in /tmp becomes /tmp/a/b.html. If
  // getcwd fails, the path is left empty.
  if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string();
  }
  // A cut path would name another file, which the window might erase.
  s.local_file.set(path.size() < decltype(s.local_file)::size() ? path : std::string());
  s.transfer_start.store(restart_at, r);
  s.current_value.store(0, r);
  s.file_length.store(0, r);
  // Ties the transfer to the retrieval counted last, so publish_retrieval has to come first.
  s.transfer_retrieval.store(s.retrieval_serial.load(r), r);
  s.transfer_serial.fetch_add(1, std::memory_order_release);
}

void publish_files_done(long files, long bytes) {
  // A count of zero or less publishes nothing, its bytes included.
  if (files <= 0) return;
  shared_download_state &s = *download_state;
  s.bytes_done.fetch_add(bytes, std::memory_order_relaxed);
  s.files_done.fetch_add(files, std::memory_order_release);
}

void publish_file_done(long bytes) { publish_files_done(1, bytes); }
