// The main window: URL entry, save panel, engine start, title, pause and back.
#include "front/window.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/app.h"
#include "front/params.h"
#include "front/progress.h"
#include "front/share.h"
#include "src/share.h"

const char *const about_text =
    "Pellam 0.1.2\n\n"
    "Downloads one file at a time over HTTP or FTP with the Vorn retriever 1.5.2.\n\n"
    "Type a URL, press Go and choose where to keep the file. The button on the right "
    "pauses and resumes; quitting during a download lets you erase the file or continue "
    "it later.";

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

// The start directory of the save panel: the person's home.
std::string home_directory() {
  if (const char *h = std::getenv("HOME"); h && *h) return h;
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Copies text into a buffer; false (and an empty buffer) when it does not fit whole.
template <size_t N>
bool copy_whole(char (&buf)[N], const char *prefix, const std::string &text) {
  int n = std::snprintf(buf, N, "%s%s", prefix, text.c_str());
  if (n < 0 || static_cast<size_t>(n) >= N) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

PellamApplication *app() { return static_cast<PellamApplication *>(be_app); }
}  // namespace

TWindow::TWindow(BRect frame)
    : BWindow(frame, "Pellam", TITLED_WINDOW, WINDOW_NOT_RESIZABLE | WINDOW_NOT_ZOOMABLE,
              CURRENT_WORKSPACE) {
  SetPulseRate(500000);
  SetLook(FLOATING_LOOK);
  param_view = new ParamView(Bounds(), "");
  AddChild(param_view);
  panel_created = false;
  PostMessage(UPDATE_TITLE);
}

TWindow::~TWindow() { delete save_panel; }

bool TWindow::QuitRequested() {
  be_app->PostMessage(QUIT_REQUESTED);
  return false;
}

void TWindow::MessageReceived(BMessage *m) {
  shared_download_state &s = *download_state;
  switch (m->what) {
    case URL_GO:
      url_go();
      break;
    case SAVE_REQUESTED:
      save_requested(m);
      break;
    case PANEL_CANCELLED:
      // Nothing was started: the strip is back to "no download asked for", so quitting
      // does not ask about one.
      if (!progress_view) {
        s.params_entered.store(0, relaxed);
        s.is_command_line.store(1, relaxed);
      }
      break;
    case START_ENGINE:
      start_engine();
      break;
    case UPDATE_TITLE:
      update_title();
      break;
    case PAUSE_BUTTON:
      pause_button();
      break;
    case ABOUT:
      alert = new BAlert("", about_text, "So what?", nullptr, nullptr, WIDTH_FROM_WIDEST,
                         INFO_ALERT);
      alert->Go(nullptr);
      break;
    default:
      break;
  }
}

void TWindow::url_go() {
  if (!param_view) return;
  std::string url = param_view->url_control->Text();
  if (url.size() >= sizeof url_arg) {
    beep();
    return;
  }
  shared_download_state &s = *download_state;
  s.is_command_line.store(0, relaxed);
  s.params_entered.store(1, relaxed);
  if (!panel_created) {
    save_panel = new BFilePanel(SAVE_PANEL, FILE_NODE, false, false, true);
    panel_created = true;
    save_panel->SetPanelDirectory(home_directory().c_str());
    save_panel->SetTarget(BMessenger(this));
    save_panel->Window()->SetTitle("Save file as...");
  }
  // The panel is reused: a URL without "/" must not inherit the last download's name.
  auto slash = url.rfind('/');
  proposed_name = slash == std::string::npos ? std::string() : url.substr(slash + 1);
  save_panel->SetSaveText(proposed_name.c_str());
  save_panel->Show();
}

void TWindow::save_requested(BMessage *m) {
  shared_download_state &s = *download_state;
  const char *name = nullptr;
  if (m->FindRef("directory", &directory_ref) != STATUS_OK ||
      m->FindString("name", &name) != STATUS_OK)
    return;
  chosen_name = name;
  directory_entry.SetTo(&directory_ref);
  if (directory_entry.GetPath(&directory_path) != STATUS_OK) return;
  std::string dir = directory_path.Path();
  std::string full = dir + "/" + chosen_name;
  // A name or path that the shared texts cannot hold whole would send the file somewhere
  // else than chosen: start nothing instead.
  if (chosen_name.size() >= decltype(s.only_file_name)::size() ||
      dir.size() >= decltype(s.save_path)::size() ||
      full.size() >= decltype(s.save_name)::size()) {
    beep();
    s.params_entered.store(0, relaxed);
    s.is_command_line.store(1, relaxed);
    return;
  }
  s.only_file_name.set(chosen_name);
  s.save_path.set(dir);
  s.save_name.set(full);
  PostMessage(START_ENGINE);
}

void TWindow::start_engine() {
  if (!param_view) return;
  shared_download_state &s = *download_state;
  std::memset(arg_vector, 0, sizeof arg_vector);
  std::snprintf(title_text, sizeof title_text, "%s", "Pellam");
  if (!copy_whole(url_arg, "", param_view->url_control->Text())) {
    beep();
    return;
  }
  arg_vector[0] = title_text;
  arg_vector[1] = url_arg;
  arg_count = 2;
  if (s.is_command_line.load(relaxed) == 0) {
    if (!copy_whole(output_arg, "--output-document=", s.save_name.get())) {
      beep();
      return;
    }
    arg_vector[arg_count++] = output_arg;
  }
  std::snprintf(continue_arg, sizeof continue_arg, "%s", "--continue");
  arg_vector[arg_count++] = continue_arg;
  s.server_supports_resume.store(1, relaxed);
  app()->ArgvReceived(arg_count, arg_vector);
}

void TWindow::update_title() {
  shared_download_state &s = *download_state;
  if (s.params_entered.load(relaxed) != 1) {
    SetTitle("Pellam - Enter URL to download from and press Go");
    return;
  }
  Lock();
  std::snprintf(title_text, sizeof title_text, "Pellam - %s - %s%s%s",
                s.only_file_name.get().c_str(), s.the_info.get().c_str(),
                s.error_happened.load(relaxed) == 1 ? " -- DOWNLOAD ABORTED" : "",
                s.server_supports_resume.load(relaxed) == 0 ? "  >>NO RESUMING!<<" : "");
  SetTitle(title_text);
  Unlock();
}

void TWindow::pause_button() {
  shared_download_state &s = *download_state;
  if (s.can_restart.load(relaxed) == 1) {
    app()->Lock();
    Lock();
    if (progress_view) {
      progress_view->RemoveSelf();
      delete progress_view;
      progress_view = nullptr;
    }
    param_view = new ParamView(Bounds(), "");
    AddChild(param_view);
    Unlock();
    app()->Unlock();
    init_params();
    PostMessage(UPDATE_TITLE);
    return;
  }
  if (!progress_view) return;
  if (!ptg.paused) {
    ptg.paused = true;
    suspend_thread(ptg.engine_thread);
    s.download_over.store(1, relaxed);
    progress_view->status_bar->SetBarColor(ptg.paused_color);
    progress_view->status_bar->Invalidate();
    s.the_info.set("(PAUSED)");
    PostMessage(UPDATE_TITLE);
  } else {
    progress_view->status_bar->SetBarColor(ptg.bar_color);
    progress_view->status_bar->Invalidate();
    s.the_info.set("...");
    PostMessage(UPDATE_TITLE);
    ptg.paused = false;
    s.download_over.store(0, relaxed);
    resume_thread(ptg.engine_thread);
  }
}
