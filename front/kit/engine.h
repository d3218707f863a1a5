// The engine context: one engine run at a time, in a child process of its own.
//
// The engine cannot be stopped from outside while it holds a C library lock, and some of its
// failures end the whole process; a child process can be stopped, continued and killed at any
// point, and its end does not take the window with it. The child is a fresh start of this
// program in its engine mode (see kit_start), so it holds no toolkit state and no threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support.h"

using thread_id = int32;

// The state of a run as get_thread_info sees it.
struct thread_info {
  thread_id thread = 0;
  bool stopped = false;
};

// A memory area of at least size bytes, zeroed, shared with every engine run started later
// (each run sees it at the same contents). In an engine run: the area its parent shared.
// Null when the system refuses.
void *engine_shared_area(size_t size);

// Starts an engine run of the argument vector (argv[0] first). The id, or a negative status.
thread_id spawn_engine(const char *name, int32 priority, int argc, char *const *argv);
// Continues a started or stopped run. A run is the process group it leads: these signal
// every process of it.
status_t resume_thread(thread_id id);
// Stops the run where it is.
status_t suspend_thread(thread_id id);
// Ends the run at once and waits for it (the group's leader) to be gone.
status_t kill_thread(thread_id id);
// STATUS_OK while the run exists; non-zero once it has ended. An ended run is forgotten, so
// its id is never used again for anything.
status_t get_thread_info(thread_id id, thread_info *info);
// How the last ended run finished: its exit status, or -1 when a signal ended it.
int last_engine_exit_status();
// The last few lines (up to eight) the latest run wrote to its standard error stream (where
// the engine logs), oldest first, without their line breaks and without blank lines; empty
// while it has written none. What a run writes there is also passed on to the program's own
// standard error stream.
std::vector<std::string> last_engine_messages();
