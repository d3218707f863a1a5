// The window-system layer's common part: view trees, loopers and the message queue.
#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "backend.h"

// ---- messages -------------------------------------------------------------------------

status_t BMessage::FindString(const char *name, const char **out) const {
  // The pointer handed out points into the message's own string, so it is good only while the
  // message lives and that entry stays unchanged. When the name is unknown, *out is left as it
  // was.
  auto it = strings_.find(name);
  if (it == strings_.end()) return STATUS_NOT_FOUND;
  *out = it->second.c_str();
  return STATUS_OK;
}

status_t BMessage::FindRef(const char *name, entry_ref *out) const {
  // Unlike FindString, this gives the caller a copy, which may outlive the message. An unknown
  // name leaves *out untouched.
  auto it = refs_.find(name);
  if (it == refs_.end()) return STATUS_NOT_FOUND;
  *out = it->second;
  return STATUS_OK;
}

namespace {
// One event loop serves every looper, so one queue keeps their messages in posting order.
std::deque<std::pair<BLooper *, BMessage>> queue;
// The queue holds plain pointers, and a looper may be deleted with messages still waiting.
// Constructor and destructor keep this set exact, so dispatch can tell a live looper from a dead
// one without dereferencing it.
std::set<BLooper *> live_loopers;
// Internal code that Run posts to the application itself; dispatch_one_message turns it into
// ArgvReceived, so it never reaches MessageReceived.
constexpr uint32 ARGV_RECEIVED = four_cc("_arg");
// Filled by kit_start. The argv built for ArgvReceived points into these strings, so they must
// stay in place while a handler uses it.
std::vector<std::string> program_args;
}  // namespace

BLooper::BLooper() { live_loopers.insert(this); }

// Messages still queued for this looper are not removed here; dispatch_messages drops them when
// their turn comes.
BLooper::~BLooper() { live_loopers.erase(this); }

status_t BLooper::PostMessage(uint32 code) { return PostMessage(BMessage(code)); }

// Only queues a copy and tells the backend; the handler runs later, from dispatch_messages. The
// caller keeps its own message and may change or destroy it at once.
status_t BLooper::PostMessage(const BMessage &message) {
  queue.emplace_back(this, message);
  backend::messages_queued();
  return STATUS_OK;
}

void BLooper::MessageReceived(BMessage *) {}

bool BLooper::QuitRequested() { return true; }

bool BLooper::Lock() {
  lock_.lock();
  return true;
}

void BLooper::Unlock() { lock_.unlock(); }

// Two codes are handled here and do not reach MessageReceived: a quit request, which calls
// quit_now only if QuitRequested agrees, and the program arguments.
void dispatch_one_message(BLooper *looper, BMessage &m) {
  if (m.what == QUIT_REQUESTED) {
    if (looper->QuitRequested()) looper->quit_now();
    return;
  }
  if (m.what == ARGV_RECEIVED) {
    // The cast relies on ARGV_RECEIVED being posted only by BApplication::Run, to itself.
    auto *app = static_cast<BApplication *>(looper);
    std::vector<char *> argv;
    for (auto &a : program_args) argv.push_back(a.data());
    // The array ends with a null pointer as main's argv does, but the count passed on leaves it
    // out: two arguments give a count of 2 and three array entries.
    argv.push_back(nullptr);
    app->ArgvReceived(static_cast<int32>(program_args.size()), argv.data());
    return;
  }
  looper->MessageReceived(&m);
}

void dispatch_messages() {
  // One at a time from the front: a handler may open a nested event loop (an alert) that
  // comes back here for the messages behind it.
  while (!queue.empty()) {
    // The message is moved out and its queue entry removed before the handler runs. A nested loop
    // then starts with the next message and cannot deliver this one twice.
    auto [looper, m] = std::move(queue.front());
    queue.pop_front();
    if (!live_loopers.count(looper)) continue;
    looper->Lock();
    dispatch_one_message(looper, m);
    // A handler may delete its own looper, so the looper is looked up again before it is touched.
    if (live_loopers.count(looper)) looper->Unlock();
  }
}

