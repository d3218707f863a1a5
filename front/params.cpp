// The URL entry view.
#include "front/params.h"

#include "front/window.h"
#include "src/share.h"

ParamView::ParamView(BRect frame, const char *name)
    : BView(frame, name, FOLLOW_ALL_SIDES, VIEW_WILL_DRAW) {
  SetViewColor({216, 216, 216, 255});
  const float w = Bounds().Width(), h = Bounds().Height();

  // Added in the order of the screen, left to right, which is the order of Tab. A wider
  // strip widens the URL field; Go stays at the right end.
  AddChild(new BButton(BRect(0, 4, 16, h - 4), "", " ?", new BMessage(ABOUT), FOLLOW_LEFT_TOP,
                       VIEW_WILL_DRAW | VIEW_NAVIGABLE));

  url_control = new BTextControl(BRect(16, h - 24, w - 32, h), nullptr, "URL:", "", nullptr,
                                 FOLLOW_LEFT_RIGHT | FOLLOW_TOP, VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  url_control->SetDivider(22);
  AddChild(url_control);

  go_button = new BButton(BRect(w - 28, 6, w - 2, h - 4), "", "Go", new BMessage(URL_GO),
                          FOLLOW_RIGHT | FOLLOW_TOP, VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  // Return in the URL field means Go.
  go_button->MakeDefault(true);
  AddChild(go_button);

  init_params();
}

// Focus belongs to a window, which the view does not have yet in its constructor.
void ParamView::AttachedToWindow() { url_control->MakeFocus(true); }
