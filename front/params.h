// The URL entry: the text field for the URL, the Go button and the about button.
#pragma once

#include "front/kit/interface.h"

class ParamView : public BView {
 public:
  ParamView(BRect frame, const char *name);
  // The URL field takes the keyboard whenever the entry shows.
  void AttachedToWindow() override;
  BTextControl *url_control;
  BButton *go_button;
};