bool messages_pending() { return !queue.empty(); }

// ---- application ----------------------------------------------------------------------

BApplication *be_app = nullptr;

// The most recently made application becomes be_app.
BApplication::BApplication(const char *signature) : signature_(signature ? signature : "") {
  be_app = this;
}

BApplication::~BApplication() {
  // Clears the global only if it still points here, so destroying an older application does not
  // unset a newer one.
  if (be_app == this) be_app = nullptr;
}

void BApplication::Run() {
  quitting_ = false;
  // The first argument is the program's name, so ArgvReceived comes only when something follows
  // it. Posting before the backend's loop starts puts it behind whatever was already queued and
  // ahead of messages posted from the loop. kit_start must have run before this for the arguments
  // to be known.
  if (program_args.size() > 1) PostMessage(ARGV_RECEIVED);
  backend::run(this);
}

void BApplication::Quit() {
  quitting_ = true;
  backend::quit(this);
}

void BApplication::ArgvReceived(int32, char **) {}

void kit_start(int argc, char **argv, engine_function engine) {
  backend::engine_mode(argc, argv, engine);
  program_args.assign(argv, argv + argc);
}

const std::vector<std::string> &program_arguments() { return program_args; }

void beep() { backend::beep(); }

bigtime_t system_time() { return backend::now(); }

// ---- bitmaps and pictures -------------------------------------------------------------

BBitmap::BBitmap(BRect bounds, color_space)
    : bounds_(bounds),
      width_(std::max(0, static_cast<int>(bounds.Width()) + 1)),
      height_(std::max(0, static_cast<int>(bounds.Height()) + 1)),
      bits_(static_cast<size_t>(width_) * height_ * 4, 0) {}

// The pixels are copied, so the bitmap may be redrawn or deleted afterwards without changing the
// picture.
void BPicture::add(const BBitmap &b, BPoint where) {
  items_.push_back({where, b.pixel_width(), b.pixel_height(),
                    std::vector<uint8_t>(b.Bits(), b.Bits() + b.BitsLength())});
}

// Looks only at the alpha bytes, at offsets 3, 7, 11 and so on. One nonzero alpha is enough to
// answer false; a picture without items is blank.
bool BPicture::blank() const {
  for (auto &item : items_)
    for (size_t i = 3; i < item.rgba.size(); i += 4)
      if (item.rgba[i]) return false;
  return true;
}

// ---- views ----------------------------------------------------------------------------

BView::BView(BRect frame, const char *name, uint32 resizing_mode, uint32 flags)
    : frame_(frame), name_(name ? name : ""), resizing_(resizing_mode), flags_(flags) {}

// Leaving the tree comes first, while the parent and window pointers are still good. A view with a
// parent goes through RemoveChild; a window's top view has no parent and detaches directly.
BView::~BView() {
  if (parent_) parent_->RemoveChild(this);
  else if (window_) detach_tree();
  // Each child's parent pointer is cleared before the delete; otherwise its destructor would call
  // RemoveChild and erase from the vector this loop is walking.
  for (BView *c : children_) {
    c->parent_ = nullptr;
    delete c;
  }
}

// The backend hears of a parent before its children, and a view's AttachedToWindow runs after
// those of its children. window_ is already set by then, so children added inside that hook are
// attached at once by AddChild.
void BView::attach_tree(BWindow *w) {
  window_ = w;
  backend::view_attached(this);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->attach_tree(w);
  AttachedToWindow();
}

// Works from the leaves up, the reverse of attaching. The backend is told while window_ is still
// set.
void BView::detach_tree() {
  for (BView *c : children_)
    if (c->window_) c->detach_tree();
  // The window must not keep a focus pointer to a view that has left it and may be about to be
  // deleted.
  if (window_->focus_ == this) window_->focus_ = nullptr;
  backend::view_detached(this);
  window_ = nullptr;
}

