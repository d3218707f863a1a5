// The progress view: polls the download state on every pulse and draws the engine's run.
#include "front/progress.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "front/app.h"
#include "front/files.h"
#include "front/share.h"
#include "front/window.h"
#include "front/kit/translation.h"
#include "src/share.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr uint32 RGBB = four_cc("RGBB");
// After this long without a byte the strip says that the transfer waits, and how long.
constexpr double quiet_after = 2.0;
// Room between the label and the counts at the bar's right end.
constexpr float label_gap = 8;

void post_title_update(BView *v) {
  if (v->Window()) v->Window()->PostMessage(UPDATE_TITLE);
}

bool known(const std::string &url) { return !url.empty() && url != "(...)"; }

// "1 file", "3 files".
std::string files_text(long n) {
  return std::to_string(n) + (n == 1 ? " file" : " files");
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
    : BView(frame, name, FOLLOW_ALL_SIDES, VIEW_WILL_DRAW | VIEW_PULSE_NEEDED),
      run_started_(system_time()) {
  SetViewColor({216, 216, 216, 255});
  const float w = Bounds().Width();

  // A wider strip gives the bar and the time line the room; the speed line and the button
  // keep their size.
  status_bar = new BStatusBar(BRect(0, 0, w - 32, 20), nullptr, nullptr, nullptr);
  status_bar->SetResizingMode(FOLLOW_LEFT_RIGHT | FOLLOW_TOP);
  status_bar->SetBarHeight(7);
  status_bar->SetBarColor(ptg.bar_color);
  status_bar->SetText("(URL)");
  status_bar->SetTrailingText("(0% - 0 bytes)");
  AddChild(status_bar);

  speed_view = new BStringView(BRect(0, 24, (w - 32) * 0.5f - 48, 34), "", "(speed)",
                               FOLLOW_LEFT_TOP, VIEW_WILL_DRAW);
  AddChild(speed_view);

  time_view = new BStringView(BRect((w - 32) * 0.5f - 48, 24, w - 32, 34), "",
                              "(remaining time)", FOLLOW_LEFT_RIGHT | FOLLOW_TOP, VIEW_WILL_DRAW);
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
                                    FOLLOW_RIGHT | FOLLOW_TOP, VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  AddChild(pause_button);
  // The strip's only control: Space or Return pauses at once.
  pause_button->MakeFocus(true);
}

void TView::Pulse() { SetDisplay(); }

void TView::FrameResized(float, float) { draw_texts(); }

void TView::Paused(bool paused) {
  const bigtime_t now = system_time();
  shared_download_state &s = *download_state;
  if (paused) {
    // Before the transfer has begun the engine's clock is not running yet.
    const bool transferring =
        s.file_length.load(relaxed) != 0 || s.current_value.load(relaxed) != 0;
    paused_at_ = transferring ? now : 0;
    run_paused_at_ = now;
  } else {
    if (paused_at_) {
      paused_seconds_ += static_cast<double>(now - paused_at_) / 1e6;
      paused_at_ = 0;
    }
    if (run_paused_at_) {
      run_paused_ += now - run_paused_at_;
      run_paused_at_ = 0;
    }
  }
}

double TView::run_seconds() const {
  const bigtime_t now = system_time();
  bigtime_t paused = run_paused_ + (run_paused_at_ ? now - run_paused_at_ : 0);
  return static_cast<double>(now - run_started_ - paused) / 1e6;
}

double TView::quiet_seconds() const { return std::max(0.0, run_seconds() - data_at_); }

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

// The engine's fields as of one transfer: a transfer that begins while they are read
// changes the serial, and they are read again.
TView::snapshot TView::look() const {
  shared_download_state &s = *download_state;
  snapshot n;
  for (int tries = 0; tries < 3; ++tries) {
    n.serial = s.transfer_serial.load(acquire);
    n.retrieval = s.retrieval_serial.load(acquire);
    const long of = s.transfer_retrieval.load(relaxed);
    n.current = s.current_value.load(relaxed);
    n.length = s.file_length.load(relaxed);
    n.transfer_url = s.transfer_url.get();
    n.url = s.the_url.get();
    n.transferring = n.serial > 0 && of == n.retrieval;
    if (s.transfer_serial.load(acquire) == n.serial &&
        s.retrieval_serial.load(acquire) == n.retrieval)
      break;
  }
  n.files = s.files_done.load(acquire);
  n.bytes = s.bytes_done.load(relaxed);
  return n;
}

void TView::set_status(const std::string &status) {
  own_info_ = status;
  download_state->the_info.set(status);
}

void TView::set_label(const std::string &label) {
  if (label == label_ && !first_display) return;
  label_ = label;
  first_display = false;
  shared_download_state &s = *download_state;
  if (s.is_command_line.load(relaxed) == 1) {
    auto slash = label.rfind('/');
    if (slash != std::string::npos) s.only_file_name.set(label.substr(slash + 1));
  }
}

void TView::set_trailing(const std::string &trailing) { trailing_ = trailing; }

// The label in the room the counts leave it, shortened in the middle (a long URL keeps its
// beginning and its file name), and the counts, in one change: a label is never drawn
// beside another file's counts.
void TView::draw_texts() {
  std::string shown = first_display ? status_bar->Text() : label_;
  if (!first_display) {
    const float room =
        status_bar->Bounds().Width() - status_bar->StringWidth(trailing_.c_str()) - label_gap;
    status_bar->TruncateString(&shown, TRUNCATE_MIDDLE, room);
  }
  if (shown != status_bar->Text() || trailing_ != status_bar->TrailingText())
    status_bar->Update(0, shown.c_str(), trailing_.c_str());
}

void TView::show_counts(long current, long length, long files) {
  std::snprintf(text, sizeof text, "(%ld / %ld)", current, length);
  set_trailing(files > 0 ? files_text(files) + " done  " + text : std::string(text));
}

// The status line is the engine's until this view writes over it; keep what the engine said
// last, to tell why if the download fails.
void TView::note_engine_info() {
  std::string info = download_state->the_info.get();
  if (info != own_info_ && info != "(PAUSED)" && info != "..." && info != "(...)")
    engine_info_ = info;
}

// A new transfer: of the next file of the run, or the same file again after a retry.
void TView::new_transfer(const snapshot &now) {
  shown_serial_ = now.serial;
  shown_current_ = -1;
  data_at_ = run_seconds();
  status_bar->Reset();
  set_trailing(files_shown(now));
  last_value = -1;
  last_time = 0;
}

// The trailing text while no counts are shown: the files done of a run of many, or nothing
// yet.
std::string TView::files_shown(const snapshot &now) const {
  return many_ && now.files > 0 ? files_text(now.files) + " done" : "(0% - 0 bytes)";
}

// The engine is retrieving a URL whose body has not begun: connecting, waiting for the
// answer, or between two files of a walk.
void TView::show_waiting(const snapshot &now) {
  if (now.retrieval != shown_retrieval_) {
    shown_retrieval_ = now.retrieval;
    data_at_ = run_seconds();
    status_bar->Reset();
    set_status("Connecting...");
  }
  set_trailing(files_shown(now));
  if (known(now.url)) set_label(url_without_credentials(now.url));
}

void TView::show_transfer(const snapshot &now) {
  shared_download_state &s = *download_state;
  shown_retrieval_ = now.retrieval;
  if (now.serial != shown_serial_) new_transfer(now);
  if (now.length != 0) show_counts(now.current, now.length, many_ ? now.files : 0);
  set_label(url_without_credentials(now.transfer_url));
  if (now.current != shown_current_) {
    // The first look at a transfer counts as its start; every look after that at a count
    // that moved is data.
    if (shown_current_ >= 0) data_at_ = run_seconds();
    shown_current_ = now.current;
  }
  if (now.length == 0) return;
  percent = static_cast<float>(static_cast<double>(now.current) /
                               static_cast<double>(now.length) * 100);
  if (now.current != 0) {
    std::snprintf(text, sizeof text, " %.2f%% ", percent);
    set_status(text);
    float step = percent - status_bar->CurrentValue();
    if (step >= 0.5f) status_bar->Update(step);
  }
  // Speed is measured from where the transfer began, and again from where a retry began.
  const double t = transfer_seconds();
  if (last_value < 0 || t < last_time || now.current < last_value) {
    last_time = 0;
    last_value = std::min(now.current, s.transfer_start.load(relaxed));
  }
  if (t - last_time > 4) {
    speed = static_cast<float>(static_cast<double>((now.current - last_value) >> 10) /
                               (t - last_time));
    last_value = now.current;
    last_time = t;
    DoDisplay();
  }
}

// More than one retrieval, more than one file done, or a transfer going on after a file was
// done (the next file of an FTP tree, which is one retrieval).
void TView::note_many(const snapshot &now) {
  many_ = many_ || now.retrieval > 1 || now.files > 1 ||
          (now.files == 1 && now.transferring && now.length != 0 && now.current < now.length);
}

void TView::SetDisplay() {
  shared_download_state &s = *download_state;
  // Looked at first: the counts read after a run has gone are its last ones.
  const bool gone = get_thread_info(ptg.engine_thread, &thread_state) != STATUS_OK;
  const snapshot now = look();
  note_engine_info();

  note_many(now);
  if (s.download_over.load(relaxed) == 0) {
    if (now.transferring)
      show_transfer(now);
    else
      show_waiting(now);
    const long quiet = static_cast<long>(quiet_seconds());
    if (quiet >= quiet_after) {
      std::snprintf(text, sizeof text, "no data for %ld s", quiet);
      set_status(text);
      std::snprintf(text, sizeof text, "Download speed: no data for %ld s", quiet);
      speed_view->SetText(text);
      waiting_shown_ = true;
    } else if (waiting_shown_) {
      waiting_shown_ = false;
      DoDisplay();
    }
  }

  draw_texts();
  TimeDisplay();
  post_title_update(this);

  if (gone) run_ended(now);
}

// The run is over: its exit status says how it went. A run that never finished a file and
// stopped short of the length it announced did not succeed, whatever it says.
void TView::run_ended(const snapshot &now) {
  const bool short_file =
      now.files == 0 && now.transferring && now.length != 0 && now.current < now.length;
  if (last_engine_exit_status() == 0 && !short_file)
    complete(now);
  else
    aborted(now);
}

void TView::complete(const snapshot &now) {
  if (many_) {
    const std::string url = download_state->run_url.get();
    set_trailing("(" + files_text(now.files) + ", " + std::to_string(now.bytes) + " bytes)");
    set_label(url_without_credentials(known(url) ? url : now.url));
  } else {
    const long length = now.length == 0 ? now.current : now.length;
    show_counts(now.current, length, 0);
    set_label(url_without_credentials(now.serial > 0 ? now.transfer_url : now.url));
  }
  draw_texts();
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

// Lines that say nothing of why a run failed: advice to use an option (which the window
// cannot take: the reason is the line before), and the run's closing summary.
bool tells_no_reason(const std::string &line) {
  return line.find(", use `-") != std::string::npos || line.starts_with("FINISHED --") ||
         line.starts_with("Downloaded: ") || line.starts_with("Download quota (") ||
         line.starts_with("Converting ");
}
}  // namespace

// Why the run ended before the file was complete, in the engine's words where it left any.
std::string TView::abort_reason() const {
  if (last_engine_exit_status() == -1) return "The download engine stopped unexpectedly.";
  const std::vector<std::string> said = last_engine_messages();
  for (auto line = said.rbegin(); line != said.rend(); ++line) {
    if (tells_no_reason(*line)) continue;
    std::string reason = shown_reason(*line);
    if (!reason.empty()) return reason;
  }
  std::string reason = shown_reason(engine_info_);
  if (!reason.empty() && !tells_no_reason(reason)) return reason;
  return "The download ended before the file was complete.";
}

void TView::aborted(const snapshot &now) {
  shared_download_state &s = *download_state;
  note_engine_info();
  if (first_display && known(now.url)) set_label(url_without_credentials(now.url));
  const std::string reason = abort_reason();
  label_ = reason;
  first_display = false;
  draw_texts();
  status_bar->SetBarColor(ptg.error_color);
  status_bar->Invalidate();
  set_status(reason);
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
  const double quiet = quiet_seconds();
  if (s.download_over.load(relaxed)) {
    const long t = static_cast<long>(many_ ? run_seconds() : transfer_seconds());
    std::snprintf(text, sizeof text, "Elapsed time:  %ld h %ld min %ld s", t / 3600,
                  (t / 60) % 60, t % 60);
  } else if (quiet >= quiet_after) {
    // The engine's clock stands still without data; the wait is time all the same, and
    // how much is left cannot be told.
    const long t = static_cast<long>(transfer_seconds() + quiet);
    std::snprintf(text, sizeof text, "Elapsed time:  %ld h %ld min %ld s", t / 3600,
                  (t / 60) % 60, t % 60);
  } else {
    const long t = static_cast<long>(transfer_seconds());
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
  // Only what the run brought counts, over the time it spent: a walk's files over its whole
  // time, one file's transfer over its own. One done within its first second counts as
  // taking one.
  double t;
  long bytes;
  if (many_) {
    t = std::max(1.0, run_seconds());
    bytes = s.bytes_done.load(relaxed);
  } else {
    t = std::max(1.0, transfer_seconds());
    const long start = std::min(s.transfer_start.load(relaxed), s.current_value.load(relaxed));
    bytes = s.current_value.load(relaxed) - std::max(0L, start);
  }
  const float a = static_cast<float>(static_cast<double>(bytes) / 1024.0 / t);
  speed = a;
  format_speed(text, sizeof text, "Average download speed: ", a);
  speed_view->SetText(text);
  TimeDisplay();
  status_bar->SetBarColor(ptg.done_color);
  status_bar->Update(100);
  status_bar->Invalidate();
  set_status("This download completed succesfully.");
  post_title_update(this);
}

void TView::StopDownload() {
  beep();
  download_state->download_over.store(1, relaxed);
  if (Window()) Window()->SetPulseRate(0);
  post_title_update(this);
  SetBackButton();
  // A question about this download that is still open has lost its point.
  if (auto *app = dynamic_cast<PellamApplication *>(be_app)) app->download_ended();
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
                                    ONE_STATE_BUTTON, FOLLOW_RIGHT | FOLLOW_TOP,
                                    VIEW_WILL_DRAW | VIEW_NAVIGABLE);
  AddChild(pause_button);
  pause_button->MakeFocus(true);
  if (Window()) Window()->Unlock();
  be_app->Unlock();
}
