// Files and directories as the window sees them: entries, paths and the save panel.
#pragma once

#include <string>

#include "message.h"

class BPath {
 public:
  const char *Path() const { return path_.empty() ? nullptr : path_.c_str(); }
  void SetTo(const std::string &p) { path_ = p; }

 private:
  std::string path_;
};

class BEntry {
 public:
  BEntry() = default;
  explicit BEntry(const entry_ref *ref) { SetTo(ref); }
  status_t SetTo(const entry_ref *ref);
  status_t GetPath(BPath *path) const;

 private:
  std::string path_;
};

enum file_panel_mode { SAVE_PANEL };
enum : uint32 { FILE_NODE = 1 };

// Asks the person where to store a file. When they choose, the target gets SAVE_REQUESTED
// with the directory ("directory") and the name ("name"); when they give up, PANEL_CANCELLED.
class BFilePanel {
 public:
  explicit BFilePanel(file_panel_mode mode, uint32 node_flavors = FILE_NODE,
                      bool allow_multiple = false, bool modal = false, bool hide_when_done = true);
  ~BFilePanel();

  void SetPanelDirectory(const char *path);
  const std::string &PanelDirectory() const { return directory_; }
  void SetTarget(BMessenger target) { target_ = target; }
  BMessenger Target() const { return target_; }
  void SetSaveText(const char *name);
  const std::string &SaveText() const { return save_text_; }
  void Show();

  // The panel's own window, as far as anyone may touch it: its title.
  class panel_window {
   public:
    void SetTitle(const char *t) { title_ = t ? t : ""; }
    const std::string &Title() const { return title_; }

   private:
    std::string title_;
  };
  panel_window *Window() { return &window_; }

  // The backend reports the answer: a full path, or nothing for "cancelled".
  void answered(const std::string *chosen_path);

 private:
  std::string directory_, save_text_;
  BMessenger target_;
  panel_window window_;
};
