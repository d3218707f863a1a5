// The window's own shared record (pause state, engine run and its file, bar colours) and
// the placing of the download state in memory that the engine runs share.
#pragma once

#include "front/files.h"
#include "front/kit/engine.h"
#include "front/kit/support.h"
#include "src/share.h"

class TShare {
 public:
  TShare();
  bool paused;
  thread_id engine_thread;
  rgb_color error_color;
  rgb_color bar_color;
  rgb_color paused_color;
  rgb_color done_color;
  // The file the current download from the URL entry made for itself, if it made one.
  created_file created;
};

extern TShare ptg;

// In the window's process: builds the download state once in the memory shared with every
// engine run and points download_state at it. False (and the state stays private) when
// the system has no such memory for us.
bool share_download_state();
// In an engine run's process: points download_state at the record its window built.
bool use_shared_download_state();
