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
std::map<pid_t, bool> runs;
int last_status = -1;

void forget(pid_t pid, int wait_status) {
  runs.erase(pid);
  last_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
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

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return STATUS_ERROR;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    fcntl(fd, F_SETFD, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv("/proc/self/exe", child_argv.data());
    _exit(127);
  }
  runs[pid] = false;
  return pid;
}

status_t resume_thread(thread_id id) {
  auto it = runs.find(id);
  if (it == runs.end()) return STATUS_NOT_FOUND;
  if (kill(id, SIGCONT) != 0) return STATUS_ERROR;
  it->second = false;
  return STATUS_OK;
}

status_t suspend_thread(thread_id id) {
  auto it = runs.find(id);
  if (it == runs.end()) return STATUS_NOT_FOUND;
  if (kill(id, SIGSTOP) != 0) return STATUS_ERROR;
  it->second = true;
  return STATUS_OK;
}

status_t kill_thread(thread_id id) {
  if (!runs.count(id)) return STATUS_NOT_FOUND;
  kill(id, SIGKILL);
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
