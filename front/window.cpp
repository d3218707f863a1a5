// The main window: URL entry, save panel, engine start, title, pause and back.
#include "front/window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "front/app.h"
#include "front/files.h"
#include "front/params.h"
#include "front/progress.h"
#include "front/share.h"
#include "src/share.h"

const char *const about_text =
    "Pellam 0.1.2\n\n"
    "Downloads one file at a time over HTTP, HTTPS or FTP with the Vorn retriever 1.5.2.\n\n"
    "Type a URL, press Go or Return and choose where to keep the file. The button on the "
    "right pauses and resumes. Quitting during a download lets you erase the file or keep "
    "it for later: choose the kept file again for the same URL and the download goes on "
    "from where it stopped.\n\n"
    "Started with arguments, Pellam hands them to the retriever as they are.";

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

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
    : BWindow(frame, "Pellam", TITLED_WINDOW, WINDOW_NOT_ZOOMABLE, CURRENT_WORKSPACE) {
  // The strip may be made wider, for a long URL, or narrower, down to what its controls
  // need; its height stays.
  SetSizeLimits(strip_min_width, strip_max_width, Bounds().Height(), Bounds().Height());
  // Ctrl+Q quits as closing the window does: through the question while a download runs.
  AddShortcut('q', CONTROL_KEY, new BMessage(QUIT_REQUESTED), be_app);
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
      if (param_view) param_view->url_control->MakeFocus(true);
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
      alert = new BAlert("About Pellam", about_text, "So what?", nullptr, nullptr,
                         WIDTH_FROM_WIDEST, INFO_ALERT);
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
    save_panel->SetTarget(BMessenger(this));
    save_panel->Window()->SetTitle("Save file as...");
  }
  // The panel is reused: a URL without a file name must not inherit the last one's.
  proposed_name = proposed_file_name(url);
  show_panel();
}

void TWindow::show_panel() {
  std::string folder = last_folder();
  save_panel->SetPanelDirectory(folder.empty() ? home_directory().c_str() : folder.c_str());
  save_panel->SetSaveText(proposed_name.c_str());
  save_panel->Show();
}

void TWindow::nothing_started() {
  shared_download_state &s = *download_state;
  s.params_entered.store(0, relaxed);
  s.is_command_line.store(1, relaxed);
}

void TWindow::save_requested(BMessage *m) {
  shared_download_state &s = *download_state;
  const char *name = nullptr;
  if (!param_view || m->FindRef("directory", &directory_ref) != STATUS_OK ||
      m->FindString("name", &name) != STATUS_OK)
    return;
  chosen_name = name;
  directory_entry.SetTo(&directory_ref);
  if (directory_entry.GetPath(&directory_path) != STATUS_OK) return;
  std::string dir = directory_path.Path();
  std::string full = (dir == "/" ? "" : dir) + "/" + chosen_name;
  // A name or path that the shared texts cannot hold whole would send the file somewhere
  // else than chosen: start nothing instead.
  if (chosen_name.size() >= decltype(s.only_file_name)::size() ||
      dir.size() >= decltype(s.save_path)::size() ||
      full.size() >= decltype(s.save_name)::size()) {
    beep();
    nothing_started();
    return;
  }
  remember_folder(dir);
  if (!keep_or_replace(full, param_view->url_control->Text())) return;
  s.only_file_name.set(chosen_name);
  s.save_path.set(dir);
  s.save_name.set(full);
  PostMessage(START_ENGINE);
}

// Decides what becomes of a chosen file that exists: the partial file of this same URL is
// continued, anything else is replaced only when the person says so. False when nothing
// starts (the panel is shown again, or the name is a folder's).
bool TWindow::keep_or_replace(const std::string &path, const std::string &url) {
  continue_chosen_ = false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    beep();
    show_panel();
    return false;
  }
  if (file_origin(path) == url_without_credentials(url)) {
    continue_chosen_ = true;
    return true;
  }
  std::string question = "A file named \"" + chosen_name +
                         "\" already exists in this folder. Do you want to replace it?";
  int32 answer = (new BAlert("Replace file", question.c_str(), "Cancel", "Replace", nullptr,
                             WIDTH_FROM_WIDEST, WARNING_ALERT))
                     ->Go();
  if (answer == 1 && param_view) return true;
  if (param_view) {
    param_view->url_control->MakeFocus(true);
    show_panel();
  }
  return false;
}

// The file of a new download is made here, empty and marked with its URL, so that a later
// download of the same URL continues it and a failed one takes it away again. A file to be
// replaced goes first (a symbolic link goes, not what it points to): one left in place would
// be continued by the engine. Empty when the download may start, else why it may not.
std::string TWindow::prepare_output(const std::string &path, const std::string &url) {
  ptg.created = created_file();
  if (continue_chosen_) return "";
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return "\"" + chosen_name + "\" cannot be replaced: " + std::strerror(errno) + ".";
  ptg.created = create_download_file(path, url);
  if (!ptg.created.exists() && errno == EEXIST)
    return "A file named \"" + chosen_name + "\" appeared in the folder after it was chosen.";
  return "";  // any other failure the engine meets again, and says why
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
    if (std::string why = prepare_output(s.save_name.get(), url_arg); !why.empty()) {
      nothing_started();
      (new BAlert("Pellam", why.c_str(), "OK", nullptr, nullptr, WIDTH_FROM_WIDEST,
                  WARNING_ALERT))
          ->Go(nullptr);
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
  // During a download the strip's own status, which no log line of the engine's overwrites.
  const std::string status = progress_view ? progress_view->title_status() : s.the_info.get();
  std::snprintf(title_text, sizeof title_text, "Pellam - %s - %s%s%s",
                s.only_file_name.get().c_str(), status.c_str(),
                s.error_happened.load(relaxed) == 1 ? " -- DOWNLOAD ABORTED" : "",
                s.server_supports_resume.load(relaxed) == 0 ? "  >>NO RESUMING!<<" : "");
  SetTitle(title_text);
  Unlock();
}

void TWindow::pause_button() {
  shared_download_state &s = *download_state;
  if (s.can_restart.load(relaxed) == 1) {
    finish_engine_run();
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
    progress_view->Paused(true);
    s.download_over.store(1, relaxed);
    progress_view->status_bar->SetBarColor(ptg.paused_color);
    progress_view->status_bar->Invalidate();
    progress_view->set_status("(PAUSED)");
    PostMessage(UPDATE_TITLE);
  } else {
    progress_view->status_bar->SetBarColor(ptg.bar_color);
    progress_view->status_bar->Invalidate();
    progress_view->set_status("...");
    PostMessage(UPDATE_TITLE);
    ptg.paused = false;
    progress_view->Paused(false);
    s.download_over.store(0, relaxed);
    resume_thread(ptg.engine_thread);
  }
}
