// The application object: the program's event loop, its start arguments and its quitting.
#pragma once

#include <string>
#include <vector>

#include "message.h"

class BApplication : public BLooper {
 public:
  explicit BApplication(const char *signature);
  ~BApplication() override;

  // Delivers the program's start arguments to ArgvReceived (when there are any beyond the
  // program name), then runs the event loop until the application quits.
  void Run();
  // Ends the event loop after the current message.
  void Quit();
  // The program was started with arguments (the whole vector, program name first), or asked
  // to open them later.
  virtual void ArgvReceived(int32 argc, char **argv);
  const std::string &Signature() const { return signature_; }
  bool quitting() const { return quitting_; }

 protected:
  void quit_now() override { Quit(); }

 private:
  std::string signature_;
  bool quitting_ = false;
};

extern BApplication *be_app;

// Hands the layer the program's argument vector and the function that engine runs
// execute. Call it first in main. In an engine run's own process it runs that function
// and ends the process; otherwise it returns at once.
using engine_function = int (*)(int argc, char **argv);
void kit_start(int argc, char **argv, engine_function engine);
// The program's argument vector as given to kit_start.
const std::vector<std::string> &program_arguments();

// The system beep.
void beep();
