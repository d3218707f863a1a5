// The progress view: polls the download state on every pulse and draws it.
#include "front/progress.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "front/app.h"
#include "front/share.h"
#include "front/window.h"
#include "front/kit/translation.h"
#include "src/share.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr uint32 RGBB = four_cc("RGBB");

void post_title_update(BView *v) {
  if (v->Window()) v->Window()->PostMessage(UPDATE_TITLE);
}
}  // namespace

BPicture *button_picture(BView *parent, int32 id) {
  std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(RGBB, id));
  if (!bitmap) bitmap = std::make_unique<BBitmap>(BRect(0, 0, 25, 21), RGB32);
  auto *temp = new BView(BRect(0, 0, 25, 21), "temp", FOLLOW_LEFT_TOP, VIEW_WILL_DRAW);
  parent->AddChild(temp);
  temp->BeginPicture(new BPicture);
  temp->DrawBitmap(bitmap.get());
  BPicture *picture = temp->EndPicture();
  parent->RemoveChild(temp);
  delete temp;
  return picture;
}

TView::TView(BRect frame, const char *name)
    : BView(frame, name, FOLLOW_ALL_SIDES, VIEW_WILL_DRAW | VIEW_PULSE_NEEDED) {
  SetViewColor({216, 216, 216, 255});
  const float w = Bounds().Width();

  status_bar = new BStatusBar(BRect(0, 0, w - 32, 20), nullptr, nullptr, nullptr);
  status_bar->SetBarHeight(7);
  status_bar->SetBarColor(ptg.bar_color);
  status_bar->SetText("(URL)");
  status_bar->SetTrailingText("(0% - 0 bytes)");
  AddChild(status_bar);

  speed_view = new BStringView(BRect(0, 24, (w - 32) * 0.5f - 48, 34), "", "(speed)",
                               FOLLOW_LEFT_TOP, VIEW_WILL_DRAW);
  AddChild(speed_view);

  time_view = new BStringView(BRect((w - 32) * 0.5f - 48, 24, w - 32, 34), "",
                              "(remaining time)", FOLLOW_LEFT_TOP, VIEW_WILL_DRAW);
  time_view->SetAlignment(ALIGN_RIGHT);
  AddChild(time_view);

  InitDisplay();
}

void TView::InitDisplay() {
  last_time = 0;
  last_value = -1;
  first_display = true;
}