// Takes ownership: the destructor deletes the children. Null, or a child that already has a
// parent, is ignored, so moving a view means removing it from its old parent first.
void BView::AddChild(BView *child) {
  if (!child || child->parent_) return;
  children_.push_back(child);
  child->parent_ = this;
  if (window_) child->attach_tree(window_);
}

bool BView::RemoveChild(BView *child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  // Detaching comes before unlinking, so the backend still sees the child in its place in the
  // tree. Only direct children are found here; a grandchild gives false.
  if (child->window_) child->detach_tree();
  children_.erase(it);
  child->parent_ = nullptr;
  return true;
}

bool BView::RemoveSelf() { return parent_ && parent_->RemoveChild(this); }

void BView::SetViewColor(rgb_color c) {
  view_color_ = c;
  Invalidate();
}

// Keeps only the pointer, so the picture must live until EndPicture. Recordings do not nest: a
// second begin replaces the first.
void BView::BeginPicture(BPicture *picture) { recording_ = picture; }

void BView::DrawBitmap(const BBitmap *bitmap, BPoint where) {
  if (recording_ && bitmap) recording_->add(*bitmap, where);
}

// Returns the picture given to BeginPicture and ends the recording in one step; null when none was
// begun.
BPicture *BView::EndPicture() { return std::exchange(recording_, nullptr); }

// The setters store their value first and then call this. Outside a window there is nothing to
// redraw, and the stored value simply waits in its field.
void BView::Invalidate() {
  if (window_) backend::view_changed(this);
}

// The children's frames are relative to their parent and do not change, but their place on the
// window does, so the backend is told about each of them.
void BView::moved_tree() {
  if (window_) backend::view_moved(this);
  for (BView *c : children_) c->moved_tree();
}

void BView::MoveTo(float x, float y) {
  if (x == frame_.left && y == frame_.top) return;
  // The right and bottom edges are computed from the old width and height, so a move never changes
  // the size.
  frame_ = BRect(x, y, x + frame_.Width(), y + frame_.Height());
  moved_tree();
}

void BView::ResizeTo(float width, float height) {
  // The differences are taken before the frame changes, since the children need the growth and not
  // the new size: going from 100 to 130 wide passes dw = 30 to each child. An unchanged size
  // returns early, without FrameResized.
  const float dw = width - frame_.Width(), dh = height - frame_.Height();
  if (dw == 0 && dh == 0) return;
  frame_.right = frame_.left + width;
  frame_.bottom = frame_.top + height;
  if (window_) backend::view_moved(this);
  for (BView *c : children_) c->follow_parent(dw, dh);
  FrameResized(width, height);
}

namespace {
// One side's rule applied to an edge pair: (low, high) after the parent grew by d.
void follow(uint32 rule, float d, float &low, float &high) {
  // With d = 20 and edges (10, 50), FOLLOW_RIGHT gives (30, 70), FOLLOW_LEFT_RIGHT gives (10, 70)
  // and FOLLOW_H_CENTER gives (20, 60). FOLLOW_LEFT is 0 and falls to the default, which keeps
  // both edges.
  switch (rule) {
    case FOLLOW_RIGHT:
      low += d;
      high += d;
      break;
    case FOLLOW_LEFT_RIGHT:
      high += d;
      break;
    case FOLLOW_H_CENTER:
      low += d / 2;
      high += d / 2;
      break;
    default:
      break;
  }
}
}  // namespace

void BView::follow_parent(float dw, float dh) {
  BRect f = frame_;
  follow(resizing_ & 0xf, dw, f.left, f.right);
  // The vertical rules have the horizontal ones' values, four bits up.
  follow((resizing_ >> 4) & 0xf, dh, f.top, f.bottom);
  // The target is worked out in a copy, because MoveTo and ResizeTo compare against frame_ to see
  // what changed. MoveTo keeps the size, so ResizeTo then sees just the growth and passes it on to
  // this view's own children.
  MoveTo(f.left, f.top);
  ResizeTo(f.Width(), f.Height());
}

