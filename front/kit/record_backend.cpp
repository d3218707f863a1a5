// The recording backend: the layer without a display, for tests of the window's logic.
#include <cstdlib>
#include <deque>
#include <new>
#include <utility>

#include "backend.h"
#include "engine.h"
#include "record.h"

namespace {
std::vector<std::string> log_lines;
struct alert_script {
  int32 answer;
  std::function<void()> meanwhile;
};
std::deque<alert_script> alert_answers;
struct save_script {
  bool cancel;
  std::string path;
};
std::deque<save_script> save_answers;
std::vector<rec::engine_run> runs;
int beep_count = 0;
bool quit_flag = false;
int last_status = -1;
std::function<void()> on_check;
std::vector<std::string> last_messages;
BAlert *waiting_alert = nullptr;
bool waiting_dismissed = false;
// An arbitrary start, far from zero, as a real monotonic clock would be.
bigtime_t clock_now = 1'000'000'000;

// Finds only runs that are alive, so calls on an ended or killed id return STATUS_NOT_FOUND. The
// pointer is good only until runs grows or is cleared.
rec::engine_run *find_run(thread_id id) {
  for (auto &r : runs)
    if (r.id == id && r.alive) return &r;
  return nullptr;
}

std::string describe(BAlert *a) {
  std::string s = "alert (" + a->Title() + ") " + a->Text() + " [";
  for (size_t i = 0; i < a->Buttons().size(); ++i) s += (i ? "|" : "") + a->Buttons()[i];
  return s + "]";
}
}  // namespace

namespace rec {
std::vector<std::string> &calls() { return log_lines; }

void reset() {
  log_lines.clear();
  alert_answers.clear();
  save_answers.clear();
  runs.clear();
  beep_count = 0;
  quit_flag = false;
  last_status = -1;
  on_check = nullptr;
  last_messages.clear();
}

void run_messages() { dispatch_messages(); }

void pulse(BWindow *w) {
  w->pulse();
  run_messages();
}

void press(BControl *c) {
  c->Invoke();
  run_messages();
}

// Unlike press, this delivers no messages; call run_messages for that.
void type_text(BTextControl *c, const std::string &text) { c->text_edited(text); }

void script_alert(int32 answer, std::function<void()> meanwhile) {
  alert_answers.push_back({answer, std::move(meanwhile)});
}

void script_save(const std::string &full_path) { save_answers.push_back({false, full_path}); }

void script_save_cancel() { save_answers.push_back({true, ""}); }

std::vector<engine_run> &engines() { return runs; }

void engine_ends(int exit_status) {
  if (runs.empty()) return;
  runs.back().alive = false;
  last_status = exit_status;
}

void when_engine_checked(std::function<void()> meanwhile) { on_check = std::move(meanwhile); }

void engine_says(const std::string &line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  last_messages.push_back(line);
  if (last_messages.size() > 8) last_messages.erase(last_messages.begin());
}

void resize(BWindow *w, float width, float height) {
  w->frame_resized(width, height);
  run_messages();
}

void tab(BWindow *w, bool forward) { w->navigate(forward); }

bool shortcut(BWindow *w, uint32 key, uint32 modifiers) {
  bool taken = w->shortcut_pressed(key, modifiers);
  run_messages();
  return taken;
}

// Seconds become microseconds, so 1.5 adds 1,500,000.
void advance_clock(double seconds) { clock_now += static_cast<bigtime_t>(seconds * 1e6); }

int beeps() { return beep_count; }
bool quit_called() { return quit_flag; }
}  // namespace rec

namespace backend {
void view_attached(BView *) {}
void view_detached(BView *) {}
void view_changed(BView *) {}
void view_focused(BView *) {}
void view_moved(BView *) {}

float string_width(const BView *, const std::string &text) {
  float w = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) w += rec::char_width;
  return w;
}
void window_created(BWindow *) {}
void window_destroyed(BWindow *) {}
void window_changed(BWindow *) {}
void window_shown(BWindow *, bool) {}
void window_pulse_rate(BWindow *) {}
void window_size_limits(BWindow *) {}
void messages_queued() {}

// Returns once the queue is empty instead of waiting for input. quitting() is tested only between
// full drains, so messages queued behind the one that called Quit are still delivered.
void run(BApplication *app) {
  while (!app->quitting() && messages_pending()) dispatch_messages();
}

