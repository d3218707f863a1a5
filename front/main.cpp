// Pellam, the desktop download window.
#include "front/app.h"
#include "front/share.h"

// Sets up the shared download state and image resources before the application runs.
int main(int argc, char **argv) {
  kit_start(argc, argv, engine_entry);
  share_download_state();
  add_resources();
  auto *app = new PellamApplication;
  app->Run();
  delete app;
  return 0;
}
