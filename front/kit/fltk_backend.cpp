// The toolkit backend: the layer drawn with FLTK 1.3 on X11.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <set>
#include <string>

#include "backend.h"
#include "translation.h"

namespace {
// Gives each attached view and each window an FLTK object of its own, a peer, and carries changes
// and input between the two sides. A view's change reaches the screen through view_changed and the
// peer's refresh, which asks for a redraw; a press or an edit comes back through an FLTK callback
// into the view. Messages, pulses and watched descriptors all run from FLTK's event loop, in run
// or in the nested loop of alert_go. On detaching, the links between peer and owner are cut first
// and the widget is deleted later, so code in a peer must expect a null owner.
constexpr Fl_Font text_font = FL_HELVETICA;
constexpr int bar_font_size = 11;
constexpr int line_font_size = 10;
constexpr int control_font_size = 12;

// The alpha byte is dropped, since FLTK colours are opaque; transparency is handled only in
// draw_picture.
Fl_Color fl_colour(rgb_color c) { return fl_rgb_color(c.red, c.green, c.blue); }

// With PELLAM_TRACE set in the environment, every text the strip shows (its bar, its lines,
// the window's title, the URL field as the person types) and every move of the keyboard
// focus is also written to the standard error stream as it changes, so that a test can read
// what the window says.
bool tracing() {
  // The environment is read on the first call only, so setting the variable later in the run
  // changes nothing.
  static const bool on = std::getenv("PELLAM_TRACE") != nullptr;
  return on;
}

void trace(const char *what, const std::string &text, std::string &last) {
  // The caller keeps last, one string per widget, so repeated refreshes with the same text write
  // one line. It starts out empty, so a first text that is empty is not written.
  if (!tracing() || text == last) return;
  last = text;
  std::fprintf(stderr, "pellam: %s: %s\n", what, text.c_str());
  std::fflush(stderr);
}

// Windows between window_created and window_destroyed. pulse_cb looks its pointer up here before
// it reads anything through it, and run uses the set to hide what is still open.
std::set<BWindow *> live_windows;

// Window coordinates of a view: FLTK places every widget relative to its window.
void window_position(const BView *v, int &x, int &y) {
  x = y = 0;
  // The walk starts with the view's own frame and adds that of each ancestor: left 10 inside a
  // parent at left 5 gives x = 15. Fractions are cut off at each level, not once at the end.
  for (const BView *p = v; p; p = p->Parent()) {
    x += static_cast<int>(p->Frame().left);
    y += static_cast<int>(p->Frame().top);
  }
}

// At least one pixel, so that an empty frame still gives a widget with an area.
int pixel_width(const BView *v) { return std::max(1, static_cast<int>(v->Frame().Width())); }
int pixel_height(const BView *v) { return std::max(1, static_cast<int>(v->Frame().Height())); }

// Controls, bars and text lines are passed over, the starting view included, so the colour comes
// from the nearest plain view around them. The fallback is the same grey a new BView starts with.
rgb_color background_of(const BView *v) {
  for (const BView *p = v; p; p = p->Parent())
    if (!dynamic_cast<const BControl *>(p) && !dynamic_cast<const BStatusBar *>(p) &&
        !dynamic_cast<const BStringView *>(p))
      return p->ViewColor();
  return {216, 216, 216, 255};
}

// Draws a recorded picture with its top left at (x, y), blending each pixel over `under`.
void draw_picture(const BPicture &pic, int x, int y, rgb_color under) {
  for (auto &item : pic.items()) {
    // The picture has four bytes a pixel and the buffer three, because the blending below uses up
    // the alpha.
    std::vector<uint8_t> rgb(static_cast<size_t>(item.width) * item.height * 3);
    for (size_t i = 0, n = static_cast<size_t>(item.width) * item.height; i < n; ++i) {
      const uint8_t *p = &item.rgba[i * 4];
      unsigned a = p[3];
      // A weighted mean in whole numbers: a red of 100 with alpha 128 over 216 gives (12800 +
      // 27432) / 255 = 157. Alpha 0 leaves exactly the colour underneath and alpha 255 exactly the
      // picture's own.
      rgb[i * 3 + 0] = static_cast<uint8_t>((p[0] * a + under.red * (255 - a)) / 255);
      rgb[i * 3 + 1] = static_cast<uint8_t>((p[1] * a + under.green * (255 - a)) / 255);
      rgb[i * 3 + 2] = static_cast<uint8_t>((p[2] * a + under.blue * (255 - a)) / 255);
    }
    fl_draw_image(rgb.data(), x + static_cast<int>(item.where.x), y + static_cast<int>(item.where.y),
                  item.width, item.height, 3);
  }
}

// ---- widgets ----------------------------------------------------------------------------

// Every toolkit object of a view knows its view until the view lets go of it.
struct peer_base {
  // Set to null by view_detached while the widget may live on until FLTK gets round to deleting
  // it. Drawing and callbacks therefore test it before use.
  BView *owner;
  explicit peer_base(BView *v) : owner(v) {}
  virtual ~peer_base() = default;
  virtual Fl_Widget *widget() = 0;
  virtual void refresh() { widget()->redraw(); }
};

struct view_peer : Fl_Group, peer_base {
  view_peer(BView *v, int x, int y, int w, int h) : Fl_Group(x, y, w, h), peer_base(v) {
    end();
    // The layer places every child by its resizing mode; the toolkit only carries them along
    // when the group moves.
    resizable(nullptr);
    box(FL_FLAT_BOX);
    refresh();
  }
  Fl_Widget *widget() override { return this; }
  void refresh() override {
    if (owner) color(fl_colour(owner->ViewColor()));
    redraw();
  }
};

struct status_peer : Fl_Widget, peer_base {
  status_peer(BView *v, int x, int y, int w, int h) : Fl_Widget(x, y, w, h), peer_base(v) {}
  Fl_Widget *widget() override { return this; }
  void refresh() override {
    // A null owner stays null through the cast, so a detached bar skips the trace and only asks
    // for a redraw.
    if (auto *bar = static_cast<BStatusBar *>(owner))
      trace("bar", bar->Text() + " | " + bar->TrailingText(), traced_);
    redraw();
  }
  std::string traced_;
  void draw() override {
    auto *bar = static_cast<BStatusBar *>(owner);
    if (!bar) return;
    fl_push_clip(x(), y(), w(), h());
    fl_color(fl_colour(background_of(bar)));
    fl_rectf(x(), y(), w(), h());
    int bar_h = std::clamp(static_cast<int>(bar->BarHeight()), 2, h());
    // The bar takes the bottom of the widget and the text the space above it. With a height of 30
    // and a bar of 16 the bar starts 14 pixels down and the baseline lies at 11.
    int bar_y = y() + h() - bar_h;
    fl_font(text_font, bar_font_size);
    int baseline = bar_y - 3;
    // Measured after fl_font, because the width depends on the current font. It places both texts:
    // in a widget 400 wide, a trailing text of 100 starts at 299 and the left text is cut off at
    // 292.
    int trailing_w = static_cast<int>(fl_width(bar->TrailingText().c_str()));
    fl_color(FL_BLACK);
    fl_draw(bar->TrailingText().c_str(), x() + w() - trailing_w - 1, baseline);
    // The URL may be long: it gives way to the counts.
    fl_push_clip(x(), y(), std::max(0, w() - trailing_w - 8), bar_y - y());
    fl_draw(bar->Text().c_str(), x() + 1, baseline);
    fl_pop_clip();
    fl_draw_box(FL_DOWN_BOX, x(), bar_y, w(), bar_h, FL_WHITE);
    int inner_w = w() - 2;
    // The share is held between 0 and 1, so the fill cannot leave the frame. In a widget 202 wide,
    // a value of 25 out of 100 fills 50 of the 200 inner pixels.
    int filled = static_cast<int>(inner_w * std::clamp(bar->CurrentValue() / bar->MaxValue(), 0.0f, 1.0f));
    if (filled > 0) {
      fl_color(fl_colour(bar->BarColor()));
      fl_rectf(x() + 1, bar_y + 1, filled, bar_h - 2);
    }
    fl_pop_clip();
  }
};

struct string_peer : Fl_Widget, peer_base {
  string_peer(BView *v, int x, int y, int w, int h) : Fl_Widget(x, y, w, h), peer_base(v) {}
  Fl_Widget *widget() override { return this; }
  void refresh() override {
    if (auto *sv = static_cast<BStringView *>(owner)) trace("line", sv->Text(), traced_);
    redraw();
  }
  std::string traced_;
  void draw() override {
    auto *sv = static_cast<BStringView *>(owner);
    if (!sv) return;
    fl_font(text_font, line_font_size);
    // Raised by the font's descent so that the tails of letters stay inside the widget.
    int baseline = y() + h() - fl_descent();
    fl_push_clip(x(), y(), w(), h());
    fl_color(fl_colour(background_of(sv)));
    fl_rectf(x(), y(), w(), h());
    fl_color(FL_BLACK);
    int text_w = static_cast<int>(fl_width(sv->Text().c_str()));
    // A text wider than the widget is cut by the clip: at its end when left aligned, at its start
    // when right aligned, at both ends when centred.
    int tx = sv->Alignment() == ALIGN_RIGHT    ? x() + w() - 1 - text_w
             : sv->Alignment() == ALIGN_CENTER ? x() + (w() - text_w) / 2
                                               : x() + 1;
    fl_draw(sv->Text().c_str(), tx, baseline);
    fl_pop_clip();
  }
};

struct text_peer : Fl_Group, peer_base {
  Fl_Box *label_box;
  Fl_Input *input;
  text_peer(BView *v, int x, int y, int w, int h) : Fl_Group(x, y, w, h), peer_base(v) {
    auto *tc = static_cast<BTextControl *>(v);
    // The label column keeps its width unless the label would not fit in it.
    fl_font(text_font, control_font_size);
    int label_w = static_cast<int>(fl_width(tc->Label().c_str())) + 5;
    int divider = std::clamp(std::max(static_cast<int>(tc->Divider()), label_w), 0, w - 10);
    label_box = new Fl_Box(x, y, divider, h);
    label_box->label(tc->Label().c_str());
    label_box->labelfont(text_font);
    label_box->labelsize(control_font_size);
    label_box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    input = new Fl_Input(x + divider, y, w - divider, h);
    input->textfont(text_font);
    input->textsize(control_font_size);
    input->when(FL_WHEN_CHANGED);
    input->callback(changed, this);
    input->value(tc->Text());
    end();
    box(FL_NO_BOX);
    // Wider or narrower, the label column stays as it is.
    resizable(input);
  }
  static void changed(Fl_Widget *, void *self) {
    auto *p = static_cast<text_peer *>(self);
    if (!p->owner) return;
    static_cast<BTextControl *>(p->owner)->text_edited(p->input->value());
    trace("field", p->input->value(), p->traced_);
  }
  std::string traced_;
  Fl_Widget *widget() override { return this; }
  void refresh() override {
    auto *tc = static_cast<BTextControl *>(owner);
    if (tc && tc->Text() != std::string(input->value())) input->value(tc->Text());
    redraw();
  }
};

struct button_peer : Fl_Button, peer_base {
  button_peer(BView *v, int x, int y, int w, int h) : Fl_Button(x, y, w, h), peer_base(v) {
    label(static_cast<BButton *>(v)->Label().c_str());
    labelfont(text_font);
    labelsize(control_font_size);
    callback(pressed, this);
  }
  static void pressed(Fl_Widget *, void *self) {
    auto *p = static_cast<button_peer *>(self);
    if (p->owner) static_cast<BControl *>(p->owner)->Invoke();
  }
  int handle(int event) override {
    auto *b = static_cast<BButton *>(owner);
    // FLTK offers a key as a shortcut once the focused widget has declined it, which is how the
    // default button gets Return without having the focus. do_callback then takes the same path as
    // a click.
    if (event == FL_SHORTCUT && b && b->IsDefault() &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
  Fl_Widget *widget() override { return this; }
};

struct picture_peer : Fl_Button, peer_base {
  picture_peer(BView *v, int x, int y, int w, int h) : Fl_Button(x, y, w, h), peer_base(v) {
    callback(pressed, this);
    box(FL_UP_BOX);
    down_box(FL_DOWN_BOX);
  }
  static void pressed(Fl_Widget *, void *self) {
    auto *p = static_cast<picture_peer *>(self);
    if (p->owner) static_cast<BControl *>(p->owner)->Invoke();
  }
  // Space presses a focused button already; Return does too.
  int handle(int event) override {
    if (event == FL_KEYBOARD && Fl::focus() == this &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
  void draw() override {
    auto *pb = static_cast<BPictureButton *>(owner);
    draw_box(value() ? down_box() : box(), color());
    if (!pb) return;
    // Two separate states meet here: the widget's value() says whether the button is held down and
    // picks the box, while the control's Value() picks the picture.
    const BPicture &pic = pb->Value() ? pb->EnabledOn() : pb->EnabledOff();
    fl_push_clip(x() + 1, y() + 1, w() - 2, h() - 2);
    // The button's face colour is what transparent pixels must blend into, so it is looked up as
    // red, green and blue before drawing.
    Fl::get_color(color(), under_.red, under_.green, under_.blue);
    // The extent is the largest item width and height; an item's own offset is not counted and is
    // added when it is drawn. A picture 24 wide in a button 40 wide starts 8 pixels in.
    int pw = 0, ph = 0;
    for (auto &item : pic.items()) {
      pw = std::max(pw, item.width);
      ph = std::max(ph, item.height);
    }
    draw_picture(pic, x() + (w() - pw) / 2, y() + (h() - ph) / 2, under_);
    fl_pop_clip();
    if (Fl::focus() == this) draw_focus();
  }
  Fl_Widget *widget() override { return this; }
  rgb_color under_;
};

// The void pointer must hold exactly a peer_base pointer, as view_attached stores it. Each peer
// has two bases at different addresses, so storing the Fl_Widget pointer instead would make this
// cast wrong.
peer_base *peer_of(const BView *v) { return v ? static_cast<peer_base *>(v->peer) : nullptr; }

// ---- windows ----------------------------------------------------------------------------

struct window_peer : Fl_Double_Window {
  BWindow *owner;
  window_peer(BWindow *w, int x, int y, int width, int height)
      : Fl_Double_Window(x, y, width, height), owner(w) {
    end();
    callback(close_cb, this);
    if (w->Flags() & WINDOW_NOT_RESIZABLE) size_range(width, height, width, height);
  }
  // The views are laid out by the layer (their resizing modes), not by the toolkit: it only
  // hears of the new size. Without a resizable child the toolkit leaves the widgets alone.
  void resize(int x, int y, int width, int height) override {
    const bool sized = width != w() || height != h();
    Fl_Double_Window::resize(x, y, width, height);
    if (sized && owner) owner->frame_resized(static_cast<float>(width), static_cast<float>(height));
  }
  static void close_cb(Fl_Widget *, void *self) {
    // The toolkit closes a window on Escape too; here only the close box asks to quit.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    auto *p = static_cast<window_peer *>(self);
    if (p->owner) p->owner->close_requested();
  }
};

window_peer *peer_of(const BWindow *w) { return w ? static_cast<window_peer *>(w->peer) : nullptr; }

// A floating strip stays above the desktop's ordinary windows and out of its task lists.
void set_floating(window_peer *win) {
  // The X window exists only once the window has been shown, so window_shown calls this after
  // show() and window_changed has no effect here on a window not yet shown.
  if (!win->shown() || !fl_display) return;
  Window xid = fl_xid(win);
  Atom type = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False);
  Atom utility = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  // For format 32 Xlib reads an array of C longs, which is what an Atom is, even where a long has
  // 64 bits.
  XChangeProperty(fl_display, xid, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&utility), 1);
  Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
  Atom above = XInternAtom(fl_display, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&above), 1);
  XFlush(fl_display);
}

void pulse_cb(void *data) {
  auto *w = static_cast<BWindow *>(data);
  // The set is searched first, so a pointer to a window already destroyed is never followed. A
  // rate of 0 ends the chain here.
  if (!live_windows.count(w) || w->PulseRate() <= 0) return;
  // Booked before pulse() runs, because pulse() may destroy the window or change its rate. Both of
  // those remove the pending timeout, which they could not do if it were added afterwards. The
  // rate is in microseconds: 500000 becomes 0.5 seconds.
  Fl::repeat_timeout(static_cast<double>(w->PulseRate()) / 1e6, pulse_cb, data);
  w->pulse();
}

// The program's icon on every window it opens, from its icon resources.
void set_program_icon() {
  // Fl_RGB_Image points at the pixels it is given without copying them, so the bitmaps have to
  // live as long as the images.
  static std::vector<std::unique_ptr<BBitmap>> bitmaps;
  static std::vector<std::unique_ptr<Fl_RGB_Image>> images;
  for (int32 side : {16, 32, 48, 64}) {
    std::unique_ptr<BBitmap> b(BTranslationUtils::GetBitmap(ICON_TYPE, side));
    if (!b) continue;
    images.push_back(
        std::make_unique<Fl_RGB_Image>(b->Bits(), b->pixel_width(), b->pixel_height(), 4));
    // Moving the owning pointer leaves the bitmap at its address, so the image made just before
    // stays valid.
    bitmaps.push_back(std::move(b));
  }
  if (images.empty()) return;
  std::vector<const Fl_RGB_Image *> list;
  for (auto &i : images) list.push_back(i.get());
  Fl_Window::default_icons(list.data(), static_cast<int>(list.size()));
}

// True while a dispatch turn is booked, so that a burst of messages books one timeout and not one
// for each.
bool dispatch_scheduled = false;
void dispatch_cb(void *) {
  // Cleared before dispatching, so that a message queued by a handler books a new turn. It also
  // keeps messages flowing when a handler opens an alert and its nested loop runs inside this
  // call.
  dispatch_scheduled = false;
  dispatch_messages();
}

// ---- alerts -----------------------------------------------------------------------------

struct alert_window : Fl_Double_Window {
  BAlert *alert;
  bool waiting;
  bool done = false;
  int answer = 0;
  std::vector<Fl_Button *> buttons;