float BView::StringWidth(const char *text) const {
  return backend::string_width(this, text ? text : "");
}

namespace {
// Where each character of a UTF-8 text begins; a stray byte counts as a character.
std::vector<size_t> character_starts(const std::string &s) {
  std::vector<size_t> at;
  // Bytes of the form 10xxxxxx continue a character and are skipped. The first byte always starts
  // one, and so does a continuation byte four or more bytes after the last start, as no UTF-8
  // character is longer than four bytes. The two bytes c3 a9 give a single start.
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 || at.empty() || i - at.back() >= 4)
      at.push_back(i);
  return at;
}
}  // namespace

void BView::TruncateString(std::string *in_out, uint32 mode, float width) const {
  const std::string &s = *in_out;
  // A text that fits stays exactly as it is. Past this point the whole text is too wide, which is
  // why n can serve as an upper bound that does not fit.
  if (StringWidth(s.c_str()) <= width) return;
  static const std::string ellipsis = "\u2026";
  const std::vector<size_t> at = character_starts(s);
  const size_t n = at.size();
  // The text with k characters kept around the ellipsis (an odd one at the end, where a
  // name's last part is); more kept is never narrower, so the largest k that fits is found
  // by halving.
  auto shortened = [&](size_t k) {
    // For "abcdefgh" and k = 5, the middle mode keeps 2 characters in front and 3 behind,
    // "ab…fgh", while the end mode keeps "abcde…".
    size_t head = mode == TRUNCATE_MIDDLE ? k / 2 : k, tail = k - head;
    std::string out = s.substr(0, head < n ? at[head] : s.size()) + ellipsis;
    if (tail) out += s.substr(at[n - tail]);
    return out;
  };
  size_t lo = 0, hi = n;  // shortened(lo) fits, unless even the ellipsis does not
  // With n = 8 and room for 5 characters, mid runs through 4 (fits), 6 (too wide) and 5 (fits),
  // and the loop stops with lo = 5 and hi = 6.
  while (lo + 1 < hi) {
    size_t mid = (lo + hi) / 2;
    if (StringWidth(shortened(mid).c_str()) <= width)
      lo = mid;
    else
      hi = mid;
  }
  // lo may still be 0 without ever having been measured, so the result is checked once more; where
  // even the lone ellipsis is too wide, the text becomes empty.
  std::string out = shortened(lo);
  *in_out = StringWidth(out.c_str()) <= width ? out : std::string();
}

void BView::MakeFocus(bool focus) {
  // Focus is recorded in the window, so a view outside one has nowhere to keep it and the call
  // does nothing.
  if (!window_) return;
  if (focus) {
    window_->focus_ = this;
    backend::view_focused(this);
  } else if (window_->focus_ == this) {
    // Giving up the focus counts only for the view that has it; another view's focus is not
    // disturbed.
    window_->focus_ = nullptr;
  }
}

bool BView::IsFocus() const { return window_ && window_->focus_ == this; }

// Takes the message, which is deleted with the control. Null is allowed and makes a control that
// sends nothing when pressed.
BControl::BControl(BRect frame, const char *name, const char *label, BMessage *message,
                   uint32 resizing_mode, uint32 flags)
    : BView(frame, name, resizing_mode, flags), label_(label ? label : ""), message_(message) {}

BControl::~BControl() = default;

// Sends no message; only Invoke does.
void BControl::SetValue(int32 v) {
  value_ = v;
  Invalidate();
}

void BControl::Invoke() {
  // Posts a copy, so the control keeps its message for the next press. The window handles it later
  // from the queue, not inside this call.
  if (message_ && Window()) Window()->PostMessage(*message_);
}

BButton::BButton(BRect frame, const char *name, const char *label, BMessage *message,
                 uint32 resizing_mode, uint32 flags)
    : BControl(frame, name, label, message, resizing_mode, flags) {}

void BButton::MakeDefault(bool on) {
  default_ = on;
  Invalidate();
}

