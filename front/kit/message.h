// Messages and the loopers that receive them: the layer's one way of saying "do this later".
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "support.h"

// A reference to a directory entry. Here it is simply the directory's path.
struct entry_ref {
  std::string path;
};

// A message: a code and a few named fields.
class BMessage {
 public:
  uint32 what = 0;

  BMessage() = default;
  explicit BMessage(uint32 code) : what(code) {}

  void AddString(const char *name, const std::string &value) { strings_[name] = value; }
  void AddRef(const char *name, const entry_ref &ref) { refs_[name] = ref; }
  // STATUS_OK and the field's text; the pointer stays valid while the message lives.
  status_t FindString(const char *name, const char **out) const;
  status_t FindRef(const char *name, entry_ref *out) const;

 private:
  std::map<std::string, std::string> strings_;
  std::map<std::string, entry_ref> refs_;
};

// Codes the layer itself sends.
constexpr uint32 QUIT_REQUESTED = four_cc("_qrq");  // a looper is asked whether it may quit
constexpr uint32 SAVE_REQUESTED = four_cc("SAVE");  // the save panel's answer: "directory", "name"
constexpr uint32 PANEL_CANCELLED = four_cc("pcan");  // the save panel was closed without a choice

// Something that receives messages in order, one at a time, on the program's event loop.
// Messages posted while one is being handled wait their turn.
class BLooper {
 public:
  BLooper();
  virtual ~BLooper();
  BLooper(const BLooper &) = delete;
  BLooper &operator=(const BLooper &) = delete;

  // Queues the message for this looper; it is handled from the event loop, never inside
  // this call.
  status_t PostMessage(uint32 code);
  status_t PostMessage(const BMessage &message);
  virtual void MessageReceived(BMessage *message);
  // Asked on QUIT_REQUESTED: true lets the looper quit.
  virtual bool QuitRequested();

  // Every view change of a window or the application happens under its lock; the lock may
  // be taken again by the thread that holds it.
  bool Lock();
  void Unlock();

 protected:
  // Called after QuitRequested said yes.
  virtual void quit_now() {}

 private:
  friend void dispatch_one_message(BLooper *, BMessage &);
  std::recursive_mutex lock_;
};

// Where a message goes: here, always a looper.
class BMessenger {
 public:
  BMessenger() = default;
  explicit BMessenger(BLooper *looper) : looper_(looper) {}
  BLooper *Target() const { return looper_; }
  status_t SendMessage(const BMessage &m) const { return looper_ ? looper_->PostMessage(m) : STATUS_BAD_VALUE; }

 private:
  BLooper *looper_ = nullptr;
};

// Hands every queued message to its looper until the queue is empty; a message whose looper
// is gone is dropped. Safe to call from inside a handler (a nested event loop does).
void dispatch_messages();
// Whether messages are waiting.
bool messages_pending();