void TView::AttachedToWindow() {
  const float w = Bounds().Width(), h = Bounds().Height();
  BRect frame(w - 28, 6, w - 2, h - 4);
  std::unique_ptr<BPicture> play(button_picture(this, 222));
  std::unique_ptr<BPicture> pause(button_picture(this, 111));
  pause_button = new BPictureButton(frame, "", pause.get(), play.get(),
                                    new BMessage(PAUSE_BUTTON), TWO_STATE_BUTTON,
                                    FOLLOW_LEFT_TOP, VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  AddChild(pause_button);
  // The strip's only control: Space or Return pauses at once.
  pause_button->MakeFocus(true);
}

void TView::Pulse() { SetDisplay(); }

void TView::Paused(bool paused) {
  const bigtime_t now = system_time();
  shared_download_state &s = *download_state;
  if (paused) {
    // Before the transfer has begun the engine's clock is not running yet.
    const bool transferring =
        s.file_length.load(relaxed) != 0 || s.current_value.load(relaxed) != 0;
    paused_at_ = transferring ? now : 0;
  } else if (paused_at_) {
    paused_seconds_ += static_cast<double>(now - paused_at_) / 1e6;
    paused_at_ = 0;
  }
}

// The seconds the current transfer has spent transferring: the engine's clock less the
// pauses. A clock that went back belongs to a new transfer, which has had no pause yet; and
// right after a pause the engine has not yet moved its clock past it, so the time stands
// still until it has.
double TView::transfer_seconds() {
  const long t = download_state->the_time.load(relaxed);
  if (t < engine_time_) {
    paused_seconds_ = 0;
    transfer_time_ = 0;
  }
  engine_time_ = t;
  transfer_time_ = std::max(transfer_time_, static_cast<double>(t) - paused_seconds_);
  return transfer_time_;
}

void TView::show_counts(long current, long length) {
  std::snprintf(text, sizeof text, "(%ld / %ld)", current, length);
  status_bar->SetTrailingText(text);
}

void TView::take_url_name() {
  shared_download_state &s = *download_state;
  std::string url = s.the_url.get();
  if (s.is_command_line.load(relaxed) == 1) {
    auto slash = url.rfind('/');
    if (slash != std::string::npos) s.only_file_name.set(url.substr(slash + 1));
  }
  status_bar->SetText(url.c_str());
  first_display = false;
}

// The status line is the engine's until this view writes its percentage over it; keep what
// the engine said last, to tell why if the download fails.
void TView::note_engine_info() {
  std::string info = download_state->the_info.get();
  if (info != own_info_ && info != "(PAUSED)" && info != "..." && info != "(...)")
    engine_info_ = info;
}

void TView::SetDisplay() {
  shared_download_state &s = *download_state;
  // Looked at first: the counts read after a run has gone are its last ones.
  const bool gone = get_thread_info(ptg.engine_thread, &thread_state) != STATUS_OK;
  const long current = s.current_value.load(relaxed);
  const long length = s.file_length.load(relaxed);
  note_engine_info();

  if (s.download_over.load(relaxed) == 0 && length != 0) {
    show_counts(current, length);
    percent = static_cast<float>(static_cast<double>(current) / static_cast<double>(length) * 100);
    if (current != 0) {
      std::snprintf(text, sizeof text, " %.2f%% ", percent);
      own_info_ = text;
      s.the_info.set(text);
      post_title_update(this);
      float step = percent - status_bar->CurrentValue();
      if (step >= 0.5f) status_bar->Update(step);
    }
    // Speed is measured from where the transfer began, and again from where a retry began.
    const double t = transfer_seconds();
    if (last_value < 0 || t < last_time || current < last_value) {
      last_time = 0;
      last_value = std::min(current, s.transfer_start.load(relaxed));
    }
    if (t - last_time > 4) {
      speed = static_cast<float>(static_cast<double>((current - last_value) >> 10) /
                                 (t - last_time));
      last_value = current;
      last_time = t;
      DoDisplay();
    }
    if (first_display) take_url_name();
    if (current == length) {
      complete(current, length);
      return;
    }
  }

  TimeDisplay();
  post_title_update(this);

  if (gone) engine_gone();
}

void TView::complete(long current, long length) {
  show_counts(current, length);
  if (first_display) take_url_name();
  StopDownload();
  FinalDisplay();
}

namespace {
// A log line as the strip shows it: without the clock time and transfer rate the engine
// puts before its messages, and without control characters.
std::string shown_reason(std::string line) {
  auto digits = [&](size_t at) {
    return at + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) &&
           std::isdigit(static_cast<unsigned char>(line[at + 1]));
  };
  if (line.size() > 9 && digits(0) && line[2] == ':' && digits(3) && line[5] == ':' &&
      digits(6) && line[8] == ' ') {
    line.erase(0, 9);
    if (line.starts_with("(")) {
      auto dash = line.find(") - ");
      if (dash != std::string::npos) line.erase(0, dash + 4);
    }
  }
  for (char &c : line)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = '?';
  auto end = line.find_last_not_of(' ');
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}
}  // namespace

// Why the run ended before the file was complete, in the engine's words where it left any.
std::string TView::abort_reason() const {
  if (last_engine_exit_status() == -1) return "The download engine stopped unexpectedly.";
  for (const std::string &said : {last_engine_message(), engine_info_}) {
    std::string reason = shown_reason(said);
    if (!reason.empty()) return reason;
  }
  return "The download ended before the file was complete.";
}