BPictureButton::BPictureButton(BRect frame, const char *name, const BPicture *off,
                               const BPicture *on, BMessage *message, picture_button_mode mode,
                               uint32 resizing_mode, uint32 flags)
    : BControl(frame, name, nullptr, message, resizing_mode, flags),
      off_(off ? *off : BPicture()),
      on_(on ? *on : BPicture()),
      mode_(mode) {}

void BPictureButton::Invoke() {
  // The flip comes before the message is posted, so a handler that reads Value() finds the new
  // state. Any nonzero value flips to 0.
  if (mode_ == TWO_STATE_BUTTON) SetValue(Value() ? 0 : 1);
  BControl::Invoke();
}

BStringView::BStringView(BRect frame, const char *name, const char *text, uint32 resizing_mode,
                         uint32 flags)
    : BView(frame, name, resizing_mode, flags), text_(text ? text : "") {}

void BStringView::SetText(const char *text) {
  text_ = text ? text : "";
  Invalidate();
}

void BStringView::SetAlignment(text_alignment a) {
  align_ = a;
  Invalidate();
}

BTextControl::BTextControl(BRect frame, const char *name, const char *label, const char *text,
                           BMessage *message, uint32 resizing_mode, uint32 flags)
    : BControl(frame, name, label, message, resizing_mode, flags), text_(text ? text : "") {}

void BTextControl::SetText(const char *text) {
  text_ = text ? text : "";
  Invalidate();
}

void BTextControl::SetDivider(float d) {
  divider_ = d;
  Invalidate();
}

BStatusBar::BStatusBar(BRect frame, const char *name, const char *label,
                       const char *trailing_label)
    : BView(frame, name, FOLLOW_LEFT_TOP, VIEW_WILL_DRAW) {
  (void)label;
  (void)trailing_label;
}

void BStatusBar::SetBarColor(rgb_color c) {
  bar_color_ = c;
  Invalidate();
}

void BStatusBar::SetBarHeight(float h) {
  bar_height_ = h;
  Invalidate();
}

void BStatusBar::SetText(const char *text) {
  text_ = text ? text : "";
  Invalidate();
}

void BStatusBar::SetTrailingText(const char *text) {
  trailing_ = text ? text : "";
  Invalidate();
}

void BStatusBar::Update(float delta) { Update(delta, nullptr, nullptr); }

void BStatusBar::Update(float delta, const char *text, const char *trailing_text) {
  // The value stays between 0 and the maximum whatever the delta: 95 + 10 stops at 100, and 10 -
  // 30 stops at 0.
  value_ = std::clamp(value_ + delta, 0.0f, max_);
  // Null means no change here, whereas SetText and SetTrailingText take null as an empty text.
  if (text) text_ = text;
  if (trailing_text) trailing_ = trailing_text;
  Invalidate();
}

void BStatusBar::Reset() {
  value_ = 0;
  Invalidate();
}

// ---- windows --------------------------------------------------------------------------

BWindow::BWindow(BRect frame, const char *title, window_type, uint32 flags, uint32)
    : frame_(frame), title_(title ? title : ""), flags_(flags) {
  // The backend learns of the window before its top view is attached, because attaching reports
  // the view to the backend as part of this window.
  backend::window_created(this);
  top_ = new BView(Bounds(), "", FOLLOW_ALL_SIDES, VIEW_WILL_DRAW);
  // The top view has no parent to attach it through AddChild, so this is done directly. Views
  // added later find its window_ set and attach at once.
  top_->attach_tree(this);
}

BWindow::~BWindow() {
  // The views go first: detaching them reads this window's focus and calls the backend, which must
  // still know the window.
  delete top_;
  backend::window_destroyed(this);
}

void BWindow::Show() {
  hidden_ = false;
  backend::window_shown(this, true);
}

void BWindow::Hide() {
  hidden_ = true;
  backend::window_shown(this, false);
}

void BWindow::SetTitle(const char *title) {
  title_ = title ? title : "";
  backend::window_changed(this);
}

