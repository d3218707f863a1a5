// The engine context of the real program: each engine run is a child process that starts
// this program afresh in its engine mode, sharing one memory file with the window.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "engine.h"

namespace {
// The hidden first argument of an engine run; the memory file's descriptor follows it.
constexpr const char *engine_mode_argument = "--pellam-engine-run";

int area_fd = -1;
void *area = nullptr;
size_t area_size = 0;
// Runs started and not yet reaped, and whether each is stopped. Only these are ever
// signalled, so a pid the system handed to someone else after our child ended is safe.
// Each run leads a process group of its own (its id is the run's pid), and the signals go
// to the whole group: an engine that retrieves several files at once does so in processes
// of its own, and pausing the window's run must pause them all.
std::map<pid_t, bool> runs;

// Signals the run's whole group; the run itself at least, should the group be gone.
int signal_run(pid_t pid, int sig) {
  if (kill(-pid, sig) == 0) return 0;
  return kill(pid, sig);
}
int last_status = -1;

// The latest run's standard error stream: a pipe whose bytes are passed on to ours, with
// the last lines kept so that the window can say why a run gave up.
struct log_tap {
  int fd = -1;
  std::string partial;
  std::deque<std::string> last;
};
log_tap tap;
// A log line longer than this is kept only in its first part; no engine message is near it.
constexpr size_t max_kept_line = 4096;
// A failure is told in its last line or two; a few more cover a hint or a retry after it.
constexpr size_t kept_lines = 8;
// Room for the log of a fast transfer between two turns of the event loop.
constexpr int tap_pipe_size = 1 << 20;

void end_line() {
  if (tap.partial.find_first_not_of(" \t") != std::string::npos) {
    tap.last.push_back(std::move(tap.partial));
    if (tap.last.size() > kept_lines) tap.last.pop_front();
  }
  tap.partial.clear();
}

void pass_on(const char *p, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, p, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= w;
  }
}

void close_tap() {
  if (tap.fd < 0) return;
  backend::unwatch_input(tap.fd);
  close(tap.fd);
  tap.fd = -1;
  end_line();
}

// Takes in whatever the pipe holds now, without waiting.
void read_tap(int = -1) {
  char buf[65536];
  while (tap.fd >= 0) {
    ssize_t n = read(tap.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close_tap();
      return;
    }
    pass_on(buf, n);
    for (ssize_t i = 0; i < n; ++i) {
      // A carriage return ends a line too: a progress line redrawn in place.
      if (buf[i] == '\n' || buf[i] == '\r')
        end_line();
      else if (tap.partial.size() < max_kept_line)
        tap.partial.push_back(buf[i]);
    }
  }
}

void forget(pid_t pid, int wait_status) {
  runs.erase(pid);
  last_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // Everything the run wrote is in the pipe now. Whatever it started in the background may
  // still hold the pipe open; what that writes later is not this run's.
  read_tap();
  close_tap();
}
}  // namespace

void *engine_shared_area(size_t size) {
  if (area) return size <= area_size ? area : nullptr;
  int fd = memfd_create("pellam-download-state", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  area_fd = fd;
  area = p;
  area_size = size;
  return area;
}

void backend::engine_mode(int argc, char **argv, engine_function engine) {
  if (argc < 3 || std::strcmp(argv[1], engine_mode_argument) != 0) return;
  char *end = nullptr;
  errno = 0;
  long fd = std::strtol(argv[2], &end, 10);
  struct stat st;
  if (errno || *end || fd < 0 || fd > 1 << 20 || fstat(static_cast<int>(fd), &st) != 0 ||
      st.st_size <= 0) {
    std::fprintf(stderr, "%s: not started by the download window\n", argv[0]);
    std::exit(1);
  }
  void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                 static_cast<int>(fd), 0);
  if (p == MAP_FAILED) {
    std::perror(argv[0]);
    std::exit(1);
  }
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  area_fd = static_cast<int>(fd);
  area = p;
  area_size = static_cast<size_t>(st.st_size);
  std::exit(engine(argc - 3, argv + 3));
}

thread_id spawn_engine(const char *, int32, int argc, char *const *argv) {
  if (area_fd < 0 || argc < 1) return STATUS_BAD_VALUE;
  // Everything the child needs is built before the fork: between fork and exec it may only
  // make calls that are safe in a copy of a threaded process.
  const auto &self = program_arguments();
  std::vector<std::string> args = {self.empty() ? std::string("pellam") : self[0],
                                   engine_mode_argument, std::to_string(area_fd)};
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  std::vector<char *> child_argv;
  for (auto &a : args) child_argv.push_back(a.data());
  child_argv.push_back(nullptr);
  int fd = area_fd;
  pid_t parent = getpid();
  read_tap();
  close_tap();
  tap = log_tap();
  int log_pipe[2];
  if (pipe2(log_pipe, O_CLOEXEC) != 0) return STATUS_ERROR;
  fcntl(log_pipe[0], F_SETPIPE_SZ, tap_pipe_size);

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(log_pipe[0]);
    close(log_pipe[1]);
    return STATUS_ERROR;
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    fcntl(fd, F_SETFD, 0);
    if (dup2(log_pipe[1], STDERR_FILENO) < 0) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv("/proc/self/exe", child_argv.data());
    _exit(127);
  }
  // Also here, so that the group exists before the first signal, whichever side runs first.
  setpgid(pid, pid);
  close(log_pipe[1]);
  tap.fd = log_pipe[0];
  fcntl(tap.fd, F_SETFL, fcntl(tap.fd, F_GETFL) | O_NONBLOCK);
  backend::watch_input(tap.fd, read_tap);
  runs[pid] = false;
  return pid;
}

status_t resume_thread(thread_id id) {
  auto it = runs.find(id);
  if (it == runs.end()) return STATUS_NOT_FOUND;
  if (signal_run(id, SIGCONT) != 0) return STATUS_ERROR;
  it->second = false;
  return STATUS_OK;
}

status_t suspend_thread(thread_id id) {
  auto it = runs.find(id);
  if (it == runs.end()) return STATUS_NOT_FOUND;
  if (signal_run(id, SIGSTOP) != 0) return STATUS_ERROR;
  it->second = true;
  return STATUS_OK;
}

status_t kill_thread(thread_id id) {
  if (!runs.count(id)) return STATUS_NOT_FOUND;
  signal_run(id, SIGKILL);
  int st = 0;
  while (waitpid(id, &st, 0) < 0 && errno == EINTR) {
  }
  forget(id, st);
  return STATUS_OK;
}

status_t get_thread_info(thread_id id, thread_info *info) {
  auto it = runs.find(id);
  if (it == runs.end()) return STATUS_NOT_FOUND;
  int st = 0;
  pid_t r = waitpid(id, &st, WNOHANG);
  if (r == id) {
    forget(id, st);
    return STATUS_NOT_FOUND;
  }
  if (r < 0 && errno == ECHILD) {
    runs.erase(it);
    return STATUS_NOT_FOUND;
  }
  if (info) {
    info->thread = id;
    info->stopped = it->second;
  }
  return STATUS_OK;
}

int last_engine_exit_status() { return last_status; }

std::vector<std::string> last_engine_messages() {
  read_tap();
  return std::vector<std::string>(tap.last.begin(), tap.last.end());
}
