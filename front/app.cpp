// The application object and the engine runs it starts.
#include "front/app.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "front/files.h"
#include "front/params.h"
#include "front/progress.h"
#include "front/share.h"
#include "front/window.h"
#include "front/kit/interface.h"
#include "front/kit/translation.h"
#include "src/share.h"
#include "src/text_main.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

// Kills the current run if there is one; the file stays as the run left it.
void end_engine_run() {
  if (get_thread_info(ptg.engine_thread, nullptr) == STATUS_OK) kill_thread(ptg.engine_thread);
}

std::string current_directory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The file a run of the program's own arguments is writing and has not finished: the one
// its current transfer writes, while that transfer belongs to the retrieval going on and
// has not reached its length. Empty when there is none (between two files of a walk, say).
std::string unfinished_file() {
  shared_download_state &s = *download_state;
  const long length = s.file_length.load(relaxed);
  if (s.transfer_serial.load(relaxed) == 0 ||
      s.transfer_retrieval.load(relaxed) != s.retrieval_serial.load(relaxed) ||
      (length != 0 && s.current_value.load(relaxed) >= length))
    return "";
  return s.local_file.get();
}
}  // namespace

void finish_engine_run() {
  // A run whose file is complete still closes it, sets its time and prints its summary,
  // which takes milliseconds; one still going after this is a walk over further files.
  for (int waited = 0; waited < 500; waited += 10) {
    if (get_thread_info(ptg.engine_thread, nullptr) != STATUS_OK) return;
    usleep(10 * 1000);
  }
  end_engine_run();
}

void add_resources() {
  add_image_resource(four_cc("RGBB"), 111, "pause.tga");
  add_image_resource(four_cc("RGBB"), 222, "play.tga");
  add_image_resource(four_cc("RGBB"), 333, "back.tga");
  add_image_resource(ICON_TYPE, 16, "pellam-16.tga");
  add_image_resource(ICON_TYPE, 32, "pellam-32.tga");
}

PellamApplication::PellamApplication() : BApplication("application/x-vnd.tovik-pellam") {
  main_window = new TWindow(BRect(100, 80, 700, 112));
  main_window->Show();
}

PellamApplication::~PellamApplication() {
  end_engine_run();
  delete main_window;
}

void PellamApplication::MessageReceived(BMessage *m) {
  if (m->what == BEEP_REQUEST) beep();
}

void PellamApplication::ArgvReceived(int32 argc, char **argv) {
  shared_download_state &s = *download_state;
  if (s.is_command_line.load(relaxed) == 1) s.params_entered.store(1, relaxed);
  main_window->SetTitle("Pellam - Connecting...");

  Lock();
  main_window->Lock();
  if (ParamView *p = main_window->param_view) {
    p->RemoveSelf();
    delete p;
    main_window->param_view = nullptr;
  }
  if (TView *old = main_window->progress_view) {
    old->RemoveSelf();
    delete old;
  }
  main_window->progress_view = new TView(main_window->Bounds(), "");
  main_window->AddChild(main_window->progress_view);
  // The last download stopped the pulses and may have ended paused: this one starts fresh.
  main_window->SetPulseRate(500000);
  ptg.paused = false;
  main_window->Unlock();
  Unlock();

  // Only one run at a time writes the shared state.
  end_engine_run();
  engine_argv.assign(argv, argv + argc);
  // The same command line as a run left unfinished continues its file, as the URL entry
  // does with the file chosen again.
  if (s.is_command_line.load(relaxed) == 1 && argc > 1 &&
      take_partial(std::vector<std::string>(argv + 1, argv + argc), current_directory()))
    engine_argv.insert(engine_argv.begin() + 1, "--continue");
  engine_argc = static_cast<int>(engine_argv.size());
  std::vector<char *> vector;
  for (auto &a : engine_argv) vector.push_back(a.data());
  vector.push_back(nullptr);
  ptg.engine_thread = spawn_engine("vorn_function", 10, engine_argc, vector.data());
  resume_thread(ptg.engine_thread);
}

int PellamApplication::StartEngines(int argc, char **argv) {
  std::printf("\n\nArguments passed to the original Vorn main function \n");
  for (long i = 0; i < argc; ++i) std::printf("%ld: %s\n", i, argv[i]);
  std::fflush(stdout);
  return text_main(argc, argv);
}

int engine_entry(int argc, char **argv) {
  if (!use_shared_download_state()) return 1;
  return PellamApplication::StartEngines(argc, argv);
}

void PellamApplication::download_ended() {
  if (quit_question_) quit_question_->Dismiss();
}

void PellamApplication::keep_for_later() {
  shared_download_state &s = *download_state;
  if (s.is_command_line.load(relaxed) != 1 || s.files_done.load(relaxed) != 0 ||
      engine_argv.size() < 2)
    return;
  const std::string path = unfinished_file();
  if (path.empty()) return;
  remember_partial(std::vector<std::string>(engine_argv.begin() + 1, engine_argv.end()),
                   current_directory(), path, s.transfer_url.get());
}

bool PellamApplication::QuitRequested() {
  shared_download_state &s = *download_state;
  if (s.params_entered.load(relaxed) == 0) return true;
  if (s.download_over.load(relaxed) == 1) {
    // Paused (or over): no question, and a paused file stays for later.
    if (ptg.paused) keep_for_later();
    return true;
  }
  // The window is modal behind the question, but a second close could still arrive.
  if (asking_) return false;
  asking_ = true;
  auto ask = [this](BAlert *question) {
    quit_question_ = question;
    int32 answer = question->Go();
    quit_question_ = nullptr;
    return answer;
  };
  int32 answer = ask(new BAlert("Quit Pellam", "Do you really wish to abort this download?",
                                "Cancel", "Erase file", "Continue later", WIDTH_FROM_WIDEST,
                                INFO_ALERT));
  asking_ = false;
  // The download ended while the question was open: nothing is left to ask about.
  if (answer == ALERT_DISMISSED) return true;

  // The download went on while the question was open: act on how things stand now.
  const bool completed = s.can_restart.load(relaxed) == 1 && s.error_happened.load(relaxed) == 0;
  const bool running = s.download_over.load(relaxed) == 0;
  switch (answer) {
    case 1: {
      if (completed) return true;
      // The file chosen in the save panel, or for a download started with the program's
      // own arguments, the one the engine said it was writing and has not finished.
      std::string name = s.is_command_line.load(relaxed) == 0 ? s.save_name.get()
                                                               : unfinished_file();
      end_engine_run();
      if (!name.empty() && name != "(...)") unlink(name.c_str());
      return true;
    }
    case 2:
      if (running && s.server_supports_resume.load(relaxed) == 0) {
        asking_ = true;
        int32 sure = ask(new BAlert("Quit Pellam",
                                    "Warning, server does not support resuming aborted "
                                    "downloads, your file will be lost if you close connection.",
                                    "Cancel", "Do it anyway", nullptr, WIDTH_FROM_WIDEST,
                                    INFO_ALERT));
        asking_ = false;
        if (sure == ALERT_DISMISSED) return true;
        if (sure != 1) return false;
      }
      keep_for_later();
      return true;
    default:
      return false;
  }
}
