// The program's only window: a floating strip that holds the URL entry or the progress view,
// keeps its title up to date and handles pause, resume and the way back to the URL entry.
#pragma once

#include <cstdint>
#include <string>

#include "front/kit/interface.h"
#include "front/kit/storage.h"

class ParamView;
class TView;

constexpr uint32 URL_GO = four_cc("urlg");
constexpr uint32 ABOUT = four_cc("abbx");
constexpr uint32 START_ENGINE = four_cc("nmch");
constexpr uint32 UPDATE_TITLE = four_cc("udtt");
constexpr uint32 PAUSE_BUTTON = four_cc("psdl");

extern const char *const about_text;

// The strip's narrowest and widest width.
constexpr float strip_min_width = 300;
constexpr float strip_max_width = 32767;

class TWindow : public BWindow {
 public:
  explicit TWindow(BRect frame);
  ~TWindow() override;
  void MessageReceived(BMessage *message) override;
  bool QuitRequested() override;

  TView *progress_view = nullptr;
  ParamView *param_view = nullptr;
  BFilePanel *save_panel = nullptr;
  bool panel_created = false;
  int16_t arg_count = 0;
  char *arg_vector[8] = {};
  char title_text[1024] = {};
  // The URL and the output path are never cut: a text that does not fit starts nothing.
  char url_arg[2048] = {};
  char output_arg[2048 + sizeof("--output-document=")] = {};
  char continue_arg[1024] = {};
  BAlert *alert = nullptr;
  std::string proposed_name;
  std::string chosen_name;
  entry_ref directory_ref;
  BPath directory_path;
  BEntry directory_entry;

 private:
  void url_go();
  void show_panel();
  void save_requested(BMessage *m);
  bool keep_or_replace(const std::string &path, const std::string &url);
  std::string prepare_output(const std::string &path, const std::string &url);
  void nothing_started();
  void start_engine();
  void update_title();
  void pause_button();

  // The chosen file exists and is the partial file of this same URL: the engine continues it.
  bool continue_chosen_ = false;
};
