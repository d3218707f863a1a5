// Windows and the views inside them: the visible part of the window-system layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "message.h"
#include "support.h"

class BWindow;

// How a view follows its parent's size: one horizontal rule (keep the distance to the left
// edge, to the right edge, to both, or stay centred) and one vertical rule, or-ed together.
enum : uint32 {
  FOLLOW_LEFT = 0,
  FOLLOW_RIGHT = 1,
  FOLLOW_LEFT_RIGHT = 2,
  FOLLOW_H_CENTER = 3,
  FOLLOW_TOP = 0,
  FOLLOW_BOTTOM = 1 << 4,
  FOLLOW_TOP_BOTTOM = 2 << 4,
  FOLLOW_V_CENTER = 3 << 4,
  FOLLOW_LEFT_TOP = FOLLOW_LEFT | FOLLOW_TOP,
  FOLLOW_ALL_SIDES = FOLLOW_LEFT_RIGHT | FOLLOW_TOP_BOTTOM,
};
// What a view asks of the layer.
enum : uint32 {
  VIEW_WILL_DRAW = 1u << 0,
  VIEW_PULSE_NEEDED = 1u << 1,
  VIEW_NAVIGABLE = 1u << 2,
};

// Pixels of 32 bits: red, green, blue, alpha bytes in that order.
enum color_space { RGB32 };

class BBitmap {
 public:
  // A bitmap of Width() + 1 by Height() + 1 pixels, fully transparent.
  BBitmap(BRect bounds, color_space space);
  BRect Bounds() const { return bounds_; }
  int pixel_width() const { return width_; }
  int pixel_height() const { return height_; }
  uint8_t *Bits() { return bits_.data(); }
  const uint8_t *Bits() const { return bits_.data(); }
  size_t BitsLength() const { return bits_.size(); }

 private:
  BRect bounds_;
  int width_, height_;
  std::vector<uint8_t> bits_;
};

// A recorded drawing: here, bitmaps at positions. A copy keeps its own pixels.
class BPicture {
 public:
  struct bitmap_at {
    BPoint where;
    int width, height;
    std::vector<uint8_t> rgba;
  };
  const std::vector<bitmap_at> &items() const { return items_; }
  void add(const BBitmap &bitmap, BPoint where);
  // Whether drawing it would leave every pixel untouched.
  bool blank() const;

 private:
  std::vector<bitmap_at> items_;
};

class BView {
 public:
  BView(BRect frame, const char *name, uint32 resizing_mode, uint32 flags);
  // Deletes its children; a view still in a window leaves it first.
  virtual ~BView();
  BView(const BView &) = delete;
  BView &operator=(const BView &) = delete;

  virtual void AttachedToWindow() {}
  virtual void Pulse() {}
  virtual void Draw(BRect) {}
  // The view's size changed (its children have followed already, by their resizing modes).
  virtual void FrameResized(float /*width*/, float /*height*/) {}

  void AddChild(BView *child);
  // Takes the child out of this view (and out of the window); the caller owns it again.
  bool RemoveChild(BView *child);
  bool RemoveSelf();
  BView *Parent() const { return parent_; }
  BWindow *Window() const { return window_; }
  const std::vector<BView *> &children() const { return children_; }

  // The view's own coordinate space: left and top 0.
  BRect Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }
  // Position in the parent's coordinates.
  BRect Frame() const { return frame_; }
  const std::string &Name() const { return name_; }
  uint32 Flags() const { return flags_; }
  uint32 ResizingMode() const { return resizing_; }
  void SetResizingMode(uint32 mode) { resizing_ = mode; }
  // Moves the view's left top corner to (x, y) in its parent's coordinates.
  void MoveTo(float x, float y);
  // Gives the view this width and height (right - left, bottom - top); its children follow
  // by their resizing modes, then FrameResized.
  void ResizeTo(float width, float height);

  // The width of a text in pixels as this view draws it.
  float StringWidth(const char *text) const;
  // Shortens the text, where it does not fit in width pixels, to what fits with an ellipsis
  // ("…") in the place of what was left out: at its end, or in its middle so that both its
  // beginning and its end stay visible. Characters are never cut in half.
  void TruncateString(std::string *in_out, uint32 mode, float width) const;

  void SetViewColor(rgb_color c);
  rgb_color ViewColor() const { return view_color_; }

  // Recording: while a picture is begun, DrawBitmap adds to it instead of drawing.
  void BeginPicture(BPicture *picture);
  void DrawBitmap(const BBitmap *bitmap, BPoint where = BPoint());
  BPicture *EndPicture();

  // Asks the layer to draw the view again soon.
  void Invalidate();

  // Keyboard input of the window goes to this view from now on (it must be in a window).
  void MakeFocus(bool focus = true);
  // Whether this view was the last in its window to take the focus and still has it as far
  // as the program knows (the person may have moved it since, with Tab or a click).
  bool IsFocus() const;

  // The toolkit's object for this view while it is in a window (the backend's business).
  void *peer = nullptr;

 private:
  friend class BWindow;
  void attach_tree(BWindow *w);
  void detach_tree();
  // The parent's size changed by (dw, dh): the frame follows by the resizing mode.
  void follow_parent(float dw, float dh);
  // The view and everything in it moved on the window.
  void moved_tree();

  BRect frame_;
  std::string name_;
  uint32 resizing_, flags_;
  rgb_color view_color_{216, 216, 216, 255};
  BView *parent_ = nullptr;
  BWindow *window_ = nullptr;
  std::vector<BView *> children_;
  BPicture *recording_ = nullptr;
};

