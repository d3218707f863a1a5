// The progress strip of a running download: bar, counts, speed and times, and the button
// that pauses, resumes and finally leads back to the URL entry.
#pragma once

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

  BStatusBar *status_bar;
  BStringView *speed_view;
  BStringView *time_view;
  BPictureButton *pause_button = nullptr;
  float speed = 0;
  float percent = 0;
  long last_time = 0;
  long last_value = 0;
  bool first_display = true;
  char text[255] = {};
  thread_info thread_state;

 private:
  void show_counts(long current, long length);
  void take_url_name();
  void complete(long current, long length);
  void engine_gone();
};

// The picture of an image resource as the buttons draw it, recorded through a temporary view
// of `parent`; a missing image gives a blank picture of the button's size.
BPicture *button_picture(BView *parent, int32 id);