void BWindow::SetLook(window_look look) {
  look_ = look;
  backend::window_changed(this);
}

void BWindow::SetPulseRate(long microseconds) {
  // Negative rates become 0, which pulse() treats as stopped.
  pulse_rate_ = std::max(0L, microseconds);
  backend::window_pulse_rate(this);
}

void BWindow::AddChild(BView *view) { top_->AddChild(view); }

bool BWindow::RemoveChild(BView *view) { return top_->RemoveChild(view); }

namespace {
// Lists a view before its children, in the order they were added.
void collect_pulsing(BView *v, std::vector<BView *> &out) {
  if (v->Flags() & VIEW_PULSE_NEEDED) out.push_back(v);
  for (BView *c : v->children()) collect_pulsing(c, out);
}
}  // namespace

void BWindow::pulse() {
  if (pulse_rate_ <= 0) return;
  // A pulse may take views out of the window; only those still in it get theirs.
  std::vector<BView *> views;
  collect_pulsing(top_, views);
  for (BView *v : views) {
    std::vector<BView *> now;
    // The list is built afresh before each call, and a view is only compared by address until it
    // is found there, so one deleted by an earlier Pulse is not touched. The rate is tested again
    // too, as a Pulse may have set it to 0.
    collect_pulsing(top_, now);
    if (std::find(now.begin(), now.end(), v) != now.end() && pulse_rate_ > 0) v->Pulse();
  }
}

void BWindow::close_requested() {
  Lock();
  bool ok = QuitRequested();
  Unlock();
  // Agreement only hides the window; it is not deleted, and Show can bring it back.
  if (ok) Hide();
}

void BWindow::SetSizeLimits(float min_width, float max_width, float min_height,
                            float max_height) {
  min_w_ = min_width;
  // A maximum below the minimum is raised to it: 200 and 100 become 200 and 200. std::clamp in
  // frame_resized requires this order.
  max_w_ = std::max(min_width, max_width);
  min_h_ = min_height;
  max_h_ = std::max(min_height, max_height);
  backend::window_size_limits(this);
}

void BWindow::GetSizeLimits(float *min_width, float *max_width, float *min_height,
                            float *max_height) const {
  *min_width = min_w_;
  *max_width = max_w_;
  *min_height = min_h_;
  *max_height = max_h_;
}

void BWindow::frame_resized(float width, float height) {
  width = std::clamp(width, min_w_, max_w_);
  height = std::clamp(height, min_h_, max_h_);
  // Compared after clamping, so a size beyond a limit already reached counts as no change and does
  // not bother the views.
  if (width == frame_.Width() && height == frame_.Height()) return;
  Lock();
  frame_.right = frame_.left + width;
  frame_.bottom = frame_.top + height;
  top_->ResizeTo(width, height);
  Unlock();
}

// Takes the message but not the target, which must live as long as the shortcut can be pressed.
void BWindow::AddShortcut(uint32 key, uint32 modifiers, BMessage *message, BLooper *target) {
  shortcuts_.push_back({key, modifiers, std::unique_ptr<BMessage>(message), target});
}

bool BWindow::shortcut_pressed(uint32 key, uint32 modifiers) {
  // Upper-case letters are folded to match the stored lower-case keys: 'A' is 65, and adding 32
  // gives 97, 'a'.
  if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
  for (auto &sc : shortcuts_) {
    // Modifiers must match exactly, so Control+Shift does not trigger a shortcut for Control
    // alone. Entries without a message are passed over, and the first full match ends the search.
    if (sc.key != key || sc.modifiers != modifiers || !sc.message) continue;
    (sc.target ? sc.target : this)->PostMessage(*sc.message);
    return true;
  }
  return false;
}

namespace {
void collect_navigable(BView *v, std::vector<BView *> &out) {
  if (v->Flags() & VIEW_NAVIGABLE) out.push_back(v);
  for (BView *c : v->children()) collect_navigable(c, out);
}
}  // namespace