// Something that can be pressed and then sends its message to its window.
class BControl : public BView {
 public:
  BControl(BRect frame, const char *name, const char *label, BMessage *message,
           uint32 resizing_mode, uint32 flags);
  ~BControl() override;
  const std::string &Label() const { return label_; }
  const BMessage *Message() const { return message_.get(); }
  int32 Value() const { return value_; }
  void SetValue(int32 v);
  // What a press does: sends the message to the window.
  virtual void Invoke();

 private:
  std::string label_;
  std::unique_ptr<BMessage> message_;
  int32 value_ = 0;
};

class BButton : public BControl {
 public:
  // Takes the message.
  BButton(BRect frame, const char *name, const char *label, BMessage *message,
          uint32 resizing_mode = FOLLOW_LEFT_TOP, uint32 flags = VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  // The default button answers the Return key anywhere in its window.
  void MakeDefault(bool on);
  bool IsDefault() const { return default_; }

 private:
  bool default_ = false;
};

enum picture_button_mode { ONE_STATE_BUTTON, TWO_STATE_BUTTON };

class BPictureButton : public BControl {
 public:
  // Copies the pictures, takes the message. A two-state button flips its value (and so its
  // picture: off at 0, on at 1) on every press before sending.
  BPictureButton(BRect frame, const char *name, const BPicture *off, const BPicture *on,
                 BMessage *message, picture_button_mode mode,
                 uint32 resizing_mode = FOLLOW_LEFT_TOP,
                 uint32 flags = VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  const BPicture &EnabledOff() const { return off_; }
  const BPicture &EnabledOn() const { return on_; }
  picture_button_mode Behavior() const { return mode_; }
  void Invoke() override;

 private:
  BPicture off_, on_;
  picture_button_mode mode_;
};

enum text_alignment { ALIGN_LEFT, ALIGN_RIGHT, ALIGN_CENTER };
enum : uint32 { TRUNCATE_END, TRUNCATE_MIDDLE };

class BStringView : public BView {
 public:
  BStringView(BRect frame, const char *name, const char *text,
              uint32 resizing_mode = FOLLOW_LEFT_TOP, uint32 flags = VIEW_WILL_DRAW);
  void SetText(const char *text);
  const std::string &Text() const { return text_; }
  void SetAlignment(text_alignment a);
  text_alignment Alignment() const { return align_; }

 private:
  std::string text_;
  text_alignment align_ = ALIGN_LEFT;
};

class BTextControl : public BControl {
 public:
  BTextControl(BRect frame, const char *name, const char *label, const char *text,
               BMessage *message, uint32 resizing_mode = FOLLOW_LEFT_TOP,
               uint32 flags = VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  const char *Text() const { return text_.c_str(); }
  void SetText(const char *text);
  // Width of the label column in pixels.
  void SetDivider(float d);
  float Divider() const { return divider_; }
  // The person typed: the backend keeps the text here.
  void text_edited(const std::string &t) { text_ = t; }

 private:
  std::string text_;
  float divider_ = 0;
};

// A bar from 0 to its maximum, a text over its left end and a trailing text over its right.
class BStatusBar : public BView {
 public:
  BStatusBar(BRect frame, const char *name, const char *label = nullptr,
             const char *trailing_label = nullptr);
  void SetBarColor(rgb_color c);
  rgb_color BarColor() const { return bar_color_; }
  void SetBarHeight(float h);
  float BarHeight() const { return bar_height_; }
  void SetText(const char *text);
  const std::string &Text() const { return text_; }
  void SetTrailingText(const char *text);
  const std::string &TrailingText() const { return trailing_; }
  // Advances the bar by delta, never past the maximum.
  void Update(float delta);
  // The same, and both texts with it in one change (null leaves a text as it is).
  void Update(float delta, const char *text, const char *trailing_text);
  // Empties the bar.
  void Reset();
  float CurrentValue() const { return value_; }
  float MaxValue() const { return max_; }