void TView::engine_gone() {
  shared_download_state &s = *download_state;
  // A run that never learnt the size can still have finished well: believe its exit status.
  const long current = s.current_value.load(relaxed);
  const long length = s.file_length.load(relaxed);
  if (s.download_over.load(relaxed) == 0 &&
      ((length != 0 && current == length) || (length == 0 && last_engine_exit_status() == 0))) {
    complete(current, length == 0 ? current : length);
    return;
  }
  note_engine_info();
  if (first_display) take_url_name();
  const std::string reason = abort_reason();
  status_bar->SetText(reason.c_str());
  status_bar->SetBarColor(ptg.error_color);
  status_bar->Invalidate();
  s.the_info.set(reason);
  s.error_happened.store(1, relaxed);
  // A file this download made and the engine never wrote to is no download at all.
  remove_if_empty(ptg.created);
  ptg.created = created_file();
  StopDownload();
}

namespace {
// A speed in kilobytes per second, in the unit that suits its size, after a leading text.
void format_speed(char *buf, size_t size, const char *lead, float kb) {
  if (kb > 1024)
    std::snprintf(buf, size, "%s%3.2f Mb/sec (WOW!)", lead, kb / 1024);
  else if (kb > 1)
    std::snprintf(buf, size, "%s%3.2f kb/sec", lead, kb);
  else
    std::snprintf(buf, size, "%s%3.0f bytes/sec", lead, kb * 1024);
}
}  // namespace

void TView::DoDisplay() {
  format_speed(text, sizeof text, "Download speed: ", speed);
  speed_view->SetText(text);
}

void TView::TimeDisplay() {
  shared_download_state &s = *download_state;
  const long t = static_cast<long>(transfer_seconds());
  if (s.download_over.load(relaxed)) {
    std::snprintf(text, sizeof text, "Elapsed time:  %ld h %ld min %ld s", t / 3600,
                  (t / 60) % 60, t % 60);
  } else {
    long left = s.file_length.load(relaxed) - s.current_value.load(relaxed);
    long r = speed > 0 && left > 0 ? static_cast<long>(static_cast<double>(left) / (speed * 1024.0))
                                   : 0;
    std::snprintf(text, sizeof text,
                  "Elapsed time:  %ld h %ld min %ld s     Remaining time: %ld h %ld min %ld s",
                  t / 3600, (t / 60) % 60, t % 60, r / 3600, (r / 60) % 60, r % 60);
  }
  time_view->SetText(text);
}

void TView::FinalDisplay() {
  shared_download_state &s = *download_state;
  // Only what this transfer brought counts, over the time it spent transferring; one done
  // within its first second counts as taking one.
  const double t = std::max(1.0, transfer_seconds());
  const long start = std::min(s.transfer_start.load(relaxed), s.current_value.load(relaxed));
  const long bytes = s.current_value.load(relaxed) - std::max(0L, start);
  const float a = static_cast<float>(static_cast<double>(bytes) / 1024.0 / t);
  speed = a;
  format_speed(text, sizeof text, "Average download speed: ", a);
  speed_view->SetText(text);
  TimeDisplay();
  status_bar->SetBarColor(ptg.done_color);
  status_bar->Update(100);
  status_bar->Invalidate();
  s.the_info.set("This download completed succesfully.");
  post_title_update(this);
}

void TView::StopDownload() {
  beep();
  download_state->download_over.store(1, relaxed);
  if (Window()) Window()->SetPulseRate(0);
  post_title_update(this);
  SetBackButton();
}

void TView::SetBackButton() {
  download_state->can_restart.store(1, relaxed);
  be_app->Lock();
  if (Window()) Window()->Lock();
  BRect frame = pause_button ? pause_button->Frame() : BRect();
  std::unique_ptr<BPicture> back(button_picture(this, 333));
  if (pause_button) {
    pause_button->RemoveSelf();
    delete pause_button;
  }
  pause_button = new BPictureButton(frame, "", back.get(), back.get(), new BMessage(PAUSE_BUTTON),
                                    ONE_STATE_BUTTON, FOLLOW_LEFT_TOP,
                                    VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  AddChild(pause_button);
  pause_button->MakeFocus(true);
  if (Window()) Window()->Unlock();
  be_app->Unlock();
}