void quit(BApplication *) { quit_flag = true; }

int32 alert_go(BAlert *a) {
  log_lines.push_back(describe(a));
  if (alert_answers.empty()) {
    log_lines.push_back("unscripted alert");
    return 0;
  }
  alert_script s = std::move(alert_answers.front());
  alert_answers.pop_front();
  BAlert *outer = std::exchange(waiting_alert, a);
  bool outer_dismissed = std::exchange(waiting_dismissed, false);
  if (s.meanwhile) s.meanwhile();
  const bool dismissed = waiting_dismissed;
  waiting_alert = outer;
  waiting_dismissed = outer_dismissed;
  if (dismissed) {
    log_lines.push_back("alert dismissed");
    return ALERT_DISMISSED;
  }
  return s.answer;
}

void alert_dismiss(BAlert *a) {
  if (a == waiting_alert) waiting_dismissed = true;
}

void alert_show(BAlert *a) {
  log_lines.push_back(describe(a) + " (not waiting)");
  // Nobody will close this alert, so it is freed at once; the caller's pointer is dead when Go
  // returns.
  delete a;
}

void panel_show(BFilePanel *p) {
  log_lines.push_back("panel " + p->PanelDirectory() + " " + p->SaveText() + " " +
                      p->Window()->Title());
  // With no script the panel stays unanswered and its target gets no message.
  if (save_answers.empty()) return;
  save_script s = std::move(save_answers.front());
  save_answers.pop_front();
  // Answers inside Show, but the answer is posted as a message, so the target handles it later
  // from the queue.
  p->answered(s.cancel ? nullptr : &s.path);
}

void beep() {
  ++beep_count;
  log_lines.push_back("beep");
}

// Returns at once, so kit_start goes on to store the arguments.
void engine_mode(int, char **, engine_function) {}

bigtime_t now() { return clock_now; }
void watch_input(int, void (*)(int)) {}
void unwatch_input(int) {}
}  // namespace backend

// ---- the fake engine context ------------------------------------------------------------

void *engine_shared_area(size_t size) {
  static void *area = nullptr;
  static size_t area_size = 0;
  if (!area) {
    area = ::operator new(size, std::align_val_t(64));
    area_size = size;
    std::fill_n(static_cast<char *>(area), size, 0);
  }
  return size <= area_size ? area : nullptr;
}

thread_id spawn_engine(const char *name, int32 priority, int argc, char *const *argv) {
  rec::engine_run r;
  r.id = static_cast<thread_id>(1000 + runs.size());
  r.name = name ? name : "";
  r.priority = priority;
  std::string line = "spawn";
  for (int i = 0; i < argc; ++i) {
    r.argv.emplace_back(argv[i]);
    line += " " + r.argv.back();
  }
  log_lines.push_back(line);
  last_messages.clear();
  runs.push_back(std::move(r));
  return runs.back().id;
}

status_t resume_thread(thread_id id) {
  auto *r = find_run(id);
  if (!r) return STATUS_NOT_FOUND;
  // Resuming a run that is not stopped succeeds but leaves no line in the log, whereas each
  // suspend of a live run is logged.
  if (r->stopped) log_lines.push_back("resume");
  r->stopped = false;
  return STATUS_OK;
}

status_t suspend_thread(thread_id id) {
  auto *r = find_run(id);
  if (!r) return STATUS_NOT_FOUND;
  log_lines.push_back("suspend");
  r->stopped = true;
  return STATUS_OK;
}

status_t kill_thread(thread_id id) {
  auto *r = find_run(id);
  if (!r) return STATUS_NOT_FOUND;
  log_lines.push_back("kill");
  r->alive = false;
  r->killed = true;
  last_status = -1;
  return STATUS_OK;
}

status_t get_thread_info(thread_id id, thread_info *info) {
  // The hook is cleared before it is called, so it fires once and may itself check a run without
  // recursing. It comes before find_run so that a run it ends is already reported as gone, and so
  // that no pointer into runs is held while it may add to them.
  if (auto f = std::exchange(on_check, nullptr)) f();
  auto *r = find_run(id);
  if (!r) return STATUS_NOT_FOUND;
  if (info) {
    info->thread = id;
    info->stopped = r->stopped;
  }
  return STATUS_OK;
}

int last_engine_exit_status() { return last_status; }

std::vector<std::string> last_engine_messages() { return last_messages; }
