// The URL entry: the text field for the URL, the Go button and the about button.
#pragma once

#include "front/kit/interface.h"

class ParamView : public BView {
 public:
  ParamView(BRect frame, const char *name);
  BTextControl *url_control;
  BButton *go_button;
};
