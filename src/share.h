// The download state shared between the engine and the desktop window.
//
// The engine writes progress and its latest status line here; the window polls it twice
// a second. In the desktop program the record lives in a shared memory file that the
// window and the engine process both map, so every field is a lock-free atomic (relaxed
// order suffices: each value stands alone) and the record holds no pointers.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// A fixed text buffer written and read byte by byte. The last byte always stays zero, so
// a reader never runs past the buffer; a reader may see a mixture of an old and a new
// text while it is being rewritten, which the next poll corrects.
template <size_t N>
struct shared_text {
  std::atomic<char> c[N];

  // Stores at most N-1 characters of s (up to its terminator or len) and a terminator.
  void set(const char *s, size_t len = static_cast<size_t>(-1)) {
    size_t i = 0;
    for (; i < N - 1 && i < len && s[i]; ++i) c[i].store(s[i], std::memory_order_relaxed);
    c[i].store('\0', std::memory_order_relaxed);
  }
  void set(const std::string &s) { set(s.c_str(), s.size()); }
  std::string get() const {
    std::string out;
    for (size_t i = 0; i < N - 1; ++i) {
      char ch = c[i].load(std::memory_order_relaxed);
      if (!ch) break;
      out.push_back(ch);
    }
    return out;
  }
  static constexpr size_t size() { return N; }
};

struct shared_download_state {
  // Written by the engine.
  std::atomic<long> current_value;  // bytes of the file present so far, restart offset included
  std::atomic<long> file_length;    // total size in bytes, 0 while unknown
  std::atomic<long> the_time;       // whole seconds since the transfer started
  shared_text<2048> the_info;       // status text shown in the window title
  shared_text<2048> the_url;        // the URL being retrieved
  // Cleared by the engine when the server answered a continued request without a range or
  // announced "Accept-Ranges: none".
  std::atomic<int> server_supports_resume;
  // The file the current transfer writes, as an absolute path (empty for the standard output
  // or a path too long to hold whole), and the bytes it already held when the transfer began.
  shared_text<4096> local_file;
  std::atomic<long> transfer_start;
  // The run so far, for a window that shows a walk over many files: every retrieve_url
  // counts a retrieval; every transfer that begins counts one too and names what it moves
  // (its URL, credentials hidden) and the retrieval it belongs to; every file retrieved
  // adds to files_done and its bytes to bytes_done. The serials only grow while a run
  // lasts, and transfer_serial is written last, so that a reader who sees it unchanged
  // around its reads saw one transfer's fields.
  shared_text<2048> run_url;  // the URL of the run's first retrieval
  std::atomic<long> retrieval_serial;
  std::atomic<long> transfer_serial;
  std::atomic<long> transfer_retrieval;
  shared_text<2048> transfer_url;
  std::atomic<long> files_done;
  std::atomic<long> bytes_done;

  // Written by the window; the engine only reads download_over.
  std::atomic<int> download_over;   // display stopped or paused: leave current_value and the_time alone
  std::atomic<int> params_entered;
  std::atomic<int> is_command_line;
  std::atomic<int> error_happened;
  std::atomic<int> can_restart;
  shared_text<256> only_file_name;
  shared_text<2048> save_path;
  shared_text<2048> save_name;
};

static_assert(std::atomic<long>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<char>::is_always_lock_free,
              "the shared state must be lock-free to live in shared memory");

// The record in use: a process-local instance by default; the desktop program points it at
// its shared memory mapping before anything else runs.
extern shared_download_state *download_state;

// Resets every field to its start value ("(...)" for the texts, is_command_line and
// server_supports_resume 1, local_file and transfer_url empty, everything else 0).
void init_params();

// retrieve_url begins with url: publishes it in the_url and counts the retrieval.
void publish_retrieval(const char *url);
// A transfer of url (credentials hidden) into local_name ("" for the standard output)
// begins with restart_at bytes already there: publishes all three, starts the count of
// bytes present and the length afresh, so that a retry is not counted on top of the try
// before it, and counts the transfer.
void publish_transfer(const std::string &url, const std::string &local_name, long restart_at);
// A file of bytes bytes was retrieved.
void publish_file_done(long bytes);
// files files of bytes bytes in all were retrieved (by a worker, told in its turn).
void publish_files_done(long files, long bytes);