 private:
  rgb_color bar_color_{50, 150, 255, 255};
  float bar_height_ = 16;
  std::string text_, trailing_;
  float value_ = 0, max_ = 100;
};

enum window_type { TITLED_WINDOW };
enum : uint32 { WINDOW_NOT_RESIZABLE = 1u << 0, WINDOW_NOT_ZOOMABLE = 1u << 1 };
enum : uint32 { SHIFT_KEY = 1u << 0, CONTROL_KEY = 1u << 1, COMMAND_KEY = 1u << 2 };
enum window_look { NORMAL_LOOK, FLOATING_LOOK };
constexpr uint32 CURRENT_WORKSPACE = 0;

class BWindow : public BLooper {
 public:
  BWindow(BRect frame, const char *title, window_type type, uint32 flags,
          uint32 workspace = CURRENT_WORKSPACE);
  // Deletes its views.
  ~BWindow() override;

  void Show();
  void Hide();
  bool IsHidden() const { return hidden_; }
  void SetTitle(const char *title);
  const std::string &Title() const { return title_; }
  void SetLook(window_look look);
  window_look Look() const { return look_; }
  // Microseconds between pulses; 0 stops them.
  void SetPulseRate(long microseconds);
  long PulseRate() const { return pulse_rate_; }
  void AddChild(BView *view);
  bool RemoveChild(BView *view);
  // The smallest and largest width and height the person may give the window; a window
  // made without WINDOW_NOT_RESIZABLE has no limits until this is called.
  void SetSizeLimits(float min_width, float max_width, float min_height, float max_height);
  void GetSizeLimits(float *min_width, float *max_width, float *min_height,
                     float *max_height) const;
  // A key pressed with these modifiers (CONTROL_KEY, ...) sends a copy of the message to
  // target (the window when null). key is a lower-case letter.
  void AddShortcut(uint32 key, uint32 modifiers, BMessage *message, BLooper *target = nullptr);
  BRect Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }
  BRect Frame() const { return frame_; }
  uint32 Flags() const { return flags_; }
  // The window's own top view, parent of everything added to it.
  BView *top_view() const { return top_; }
  // The view that last took the focus, or null.
  BView *CurrentFocus() const { return focus_; }

  // One pulse: every view of the window that asked for pulses gets Pulse, once.
  void pulse();
  // The person closed the window: the window asks QuitRequested and hides when it agrees.
  void close_requested();
  // The person gave the window a new size (width and height as in BRect, within the
  // limits): its views follow.
  void frame_resized(float width, float height);
  // The person pressed a key with modifiers: whether a shortcut took it.
  bool shortcut_pressed(uint32 key, uint32 modifiers);
  // Tab (forward) or Shift+Tab: the focus goes to the next keyboard-navigable view in the
  // order the views were added, from the last around to the first.
  void navigate(bool forward);

  void *peer = nullptr;

 protected:
  void quit_now() override { Hide(); }

 private:
  BRect frame_;
  std::string title_;
  uint32 flags_;
  window_look look_ = NORMAL_LOOK;
  long pulse_rate_ = 500000;
  float min_w_ = 0, max_w_ = 1e6f, min_h_ = 0, max_h_ = 1e6f;
  struct shortcut {
    uint32 key, modifiers;
    std::unique_ptr<BMessage> message;
    BLooper *target;
  };
  std::vector<shortcut> shortcuts_;
  bool hidden_ = true;
  BView *top_;
  BView *focus_ = nullptr;
  friend class BView;
};

enum alert_type { INFO_ALERT, WARNING_ALERT };
enum button_width { WIDTH_AS_USUAL, WIDTH_FROM_WIDEST };

// What Go() answers for an alert that Dismiss() closed.
constexpr int32 ALERT_DISMISSED = -1;

// A question in a small modal window of its own: buttons left to right in index order,
// Return and Escape both choose button 0 (give button 0 the safe answer).
class BAlert {
 public:
  BAlert(const char *title, const char *text, const char *button0, const char *button1 = nullptr,
         const char *button2 = nullptr, button_width width = WIDTH_AS_USUAL,
         alert_type type = INFO_ALERT);
  // Shows the alert and waits for the answer: the index of the button. The event loop goes
  // on meanwhile (windows keep pulsing, messages keep arriving). The alert is deleted.
  int32 Go();
  // Shows the alert and returns at once; it deletes itself when answered.
  status_t Go(std::nullptr_t);
  // Closes an alert that a Go() waits on, as if nobody had answered: that Go() returns
  // ALERT_DISMISSED. For a question that the world has made pointless meanwhile.
  void Dismiss();

  const std::string &Title() const { return title_; }
  const std::string &Text() const { return text_; }
  const std::vector<std::string> &Buttons() const { return buttons_; }
  button_width Width() const { return width_; }
  alert_type Type() const { return type_; }

 private:
  std::string title_, text_;
  std::vector<std::string> buttons_;
  button_width width_;
  alert_type type_;
};
