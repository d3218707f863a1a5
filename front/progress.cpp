// The progress view: polls the download state on every pulse and draws it.
#include "front/progress.h"

#include <algorithm>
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
  last_value = 0;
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
}

void TView::Pulse() { SetDisplay(); }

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

void TView::SetDisplay() {
  shared_download_state &s = *download_state;
  const long current = s.current_value.load(relaxed);
  const long length = s.file_length.load(relaxed);
  const long t = s.the_time.load(relaxed);

  if (s.download_over.load(relaxed) == 0 && length != 0) {
    show_counts(current, length);
    percent = static_cast<float>(static_cast<double>(current) / static_cast<double>(length) * 100);
    if (current != 0) {
      std::snprintf(text, sizeof text, " %.2f%% ", percent);
      s.the_info.set(text);
      post_title_update(this);
      float step = percent - status_bar->CurrentValue();
      if (step >= 0.5f) status_bar->Update(step);
    }
    // A retry starts its transfer clock and count again: measure from there.
    if (t < last_time || current < last_value) {
      last_time = t;
      last_value = current;
    }
    if (t - last_time > 4) {
      speed = static_cast<float>((current - last_value) >> 10) / static_cast<float>(t - last_time);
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

  if (get_thread_info(ptg.engine_thread, &thread_state) != STATUS_OK) engine_gone();
}

void TView::complete(long current, long length) {
  show_counts(current, length);
  if (first_display) take_url_name();
  StopDownload();
  FinalDisplay();
}

void TView::engine_gone() {
  shared_download_state &s = *download_state;
  // The run may have written its last bytes after this pulse read the counts, and a run
  // that never learnt the size can still have finished well: believe its exit status then.
  const long current = s.current_value.load(relaxed);
  const long length = s.file_length.load(relaxed);
  if (s.download_over.load(relaxed) == 0 &&
      ((length != 0 && current == length) || (length == 0 && last_engine_exit_status() == 0))) {
    complete(current, length == 0 ? current : length);
    return;
  }
  status_bar->SetBarColor(ptg.error_color);
  status_bar->Invalidate();
  s.error_happened.store(1, relaxed);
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
  const long t = s.the_time.load(relaxed);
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
  // A download done within its first second counts as taking one.
  const long t = std::max(1L, s.the_time.load(relaxed));
  const float a = static_cast<float>(static_cast<double>(s.current_value.load(relaxed)) / 1024.0 /
                                     static_cast<double>(t));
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
  if (Window()) Window()->Unlock();
  be_app->Unlock();
}