  alert_window(BAlert *a, bool wait) : Fl_Double_Window(100, 100, "") , alert(a), waiting(wait) {
    const int margin = 12, icon = 32, gap = 8, button_h = 26;
    fl_font(text_font, control_font_size);
    int text_w = 320, text_h = 0;
    fl_measure(a->Text().c_str(), text_w, text_h, 0);
    text_w = std::max(text_w, 240);
    std::vector<int> widths;
    int widest = 0;
    for (auto &b : a->Buttons()) {
      int bw = static_cast<int>(fl_width(b.c_str())) + 24;
      widths.push_back(std::max(bw, 72));
      widest = std::max(widest, widths.back());
    }
    if (a->Width() == WIDTH_FROM_WIDEST) std::fill(widths.begin(), widths.end(), widest);
    int buttons_w = 0;
    for (int bw : widths) buttons_w += bw + gap;
    buttons_w -= gap;
    int W = std::max(margin + icon + margin + text_w + margin, margin + buttons_w + margin);
    int H = margin + std::max(icon, text_h) + margin + button_h + margin;
    size(W, H);
    begin();
    auto *sign = new Fl_Box(margin, margin, icon, icon, "i");
    sign->box(FL_OVAL_BOX);
    sign->color(a->Type() == WARNING_ALERT ? fl_rgb_color(230, 160, 0) : fl_rgb_color(70, 120, 200));
    sign->labelcolor(FL_WHITE);
    sign->labelfont(FL_TIMES_BOLD_ITALIC);
    sign->labelsize(22);
    auto *message = new Fl_Box(margin + icon + margin, margin, text_w, std::max(icon, text_h));
    message->label(a->Text().c_str());
    message->labelfont(text_font);
    message->labelsize(control_font_size);
    message->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    // Left to right in index order, ending at the right edge.
    int bx = W - margin - buttons_w, by = H - margin - button_h;
    for (size_t i = 0; i < widths.size(); ++i) {
      auto *b = new Fl_Button(bx, by, widths[i], button_h);
      b->label(a->Buttons()[i].c_str());
      b->labelfont(text_font);
      b->labelsize(control_font_size);
      b->callback(chosen, this);
      b->user_data(this);
      buttons.push_back(b);
      bx += widths[i] + gap;
    }
    end();
    label(a->Title().c_str());
    callback(closed, this);
    set_modal();
    if (Fl_Window *main = Fl::first_window()) {
      position(main->x() + (main->w() - W) / 2, main->y() + main->h() + 24);
    }
  }
  static void chosen(Fl_Widget *b, void *self) {
    auto *w = static_cast<alert_window *>(self);
    auto it = std::find(w->buttons.begin(), w->buttons.end(), b);
    w->finish(static_cast<int>(it - w->buttons.begin()));
  }
  // Escape, the close box and Return all mean button 0, the safe answer.
  static void closed(Fl_Widget *, void *self) { static_cast<alert_window *>(self)->finish(0); }
  int handle(int event) override {
    if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      finish(0);
      return 1;
    }
    return Fl_Double_Window::handle(event);
  }
  void finish(int index) {
    if (done) return;
    done = true;
    answer = index;
    hide();
    if (!waiting) {
      delete alert;
      alert = nullptr;
      Fl::delete_widget(this);
    }
  }
};

// Alerts that an alert_go waits on, so that they can be dismissed.
std::map<BAlert *, alert_window *> waiting_alerts;

// A dialog of ours closed: the keyboard goes back to the program's window, as it would to the
// owner of a dialog under a window manager (and without one, to no window at all).
void focus_back() {
  for (BWindow *w : live_windows) {
    window_peer *win = peer_of(w);
    if (!win || !win->shown() || !win->visible() || w->IsHidden() || !fl_display) continue;
    XSetInputFocus(fl_display, fl_xid(win), RevertToParent, CurrentTime);
    XFlush(fl_display);
    return;
  }
}

// What a widget with the focus is, in the trace: its view's label.
std::string focus_name(Fl_Widget *w) {
  if (!w) return "(none)";
  for (Fl_Widget *p = w; p; p = p->parent()) {
    auto *peer = dynamic_cast<peer_base *>(p);
    if (!peer || !peer->owner) continue;
    if (auto *c = dynamic_cast<BPictureButton *>(peer->owner)) return c->Label().empty() ? "picture button" : c->Label();
    if (auto *c = dynamic_cast<BControl *>(peer->owner)) {
      std::string label = c->Label();
      auto first = label.find_first_not_of(' ');
      return first == std::string::npos ? "" : label.substr(first);
    }
    return "view";
  }
  return w->label() ? w->label() : "";
}

void note_focus() {
  static std::string traced;
  if (tracing()) trace("focus", focus_name(Fl::focus()), traced);
}

// Every event passes here first. In the program's own windows Tab moves the focus in the
// layer's order (around from the last view to the first), and a key with Ctrl is offered to
// the window's shortcuts before any widget sees it; the question windows keep the
// toolkit's ways.
int dispatch_event(int event, Fl_Window *w) {
  auto *kw = dynamic_cast<window_peer *>(w);
  if (kw && kw->owner && event == FL_KEYBOARD) {
    const int key = Fl::event_key(), state = Fl::event_state();
    if (key == FL_Tab && !(state & (FL_CTRL | FL_ALT | FL_META))) {
      kw->owner->navigate(!(state & FL_SHIFT));
      note_focus();
      return 1;
    }
    const uint32 modifiers = CONTROL_KEY | ((state & FL_SHIFT) ? uint32(SHIFT_KEY) : 0u);
    if ((state & FL_CTRL) && key >= 'a' && key <= 'z' &&
        kw->owner->shortcut_pressed(static_cast<uint32>(key), modifiers))
      return 1;
  }
  int handled = Fl::handle_(event, w);
  note_focus();
  return handled;
}
}  // namespace

