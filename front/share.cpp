// The window's shared record and the download state's place in shared memory.
#include "front/share.h"

#include <new>

TShare ptg;

TShare::TShare()
    : paused(false),
      error_color{200, 0, 0, 0},
      bar_color{0, 127, 255, 0},
      paused_color{0, 200, 200, 0},
      done_color{0, 200, 0, 0} {}

bool share_download_state() {
  void *area = engine_shared_area(sizeof(shared_download_state));
  if (!area) return false;
  // Built once, before any engine run exists; every run maps the same bytes.
  download_state = new (area) shared_download_state();
  return true;
}

bool use_shared_download_state() {
  void *area = engine_shared_area(sizeof(shared_download_state));
  if (!area) return false;
  download_state = static_cast<shared_download_state *>(area);
  return true;
}
