// What the layer's common part asks of a backend (the toolkit one, or the recording one).
// Only kit sources include this.
#pragma once

#include "app.h"
#include "interface.h"
#include "storage.h"

namespace backend {
// The view is now part of a window (its parent already is): make its toolkit object.
void view_attached(BView *v);
// The view is leaving its window (its children already left): drop its toolkit object.
void view_detached(BView *v);
// Something the view shows changed.
void view_changed(BView *v);
// The view takes the keyboard focus of its window.
void view_focused(BView *v);
// The view's frame changed (moved, resized, or its parent moved it along).
void view_moved(BView *v);
// The width in pixels of a text as the view draws it.
float string_width(const BView *v, const std::string &text);
void window_created(BWindow *w);
void window_destroyed(BWindow *w);
// Title or look changed.
void window_changed(BWindow *w);
void window_shown(BWindow *w, bool shown);
void window_pulse_rate(BWindow *w);
void window_size_limits(BWindow *w);
// A message was queued: make sure dispatch_messages runs soon from the event loop.
void messages_queued();
// Runs the event loop until app->quitting().
void run(BApplication *app);
void quit(BApplication *app);
// Shows the alert and waits for the index of the button chosen.
int32 alert_go(BAlert *alert);
// Shows the alert without waiting; deletes it once answered.
void alert_show(BAlert *alert);
// Ends the wait of alert_go for this alert with ALERT_DISMISSED (nothing when it is not
// waited on).
void alert_dismiss(BAlert *alert);
// Shows the panel; the answer comes through panel->answered.
void panel_show(BFilePanel *panel);
void beep();
// The monotonic clock, in microseconds.
bigtime_t now();
// Calls ready(fd) from the event loop whenever fd has something to read (or has ended),
// until unwatch_input.
void watch_input(int fd, void (*ready)(int fd));
void unwatch_input(int fd);
// In an engine run's own process: runs engine on the run's arguments and ends the process.
// Otherwise returns.
void engine_mode(int argc, char **argv, engine_function engine);
}  // namespace backend
