// The progress strip of an engine run: bar, counts, speed and times of the file being
// transferred, the files done so far, and the button that pauses, resumes and finally leads
// back to the URL entry.
#pragma once

#include <string>

#include "front/kit/engine.h"
#include "front/kit/interface.h"

class TView : public BView {
 public:
  TView(BRect frame, const char *name);
  void AttachedToWindow() override;
  void Pulse() override;
  // The strip was made wider or narrower: the label is shortened anew.
  void FrameResized(float width, float height) override;

  void InitDisplay();
  void SetDisplay();
  void DoDisplay();
  void TimeDisplay();
  void FinalDisplay();
  void StopDownload();
  void SetBackButton();
  // The pause button stopped or continued the engine: paused time is no transfer time.
  void Paused(bool paused);
  // The status the title shows: the strip's own words, never a line of the engine's log.
  const std::string &title_status() const { return own_info_; }
  // Sets that status (and the shared status text).
  void set_status(const std::string &status);

  BStatusBar *status_bar;
  BStringView *speed_view;
  BStringView *time_view;
  BPictureButton *pause_button = nullptr;
  float speed = 0;
  float percent = 0;
  // Seconds of transfer time and the byte count at the last speed measurement; last_value
  // is negative until the first, which measures from where the transfer began.
  double last_time = 0;
  long last_value = -1;
  bool first_display = true;
  char text[255] = {};
  thread_info thread_state;

 private:
  // One look at the engine's side of the shared state, as of one transfer.
  struct snapshot {
    long current = 0, length = 0;
    long serial = 0;     // transfers begun in the run; 0 before the first
    long retrieval = 0;  // retrievals begun in the run
    bool transferring = false;  // the last transfer belongs to the retrieval going on
    std::string transfer_url, url;
    long files = 0, bytes = 0;
  };
  snapshot look() const;
  // Whether the run is one of many files (a walk, several URLs, an FTP tree), which shows
  // the files done: from the first sign of it on.
  void note_many(const snapshot &now);
  void show_transfer(const snapshot &now);
  void new_transfer(const snapshot &now);
  void show_waiting(const snapshot &now);
  void show_counts(long current, long length, long files);
  std::string files_shown(const snapshot &now) const;
  void set_label(const std::string &label);
  void set_trailing(const std::string &trailing);
  void draw_texts();
  void run_ended(const snapshot &now);
  void complete(const snapshot &now);
  void aborted(const snapshot &now);
  void note_engine_info();
  std::string abort_reason() const;
  double transfer_seconds();
  // Seconds since the run began, pauses left out.
  double run_seconds() const;
  // Seconds since data last came (or since the retrieval or transfer began), pauses left out.
  double quiet_seconds() const;

  // The engine's clock runs on while it is stopped: the pauses of the current transfer,
  // in seconds, are taken off it.
  bigtime_t paused_at_ = 0;
  double paused_seconds_ = 0;
  long engine_time_ = 0;
  double transfer_time_ = 0;
  // The window's own clock of the run, for its waits and the time of a whole walk.
  bigtime_t run_started_;
  bigtime_t run_paused_at_ = 0;
  bigtime_t run_paused_ = 0;
  // The retrieval and the transfer shown, the count last seen, and when data last came.
  long shown_retrieval_ = 0;
  long shown_serial_ = 0;
  long shown_current_ = -1;
  double data_at_ = 0;
  bool waiting_shown_ = false;
  // A run of many files, shown with the files done, and at its end as a whole.
  bool many_ = false;
  // The label in full (the bar shows it shortened to its width), and the counts.
  std::string label_, trailing_ = "(0% - 0 bytes)";
  // The last status line the engine wrote, and the status this view shows in the title.
  std::string engine_info_, own_info_ = "Connecting...";
};

// The picture of an image resource as the buttons draw it, recorded through a temporary view
// of `parent`; a missing image gives a blank picture of the button's size.
BPicture *button_picture(BView *parent, int32 id);
