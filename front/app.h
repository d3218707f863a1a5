// The application object: owns the window, starts each engine run and decides about quitting.
#pragma once

#include <string>
#include <vector>

#include "front/kit/app.h"
#include "front/kit/interface.h"

class TWindow;

constexpr uint32 BEEP_REQUEST = four_cc("mmbp");

class PellamApplication : public BApplication {
 public:
  PellamApplication();
  // Ends a run still going (the file stays as it is) and closes the window.
  ~PellamApplication() override;
  void MessageReceived(BMessage *message) override;
  bool QuitRequested() override;
  void ArgvReceived(int32 argc, char **argv) override;
  // The run ended (complete or aborted): a quit question still open about it closes, and the
  // quit goes ahead without one.
  void download_ended();

  // The whole of one engine run, in the run's own process: prints the argument list and runs
  // the engine's command-line driver. Its result is the run's exit status.
  static int StartEngines(int argc, char **argv);

  TWindow *main_window;
  int engine_argc = 0;
  std::vector<std::string> engine_argv;

 private:
  // A run started with the program's own arguments and left unfinished is remembered, so
  // that the same command line continues its file.
  void keep_for_later();

  bool asking_ = false;
  BAlert *quit_question_ = nullptr;
};

// The program's resources: image files of the button pictures.
void add_resources();

// On the way back to the URL entry: lets the last run end on its own for a moment, then ends
// it, so that the next download starts from a clean state. A run started with -r can still
// be walking over further files when its first one is complete.
void finish_engine_run();

// The engine mode's entry: attaches to the shared download state, then StartEngines.
int engine_entry(int argc, char **argv);
