// The recording backend's controls: what tests use to play the person, the clock and the
// engine, and to read what the layer was asked to do. No display, no toolkit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "engine.h"
#include "interface.h"
#include "storage.h"

namespace rec {

// One engine run as the fake engine context saw it.
struct engine_run {
  thread_id id = 0;
  std::string name;
  int32 priority = 0;
  std::vector<std::string> argv;
  bool alive = true;
  bool stopped = false;
  bool killed = false;
};

// Every call the layer received that a person would see or hear, one line each: "beep",
// "alert (<title>) <text> [<button>|<button>]", "alert dismissed", "panel <directory> <save text> <title>", "suspend",
// "resume", "kill", "spawn <arg> <arg>...".
std::vector<std::string> &calls();
// Forgets everything recorded and scripted (not the views, which belong to their owners).
void reset();

// Delivers every queued message (and what those post in turn).
void run_messages();
// One pulse of the window, then the messages it caused.
void pulse(BWindow *window);
// Presses the control as a person would, then delivers the messages.
void press(BControl *control);
// Replaces the text of the control as a person typing would.
void type_text(BTextControl *control, const std::string &text);

// The answer to the next alert that waits, and what happens in the world while it is open.
// An alert nobody scripted is answered with button 0 and noted in calls() as "unscripted".
void script_alert(int32 answer, std::function<void()> meanwhile = {});
// The answer to the next save panel: a full path, or cancel.
void script_save(const std::string &full_path);
void script_save_cancel();

// The fake engine context's runs, oldest first.
std::vector<engine_run> &engines();
// The latest run ends by itself with this exit status.
void engine_ends(int exit_status);
// Runs `meanwhile` the next time the window asks whether a run exists, before it is answered.
void when_engine_checked(std::function<void()> meanwhile);
// The latest run writes this line to its log (the last eight are kept).
void engine_says(const std::string &line);

// The person drags the window to this size (width and height as in BRect).
void resize(BWindow *window, float width, float height);
// The person presses Tab (or Shift+Tab) in the window.
void tab(BWindow *window, bool forward = true);
// The person presses a key with modifiers in the window; whether a shortcut took it. The
// messages it caused are delivered.
bool shortcut(BWindow *window, uint32 key, uint32 modifiers);
// Every character is this many pixels wide here.
constexpr float char_width = 6;

// Moves the clock of system_time forward.
void advance_clock(double seconds);

// How many beeps were sounded since the last reset.
int beeps();
// Whether the application was told to quit.
bool quit_called();
}  // namespace rec
