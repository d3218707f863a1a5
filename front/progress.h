// The progress strip of a running download: bar, counts, speed and times, and the button
// that pauses, resumes and finally leads back to the URL entry.
#pragma once

#include <string>

#include "front/kit/engine.h"
#include "front/kit/interface.h"

class TView : public BView {
 public:
  TView(BRect frame, const char *name);
  void AttachedToWindow() override;
  void Pulse() override;

  void InitDisplay();
  void SetDisplay();
  void DoDisplay();
  void TimeDisplay();
  void FinalDisplay();
  void StopDownload();
  void SetBackButton();
  // The pause button stopped or continued the engine: paused time is no transfer time.
  void Paused(bool paused);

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
  void show_counts(long current, long length);
  void take_url_name();
  void complete(long current, long length);
  void engine_gone();
  void note_engine_info();
  std::string abort_reason() const;
  double transfer_seconds();

  // The engine's clock runs on while it is stopped: the pauses of the current transfer,
  // in seconds, are taken off it.
  bigtime_t paused_at_ = 0;
  double paused_seconds_ = 0;
  long engine_time_ = 0;
  double transfer_time_ = 0;
  // The last status line the engine wrote, and the last percentage this view wrote over it.
  std::string engine_info_, own_info_;
};

// The picture of an image resource as the buttons draw it, recorded through a temporary view
// of `parent`; a missing image gives a blank picture of the button's size.
BPicture *button_picture(BView *parent, int32 id);