void BWindow::navigate(bool forward) {
  std::vector<BView *> stops;
  collect_navigable(top_, stops);
  if (stops.empty()) return;
  // focus_ may be null or a view that is not navigable. Either way it is not found, and the walk
  // starts at the first stop going forward or at the last going back.
  auto it = std::find(stops.begin(), stops.end(), focus_);
  size_t next;
  if (it == stops.end())
    next = forward ? 0 : stops.size() - 1;
  else
    next = (static_cast<size_t>(it - stops.begin()) + (forward ? 1 : stops.size() - 1)) %
           stops.size();
  // Going back adds size - 1 instead of subtracting 1, which keeps the unsigned sum from wrapping:
  // with 3 stops, from index 0 it is (0 + 2) % 3 = 2, the last.
  stops[next]->MakeFocus(true);
}

// ---- alerts ---------------------------------------------------------------------------

BAlert::BAlert(const char *title, const char *text, const char *button0, const char *button1,
               const char *button2, button_width width, alert_type type)
    : title_(title ? title : ""), text_(text ? text : ""), width_(width), type_(type) {
  // Null buttons are skipped and the rest close up: with button1 null and button2 given, button2
  // gets index 1 in Buttons().
  for (const char *b : {button0, button1, button2})
    if (b) buttons_.emplace_back(b);
  // An alert always has a button 0, the one Return and Escape choose.
  if (buttons_.empty()) buttons_.emplace_back("OK");
}

int32 BAlert::Go() {
  int32 answer = backend::alert_go(this);
  // The alert must have been made with new, and the caller must not touch it after Go(). The
  // answer is held in a local because the object is gone by the return.
  delete this;
  return answer;
}

status_t BAlert::Go(std::nullptr_t) {
  // Not deleted here: the alert is still on show when this returns.
  backend::alert_show(this);
  return STATUS_OK;
}

void BAlert::Dismiss() { backend::alert_dismiss(this); }

// ---- storage --------------------------------------------------------------------------

status_t BEntry::SetTo(const entry_ref *ref) {
  // A refused reference leaves the entry's earlier path in place.
  if (!ref || ref->path.empty()) return STATUS_BAD_VALUE;
  path_ = ref->path;
  return STATUS_OK;
}

status_t BEntry::GetPath(BPath *path) const {
  // An entry that was never set has an empty path; the caller's BPath is then left alone.
  if (path_.empty()) return STATUS_NOT_FOUND;
  path->SetTo(path_);
  return STATUS_OK;
}

BFilePanel::BFilePanel(file_panel_mode, uint32, bool, bool, bool) {}

BFilePanel::~BFilePanel() = default;

void BFilePanel::SetPanelDirectory(const char *path) { directory_ = path ? path : ""; }

void BFilePanel::SetSaveText(const char *name) { save_text_ = name ? name : ""; }

void BFilePanel::Show() { backend::panel_show(this); }

void BFilePanel::answered(const std::string *chosen_path) {
  // No path, an empty one, or one ending in a slash names no file to save, so the target hears of
  // a cancel. Past this check the name sent on is never empty.
  if (!chosen_path || chosen_path->empty() || chosen_path->back() == '/') {
    target_.SendMessage(BMessage(PANEL_CANCELLED));
    return;
  }
  auto slash = chosen_path->rfind('/');
  entry_ref dir;
  std::string name;
  // A bare name is taken to lie in the panel's directory, or in "." if none was set.
  if (slash == std::string::npos) {
    dir.path = directory_.empty() ? "." : directory_;
    name = *chosen_path;
  } else {
    // "/tmp/a.txt" splits into "/tmp" and "a.txt". For "/a.txt" the part before the slash would be
    // empty, so the root is named explicitly.
    dir.path = slash == 0 ? "/" : chosen_path->substr(0, slash);
    name = chosen_path->substr(slash + 1);
  }
  BMessage m(SAVE_REQUESTED);
  m.AddRef("directory", dir);
  m.AddString("name", name);
  target_.SendMessage(m);
}