// ---- the backend calls ------------------------------------------------------------------

namespace backend {

namespace {
// Where the toolkit draws a view, in its window's coordinates.
void peer_geometry(const BView *v, int &x, int &y, int &w, int &h) {
  window_position(v, x, y);
  w = pixel_width(v);
  h = pixel_height(v);
  if (dynamic_cast<const BStringView *>(v) && v->Window()) {
    // A line of text that reaches past the window's bottom edge sits on that edge instead,
    // rising above its frame's top if it must, so that it is never cut.
    fl_font(text_font, line_font_size);
    int window_h = static_cast<int>(v->Window()->Bounds().Height());
    if (y + h > window_h) {
      h = std::max(fl_height(), window_h - y);
      y = window_h - h;
    }
  }
}
}  // namespace

void view_moved(BView *v) {
  peer_base *p = peer_of(v);
  if (!p) return;
  int x, y, w, h;
  peer_geometry(v, x, y, w, h);
  Fl_Widget *widget = p->widget();
  widget->resize(x, y, w, h);
  if (widget->parent()) widget->parent()->redraw();
}

float string_width(const BView *v, const std::string &text) {
  fl_open_display();
  int size = dynamic_cast<const BStatusBar *>(v)    ? bar_font_size
             : dynamic_cast<const BStringView *>(v) ? line_font_size
                                                    : control_font_size;
  fl_font(text_font, size);
  return static_cast<float>(fl_width(text.c_str()));
}

void view_attached(BView *v) {
  int x, y, w, h;
  peer_geometry(v, x, y, w, h);
  Fl_Group::current(nullptr);
  peer_base *p;
  if (dynamic_cast<BStatusBar *>(v)) p = new status_peer(v, x, y, w, h);
  else if (dynamic_cast<BStringView *>(v)) p = new string_peer(v, x, y, w, h);
  else if (dynamic_cast<BTextControl *>(v)) p = new text_peer(v, x, y, w, h);
  else if (dynamic_cast<BPictureButton *>(v)) p = new picture_peer(v, x, y, w, h);
  else if (dynamic_cast<BButton *>(v)) p = new button_peer(v, x, y, w, h);
  else p = new view_peer(v, x, y, w, h);
  Fl_Group::current(nullptr);
  v->peer = p;
  if (tracing()) p->refresh();

  Fl_Group *into = nullptr;
  for (BView *a = v->Parent(); a && !into; a = a->Parent())
    if (peer_of(a)) into = dynamic_cast<Fl_Group *>(peer_of(a)->widget());
  if (!into) into = peer_of(v->Window());
  if (into) {
    into->add(p->widget());
    into->redraw();
  }
}

void view_detached(BView *v) {
  peer_base *p = peer_of(v);
  if (!p) return;
  // Both links are cut before anything else, so a late callback finds no owner and a second detach
  // returns early.
  v->peer = nullptr;
  p->owner = nullptr;
  Fl_Widget *w = p->widget();
  if (Fl_Group *g = w->parent()) {
    // FLTK deletes whatever a group still contains along with it, so the widgets of child views
    // must also be taken out before the deferred deletion runs.
    g->remove(w);
    g->redraw();
  }
  w->hide();
  // Its own callback may be running: let the toolkit delete it when that is over.
  Fl::delete_widget(w);
}

void view_changed(BView *v) {
  if (peer_base *p = peer_of(v)) p->refresh();
}

void view_focused(BView *v) {
  peer_base *p = peer_of(v);
  if (!p) return;
  Fl_Widget *w = p->widget();
  if (auto *t = dynamic_cast<text_peer *>(p)) w = t->input;
  Fl::focus(w);
  note_focus();
}

void window_created(BWindow *w) {
  static bool styled = false;
  if (!styled) {
    // The strip's grey, so that the button pictures sit on the colour they were drawn on.
    Fl::background(216, 216, 216);
    Fl::scheme("gtk+");
    Fl_Window::default_xclass("pellam");
    set_program_icon();
    Fl::event_dispatch(dispatch_event);
    styled = true;
  }
  Fl_Group::current(nullptr);
  auto *win = new window_peer(w, static_cast<int>(w->Frame().left), static_cast<int>(w->Frame().top),
                              static_cast<int>(w->Frame().Width()), static_cast<int>(w->Frame().Height()));
  win->label(w->Title().c_str());
  Fl_Group::current(nullptr);
  w->peer = win;
  live_windows.insert(w);
  window_pulse_rate(w);
}

void window_destroyed(BWindow *w) {
  live_windows.erase(w);
  // Removed together with the set entry, so that no pulse is left holding the address of a
  // destroyed window.
  Fl::remove_timeout(pulse_cb, w);
  if (window_peer *win = peer_of(w)) {
    win->owner = nullptr;
    win->hide();
    Fl::delete_widget(win);
  }
  w->peer = nullptr;
}

void window_changed(BWindow *w) {
  window_peer *win = peer_of(w);
  if (!win) return;
  static std::string traced;
  trace("title", w->Title(), traced);
  win->copy_label(w->Title().c_str());
  if (w->Look() == FLOATING_LOOK) set_floating(win);
}

void window_shown(BWindow *w, bool shown) {
  window_peer *win = peer_of(w);
  if (!win) return;
  if (shown) {
    win->show();
    if (w->Look() == FLOATING_LOOK) set_floating(win);
  } else {
    win->hide();
  }
}

void window_size_limits(BWindow *w) {
  window_peer *win = peer_of(w);
  if (!win) return;
  float min_w, max_w, min_h, max_h;
  w->GetSizeLimits(&min_w, &max_w, &min_h, &max_h);
  // The toolkit's 0 means "no largest size".
  auto largest = [](float v) { return v >= 1e5f ? 0 : static_cast<int>(v); };
  win->size_range(static_cast<int>(min_w), static_cast<int>(min_h), largest(max_w),
                  largest(max_h));
}

void window_pulse_rate(BWindow *w) {
  // Removing first keeps it to one timer per window; a new rate starts a full interval from now,
  // and 0 leaves the window without pulses.
  Fl::remove_timeout(pulse_cb, w);
  if (w->PulseRate() > 0)
    Fl::add_timeout(static_cast<double>(w->PulseRate()) / 1e6, pulse_cb, w);
}

void messages_queued() {
  if (dispatch_scheduled) return;
  dispatch_scheduled = true;
  // A timeout of zero runs on the next turn of the event loop, so handlers do not run inside the
  // call that queued the message.
  Fl::add_timeout(0.0, dispatch_cb);
}

void run(BApplication *app) {
  while (!app->quitting()) Fl::wait(1.0);
  // The loop above waits a second at most when nothing happens, so a quit request is noticed even
  // without input. Windows still alive are then hidden, not destroyed.
  for (BWindow *w : live_windows)
    if (window_peer *win = peer_of(w)) win->hide();
}

// Nothing is needed here, because run asks app->quitting() again after every wait.
void quit(BApplication *) {}

int32 alert_go(BAlert *a) {
  auto *win = new alert_window(a, true);
  waiting_alerts[a] = win;
  win->show();
  while (win->shown()) Fl::wait();
  waiting_alerts.erase(a);
  int answer = win->answer;
  Fl::delete_widget(win);
  focus_back();
  return answer;
}

void alert_dismiss(BAlert *a) {
  auto it = waiting_alerts.find(a);
  if (it != waiting_alerts.end()) it->second->finish(ALERT_DISMISSED);
}

void alert_show(BAlert *a) {
  auto *win = new alert_window(a, false);
  // Undoes the modal state set by the constructor, and must come before show(). The other windows
  // stay usable, and finish deletes this one.
  win->clear_modal_states();
  win->show();
}

void panel_show(BFilePanel *panel) {
  Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  chooser.title(panel->Window()->Title().c_str());
  if (!panel->PanelDirectory().empty()) chooser.directory(panel->PanelDirectory().c_str());
  chooser.preset_file(panel->SaveText().empty() ? nullptr : panel->SaveText().c_str());
  chooser.options(Fl_Native_File_Chooser::NEW_FOLDER);
  int r = chooser.show();
  focus_back();
  if (r == 0 && chooser.filename()) {
    std::string chosen = chooser.filename();
    panel->answered(&chosen);
    return;
  }
  if (r < 0) std::fprintf(stderr, "pellam: %s\n", chooser.errmsg());
  panel->answered(nullptr);
}

void beep() { fl_beep(FL_BEEP_DEFAULT); }

bigtime_t now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The monotonic clock does not jump when the system time is set, so differences between two
  // readings hold. 2 s and 3500999 ns give 2003500 microseconds.
  return static_cast<bigtime_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

namespace {
// Turns FLTK's callback form into the plain one: the function pointer travels as the data argument
// and is cast back to the same type before the call.
void input_ready(int fd, void *ready) { reinterpret_cast<void (*)(int)>(ready)(fd); }
}  // namespace

void watch_input(int fd, void (*ready)(int fd)) {
  // FLTK calls again for as long as unread input remains, so ready must read it or stop the watch;
  // otherwise the event loop keeps spinning.
  Fl::add_fd(fd, FL_READ, input_ready, reinterpret_cast<void *>(ready));
}

// To be called before the descriptor is closed, as the system may give the same number to another
// file.
void unwatch_input(int fd) { Fl::remove_fd(fd); }

}  // namespace backend
