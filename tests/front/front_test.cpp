// The window's logic on the recording backend: the person, the clock and the engine are played
// by the test, and what the window shows is read back from the layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/app.h"
#include "front/files.h"
#include "front/kit/record.h"
#include "front/kit/translation.h"
#include "front/params.h"
#include "front/progress.h"
#include "front/share.h"
#include "front/window.h"
#include "src/share.h"

namespace fs = std::filesystem;

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
const std::string entry_title = "Pellam - Enter URL to download from and press Go";
// The question a quit asks while a download runs, as the layer records it.
const std::string quit_question =
    "alert (Quit Pellam) Do you really wish to abort this download? "
    "[Cancel|Erase file|Continue later]";

bool logged(const std::string &line) {
  for (auto &l : rec::calls())
    if (l == line) return true;
  return false;
}

class Front : public ::testing::Test {
 protected:
  void SetUp() override {
    rec::reset();
    tmp = fs::temp_directory_path() / ("pellam-front-" + std::to_string(getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp / "home");
    setenv("HOME", (tmp / "home").c_str(), 1);
    char prog[] = "pellam";
    char *argv[] = {prog, nullptr};
    kit_start(1, argv, engine_entry);
    static bool shared = share_download_state();
    ASSERT_TRUE(shared);
    set_resource_dirs({PELLAM_RES_DIR});
    add_resources();
    app = new PellamApplication;
    rec::run_messages();
  }
  void TearDown() override {
    use_extended_attributes(true);
    rec::run_messages();
    delete app;
    rec::run_messages();
    fs::remove_all(tmp);
  }

  TWindow *win() { return app->main_window; }
  TView *progress() { return win()->progress_view; }
  shared_download_state &s() { return *download_state; }
  rec::engine_run &engine() { return rec::engines().back(); }

  // Types a URL, presses Go and answers the save panel with `file` in the temporary directory.
  void start_from_entry(const std::string &url, const std::string &file = "a.zip") {
    rec::type_text(win()->param_view->url_control, url);
    rec::script_save((tmp / file).string());
    rec::press(win()->param_view->go_button);
  }
  // The engine begins retrieving url, and its transfer (into local, with restart_at bytes
  // there already).
  void transfer(const std::string &url, const std::string &local = "", long restart_at = 0) {
    publish_retrieval(url.c_str());
    publish_transfer(url, local, restart_at);
  }
  // What the engine writes during a transfer.
  void report(long current, long length, long seconds) {
    s().current_value.store(current, relaxed);
    s().file_length.store(length, relaxed);
    s().the_time.store(seconds, relaxed);
  }
  void pulse() { rec::pulse(win()); }
  void quit() {
    be_app->PostMessage(QUIT_REQUESTED);
    rec::run_messages();
  }
  void touch(const std::string &file) { std::ofstream(tmp / file) << "partial"; }
  std::string contents(const std::string &file) {
    std::ifstream in(tmp / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A file left by an earlier download of url.
  void partial_of(const std::string &file, const std::string &url) {
    touch(file);
    int fd = open((tmp / file).c_str(), O_RDONLY);
    mark_origin(fd, (tmp / file).string(), url);
    close(fd);
  }
  // The run ends before the file is complete, having last said `line`.
  void engine_gives_up(const std::string &line, int status = 1) {
    rec::engine_says(line);
    rec::engine_ends(status);
    pulse();
  }
  // The run ends well and the next pulse sees it.
  void engine_succeeds() {
    rec::engine_ends(0);
    pulse();
  }
  // From the end of a download back to the URL entry.
  void back() { rec::press(progress()->pause_button); }

  fs::path tmp;
  PellamApplication *app = nullptr;
};

TEST_F(Front, StartsAtTheUrlEntryAndQuitsWithoutAsking) {
  EXPECT_EQ(win()->Title(), entry_title);
  ASSERT_NE(win()->param_view, nullptr);
  EXPECT_EQ(win()->progress_view, nullptr);
  EXPECT_EQ(win()->Look(), FLOATING_LOOK);
  EXPECT_EQ(win()->Bounds(), BRect(0, 0, 600, 32));
  EXPECT_EQ(win()->PulseRate(), 500000);
  quit();
  EXPECT_TRUE(rec::quit_called());
  EXPECT_TRUE(rec::engines().empty());
  EXPECT_FALSE(logged("unscripted alert"));
}

TEST_F(Front, GoAsksWhereToSaveAndStartsTheEngineWithTheChosenFile) {
  const std::string url = "http://127.0.0.1:8080/dir/a%20b%s.zip";
  start_from_entry(url, "chosen.zip");

  EXPECT_TRUE(logged("panel " + (tmp / "home").string() + " a%20b%s.zip Save file as..."));
  ASSERT_EQ(rec::engines().size(), 1u);
  EXPECT_EQ(engine().argv, (std::vector<std::string>{
                               "Pellam", url, "--output-document=" + (tmp / "chosen.zip").string(),
                               "--continue"}));
  EXPECT_EQ(engine().name, "vorn_function");
  EXPECT_EQ(engine().priority, 10);
  EXPECT_EQ(s().only_file_name.get(), "chosen.zip");
  EXPECT_EQ(s().save_path.get(), tmp.string());
  EXPECT_EQ(win()->Title(), "Pellam - Connecting...");
  EXPECT_EQ(win()->param_view, nullptr);
  ASSERT_NE(progress(), nullptr);
  EXPECT_EQ(progress()->status_bar->Text(), "(URL)");
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(0% - 0 bytes)");
}

TEST_F(Front, ProposedName) {
  struct Case {
    const char *url, *proposed;
  } cases[] = {
      {"http://host/dir/a.zip", "a.zip"},
      {"https://host/dir/a.zip", "a.zip"},
      {"https://[::1]:8443/f.iso", "f.iso"},
      {"nodirectory", ""},
      {"http://host/dir/", ""},
  };
  for (auto &c : cases) {
    rec::type_text(win()->param_view->url_control, c.url);
    rec::script_save_cancel();
    rec::press(win()->param_view->go_button);
    EXPECT_EQ(win()->save_panel->SaveText(), c.proposed) << c.url;
  }
  // Cancelling started nothing, the panel was made once, and nothing is left to ask about.
  EXPECT_TRUE(rec::engines().empty());
  EXPECT_NE(win()->param_view, nullptr);
  quit();
  EXPECT_TRUE(rec::quit_called());
  EXPECT_FALSE(logged("unscripted alert"));
}

TEST_F(Front, ProgressThenCompletionThenBackToANewDownload) {
  start_from_entry("http://127.0.0.1/dir/a.zip");
  transfer("http://127.0.0.1/dir/a.zip");
  report(250, 1000, 1);
  pulse();
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(250 / 1000)");
  EXPECT_EQ(progress()->status_bar->Text(), "http://127.0.0.1/dir/a.zip");
  EXPECT_EQ(win()->Title(), "Pellam - a.zip -  25.00% ");
  EXPECT_FLOAT_EQ(progress()->status_bar->CurrentValue(), 25);
  EXPECT_EQ(rec::beeps(), 0);

  // The file is all there, but the run is not over until the engine has ended.
  report(1000, 1000, 2);
  pulse();
  EXPECT_EQ(rec::beeps(), 0);
  EXPECT_EQ(progress()->status_bar->BarColor(), ptg.bar_color);
  EXPECT_EQ(win()->Title(), "Pellam - a.zip -  100.00% ");
  engine_succeeds();
  EXPECT_EQ(rec::beeps(), 1);
  EXPECT_EQ(win()->PulseRate(), 0);
  EXPECT_EQ(progress()->status_bar->BarColor(), ptg.done_color);
  EXPECT_FLOAT_EQ(progress()->status_bar->CurrentValue(), 100);
  EXPECT_EQ(win()->Title(), "Pellam - a.zip - This download completed succesfully.");
  EXPECT_EQ(progress()->speed_view->Text(), "Average download speed: 500 bytes/sec");
  EXPECT_EQ(progress()->time_view->Text(), "Elapsed time:  0 h 0 min 2 s");
  ASSERT_NE(progress()->pause_button, nullptr);
  EXPECT_EQ(progress()->pause_button->Behavior(), ONE_STATE_BUTTON);
  pulse();  // the display is frozen
  EXPECT_EQ(rec::beeps(), 1);
  quit();  // nothing runs any more: no question
  EXPECT_TRUE(rec::quit_called());

  rec::press(progress()->pause_button);
  ASSERT_NE(win()->param_view, nullptr);
  EXPECT_EQ(win()->progress_view, nullptr);
  EXPECT_EQ(win()->Title(), entry_title);
  EXPECT_EQ(s().params_entered.load(), 0);
  EXPECT_EQ(s().the_info.get(), "(...)");
  EXPECT_EQ(s().current_value.load(), 0);

  // The second download behaves like the first: it pulses and completes.
  start_from_entry("http://127.0.0.1/b.bin", "b.bin");
  ASSERT_EQ(rec::engines().size(), 2u);
  EXPECT_EQ(win()->PulseRate(), 500000);
  transfer("http://127.0.0.1/b.bin");
  report(10, 10, 1);
  engine_succeeds();
  EXPECT_EQ(win()->Title(), "Pellam - b.bin - This download completed succesfully.");
  EXPECT_EQ(rec::beeps(), 2);
}

TEST_F(Front, EngineEndWithoutCompletion) {
  struct Case {
    int exit_status;
    long current, length;
    bool completed;
  } cases[] = {
      {1, 0, 0, false},        // failed before the size was known
      {-1, 4096, 10000, false},  // crashed half way
      {0, 5000, 10000, false},   // said it succeeded, but the file is short
      {0, 777, 0, true},        // size never announced, finished well
      {1, 10000, 10000, false},  // wrote its last bytes, then failed (its status says so)
      {0, 10000, 10000, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.exit_status << " " << c.current << "/" << c.length);
    rec::reset();
    start_from_entry("http://127.0.0.1/x", "x");
    transfer("http://127.0.0.1/x");
    report(c.current / 2, c.length, 2);
    pulse();
    // The run writes its last counts and ends while the pulse is looking at it.
    rec::when_engine_checked([&] {
      report(c.current, c.length, 3);
      rec::engine_ends(c.exit_status);
    });
    pulse();
    EXPECT_EQ(rec::beeps(), 1);
    EXPECT_EQ(win()->PulseRate(), 0);
    EXPECT_EQ(progress()->pause_button->Behavior(), ONE_STATE_BUTTON);
    if (c.completed) {
      EXPECT_EQ(progress()->status_bar->BarColor(), ptg.done_color);
      EXPECT_EQ(s().the_info.get(), "This download completed succesfully.");
    } else {
      EXPECT_EQ(progress()->status_bar->BarColor(), ptg.error_color);
      EXPECT_TRUE(win()->Title().ends_with(" -- DOWNLOAD ABORTED")) << win()->Title();
    }
    rec::press(progress()->pause_button);
    ASSERT_NE(win()->param_view, nullptr);
    EXPECT_EQ(win()->Title(), entry_title);
  }
}

TEST_F(Front, PauseAndResume) {
  start_from_entry("http://127.0.0.1/big.iso", "big.iso");
  transfer("http://127.0.0.1/big.iso");
  report(100000, 1000000, 6);
  pulse();
  BPictureButton *button = progress()->pause_button;
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Behavior(), TWO_STATE_BUTTON);

  rec::press(button);
  EXPECT_TRUE(engine().stopped);
  EXPECT_EQ(s().download_over.load(), 1);
  EXPECT_EQ(button->Value(), 1);  // the play picture
  EXPECT_EQ(progress()->status_bar->BarColor(), ptg.paused_color);
  EXPECT_EQ(win()->Title(), "Pellam - big.iso - (PAUSED)");
  s().the_time.store(3725);
  pulse();
  EXPECT_EQ(progress()->time_view->Text(), "Elapsed time:  1 h 2 min 5 s");
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(100000 / 1000000)");

  rec::press(button);
  EXPECT_FALSE(engine().stopped);
  EXPECT_TRUE(engine().alive);
  EXPECT_EQ(s().download_over.load(), 0);
  EXPECT_EQ(button->Value(), 0);
  EXPECT_EQ(progress()->status_bar->BarColor(), ptg.bar_color);
  EXPECT_EQ(win()->Title(), "Pellam - big.iso - ...");
}

TEST_F(Front, QuitWhilePausedAsksNothing) {
  start_from_entry("http://127.0.0.1/big.iso", "big.iso");
  touch("big.iso");
  rec::press(progress()->pause_button);
  quit();
  EXPECT_TRUE(rec::quit_called());
  EXPECT_FALSE(logged("unscripted alert"));
  EXPECT_TRUE(fs::exists(tmp / "big.iso"));
}

TEST_F(Front, QuitDuringADownload) {
  struct Case {
    int answer;
    bool quits, file_kept, engine_alive;
  } cases[] = {
      {0, false, true, true},  // Cancel: go on downloading
      {1, true, false, false},  // Erase file
      {2, true, true, true},    // Continue later: the run ends with the program, the file stays
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.answer);
    rec::reset();
    start_from_entry("http://127.0.0.1/part.bin", "part.bin");
    touch("part.bin");
    report(10, 100, 1);
    pulse();
    rec::script_alert(c.answer);
    quit();
    EXPECT_TRUE(logged(quit_question));
    EXPECT_EQ(rec::quit_called(), c.quits);
    EXPECT_EQ(fs::exists(tmp / "part.bin"), c.file_kept);
    EXPECT_EQ(engine().alive, c.engine_alive);
    // Back to a fresh strip for the next case.
    rec::engine_ends(1);
    pulse();
    rec::press(progress()->pause_button);
  }
}

TEST_F(Front, TheQuitQuestionClosesWhenTheDownloadEndsMeanwhile) {
  // Whatever the person was about to answer, a question about a download that is over no
  // longer stands: it closes, and the program quits as it would without a download.
  struct Case {
    int status;
    int answer;
  } cases[] = {{0, 1}, {0, 0}, {1, 1}, {1, 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.answer);
    rec::reset();
    start_from_entry("http://127.0.0.1/done.bin", "done.bin");
    touch("done.bin");
    transfer("http://127.0.0.1/done.bin");
    report(10, 100, 1);
    pulse();
    rec::script_alert(c.answer, [&] {
      report(c.status == 0 ? 100 : 50, 100, 2);
      rec::engine_ends(c.status);
      pulse();
    });
    quit();
    EXPECT_TRUE(logged("alert dismissed"));
    EXPECT_TRUE(rec::quit_called());
    EXPECT_TRUE(fs::exists(tmp / "done.bin"));
    EXPECT_FALSE(engine().killed);
    EXPECT_EQ(progress()->status_bar->BarColor(), c.status == 0 ? ptg.done_color : ptg.error_color);
    back();
  }
}

TEST_F(Front, EraseFileOfACommandLineDownload) {
  // The engine says which file it writes, relative names resolved where it runs; a name too
  // long to publish whole is not published, so no other file is taken for it. A file whose
  // transfer is over (complete, or the walk moved on to another URL) is no partial file.
  struct Case {
    std::string published;
    long current;
    bool moved_on;
    bool erased;
  } cases[] = {
      {"file.zip", 1, false, true},
      {"", 1, false, false},
      {std::string(5000, 'n'), 1, false, false},
      {"file.zip", 100, false, false},
      {"file.zip", 1, true, false},
  };
  fs::current_path(tmp);
  for (auto &c : cases) {
    SCOPED_TRACE(c.published.substr(0, 20) + " " + std::to_string(c.current) +
                 (c.moved_on ? " moved on" : ""));
    rec::reset();
    touch("(...)");
    touch("file.zip");
    char prog[] = "pellam", url[] = "http://127.0.0.1/dir/file.zip";
    char *argv[] = {prog, url, nullptr};
    app->ArgvReceived(2, argv);
    publish_retrieval(url);
    publish_transfer(url, c.published, 0);
    report(c.current, 100, 1);
    if (c.moved_on) publish_retrieval("http://127.0.0.1/dir/next.zip");
    pulse();
    rec::script_alert(1);
    quit();
    EXPECT_TRUE(rec::quit_called());
    EXPECT_TRUE(engine().killed);
    EXPECT_EQ(fs::exists(tmp / "file.zip"), !c.erased);
    EXPECT_TRUE(fs::exists(tmp / "(...)"));
    pulse();
    rec::press(progress()->pause_button);
  }
  fs::current_path("/");
}

TEST_F(Front, ContinueLaterWhenTheServerCannotResume) {
  struct Case {
    int answer;
    bool quits;
  } cases[] = {{0, false}, {1, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.answer);
    rec::reset();
    start_from_entry("http://127.0.0.1/nores", "nores");
    transfer("http://127.0.0.1/nores");
    report(10, 100, 1);
    s().server_supports_resume.store(0);
    pulse();
    EXPECT_EQ(win()->Title(), "Pellam - nores -  10.00%   >>NO RESUMING!<<");
    rec::script_alert(2);
    rec::script_alert(c.answer);
    quit();
    EXPECT_TRUE(logged("alert (Quit Pellam) Warning, server does not support resuming aborted "
                       "downloads, your "
                       "file will be lost if you close connection. [Cancel|Do it anyway]"));
    EXPECT_EQ(rec::quit_called(), c.quits);
    rec::engine_ends(1);
    pulse();
    rec::press(progress()->pause_button);
  }
}

TEST_F(Front, StartedWithArgumentsHandsThemToTheEngineUnchanged) {
  char prog[] = "/usr/bin/pellam", url[] = "http://127.0.0.1/dir/file.zip", quiet[] = "-q";
  char *argv[] = {prog, url, quiet, nullptr};
  kit_start(3, argv, engine_entry);
  app->Run();
  ASSERT_EQ(rec::engines().size(), 1u);
  EXPECT_EQ(engine().argv, (std::vector<std::string>{prog, url, quiet}));
  EXPECT_EQ(s().params_entered.load(), 1);
  EXPECT_EQ(s().is_command_line.load(), 1);

  transfer(url);
  report(5, 50, 1);
  pulse();
  EXPECT_EQ(s().only_file_name.get(), "file.zip");
  EXPECT_EQ(win()->Title(), "Pellam - file.zip -  10.00% ");
  rec::script_alert(0);
  quit();
  EXPECT_TRUE(logged(quit_question));
  EXPECT_FALSE(rec::quit_called());
}

TEST_F(Front, TitleTexts) {
  EXPECT_EQ(win()->Title(), entry_title);
  s().params_entered.store(1);
  win()->PostMessage(UPDATE_TITLE);
  rec::run_messages();
  EXPECT_EQ(win()->Title(), "Pellam - (...) - (...)");
  s().error_happened.store(1);
  s().only_file_name.set("f.txt");
  s().the_info.set("x");
  win()->PostMessage(UPDATE_TITLE);
  rec::run_messages();
  EXPECT_EQ(win()->Title(), "Pellam - f.txt - x -- DOWNLOAD ABORTED");
}

TEST_F(Front, SpeedTexts) {
  struct Case {
    long bytes, seconds;
    const char *text;
  } cases[] = {
      {51200, 5, "Download speed: 10.00 kb/sec"},
      {512, 5, "Download speed:   0 bytes/sec"},
      {2048L * 1024 * 5, 5, "Download speed: 2.00 Mb/sec (WOW!)"},
      {6L * 1024 * 1024 * 1024 * 5, 5, "Download speed: 6144.00 Mb/sec (WOW!)"},  // past 4 GiB
  };
  for (auto &c : cases) {
    rec::reset();
    start_from_entry("http://127.0.0.1/s", "s");
    transfer("http://127.0.0.1/s");
    report(c.bytes, c.bytes * 10, c.seconds);
    pulse();
    EXPECT_EQ(progress()->speed_view->Text(), c.text) << c.bytes;
    rec::engine_ends(1);
    pulse();
    rec::press(progress()->pause_button);
  }
}

TEST_F(Front, TimeAndAverageTexts) {
  start_from_entry("http://127.0.0.1/t", "t");
  TView *v = progress();
  report(0, 10240, 0);
  v->speed = 2;
  v->TimeDisplay();
  EXPECT_EQ(v->time_view->Text(),
            "Elapsed time:  0 h 0 min 0 s     Remaining time: 0 h 0 min 5 s");
  v->speed = 0;
  report(0, 10240, 61);
  v->TimeDisplay();
  EXPECT_EQ(v->time_view->Text(),
            "Elapsed time:  0 h 1 min 1 s     Remaining time: 0 h 0 min 0 s");

  struct Case {
    long bytes, seconds;
    const char *text;
  } averages[] = {
      {512, 0, "Average download speed: 512 bytes/sec"},  // done within the first second
      {3L << 20, 0, "Average download speed: 3.00 Mb/sec (WOW!)"},
      {10240, 4, "Average download speed: 2.50 kb/sec"},
  };
  for (auto &c : averages) {
    report(c.bytes, c.bytes, c.seconds);
    s().download_over.store(1);
    v->FinalDisplay();
    EXPECT_EQ(v->speed_view->Text(), c.text) << c.bytes;
  }
}

TEST_F(Front, BarMovesInStepsOfHalfAPercent) {
  start_from_entry("http://127.0.0.1/b", "b");
  transfer("http://127.0.0.1/b");
  struct Step {
    long current;
    float bar;
  } steps[] = {{1000, 1.0f}, {1400, 1.0f}, {1500, 1.5f}, {99999, 99.999f}};
  for (auto &st : steps) {
    report(st.current, 100000, 1);
    pulse();
    EXPECT_NEAR(progress()->status_bar->CurrentValue(), st.bar, 1e-3) << st.current;
  }
}

TEST_F(Front, TooLongAUrlStartsNothing) {
  rec::type_text(win()->param_view->url_control, "http://127.0.0.1/" + std::string(3000, 'x'));
  rec::script_save((tmp / "x").string());
  rec::press(win()->param_view->go_button);
  EXPECT_EQ(rec::beeps(), 1);
  EXPECT_TRUE(rec::engines().empty());
  EXPECT_NE(win()->param_view, nullptr);
}

TEST_F(Front, ButtonsWithAndWithoutTheirPictures) {
  start_from_entry("http://127.0.0.1/p", "p");
  EXPECT_FALSE(progress()->pause_button->EnabledOff().blank());
  EXPECT_FALSE(progress()->pause_button->EnabledOn().blank());
  rec::engine_ends(1);
  pulse();
  rec::press(progress()->pause_button);

  fs::create_directories(tmp / "no-images");
  set_resource_dirs({(tmp / "no-images").string()});
  start_from_entry("http://127.0.0.1/p", "p");
  BPictureButton *button = progress()->pause_button;
  EXPECT_TRUE(button->EnabledOff().blank());
  EXPECT_EQ(button->Frame(), BRect(572, 6, 598, 28));
  rec::press(button);
  EXPECT_TRUE(engine().stopped);
  rec::engine_ends(1);
  pulse();
  EXPECT_TRUE(progress()->pause_button->EnabledOff().blank());
  EXPECT_EQ(progress()->pause_button->Frame(), BRect(572, 6, 598, 28));
  rec::press(progress()->pause_button);
  EXPECT_NE(win()->param_view, nullptr);
}

TEST_F(Front, ProposedNames) {
  struct Case {
    const char *url, *name;
  } cases[] = {
      {"http://host/get.php?file=report.pdf&lang=en", "get.php"},
      {"http://host/dir/a.zip#part/2", "a.zip"},
      {"http://host/dir/?q=a/b", ""},
      {"http://host", ""},
      {"http://host?x=/y", ""},
      {"host/a.zip", "a.zip"},
  };
  for (auto &c : cases) EXPECT_EQ(proposed_file_name(c.url), c.name) << c.url;
}

TEST_F(Front, TheSavePanelOpensInTheFolderChosenLast) {
  fs::create_directories(tmp / "keep");
  start_from_entry("http://127.0.0.1/a.zip", "keep/a.zip");
  report(10, 10, 1);
  engine_succeeds();
  back();
  rec::type_text(win()->param_view->url_control, "http://127.0.0.1/get.php?name=b.zip");
  rec::script_save_cancel();
  rec::press(win()->param_view->go_button);
  EXPECT_TRUE(logged("panel " + (tmp / "keep").string() + " get.php Save file as..."));

  // Also after the program was started again.
  delete app;
  app = new PellamApplication;
  rec::run_messages();
  rec::type_text(win()->param_view->url_control, "http://127.0.0.1/c.zip");
  rec::script_save_cancel();
  rec::press(win()->param_view->go_button);
  EXPECT_EQ(win()->save_panel->PanelDirectory(), (tmp / "keep").string());
}

TEST_F(Front, AFailedDownloadLeavesNoFileItMade) {
  struct Case {
    const char *what;
    bool existed;      // a partial file of the same URL was chosen
    long written;      // bytes the run put into the file before it failed
    bool file_left;
  } cases[] = {
      {"new file, nothing written", false, 0, false},
      {"new file, cut short", false, 1000, true},
      {"continued file, nothing more written", true, 0, true},
  };
  const std::string url = "http://127.0.0.1/f.bin";
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rec::reset();
    fs::remove(tmp / "f.bin");
    if (c.existed) partial_of("f.bin", url);
    start_from_entry(url, "f.bin");
    ASSERT_EQ(rec::engines().size(), 1u);
    EXPECT_EQ(engine().argv.back(), "--continue");
    // The file is there, marked, before the engine runs, so that quitting keeps it for later.
    EXPECT_TRUE(fs::exists(tmp / "f.bin"));
    EXPECT_EQ(file_origin((tmp / "f.bin").string()), url);
    if (c.written) {
      std::ofstream(tmp / "f.bin", std::ios::binary) << std::string(c.written, 'x');
      report(c.written, 5000, 1);
      pulse();
    }
    engine_gives_up("10:15:17 ERROR 404: Not Found.");
    EXPECT_EQ(fs::exists(tmp / "f.bin"), c.file_left);
    if (c.existed) {
      EXPECT_EQ(contents("f.bin"), "partial");
    }
    back();
  }
}

TEST_F(Front, AChosenFileIsContinuedOnlyWhenItIsThePartialFileOfTheSameUrl) {
  struct Case {
    const char *what;
    const char *marked_with;  // null: no mark
    bool symlink;
    int answer;               // to "replace?", -1 when it must not be asked
    bool started;
  } cases[] = {
      {"same URL", "http://127.0.0.1/f.bin", false, -1, true},
      {"same URL, its password left out of the mark", "http://127.0.0.1/f.bin", false, -1, true},
      {"another URL, replaced", "http://127.0.0.1/other.bin", false, 1, true},
      {"no mark, not replaced", nullptr, false, 0, false},
      {"a symbolic link, replaced", nullptr, true, 1, true},
  };
  for (bool xattrs : {true, false}) {
    use_extended_attributes(xattrs);
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (xattrs ? "" : ", without extended attributes"));
      rec::reset();
      fs::remove(tmp / "f.bin");
      fs::remove(tmp / "victim");
      const std::string url = std::string(c.what).find("password") != std::string::npos
                                  ? "http://user:secret@127.0.0.1/f.bin"
                                  : "http://127.0.0.1/f.bin";
      if (c.symlink) {
        std::ofstream(tmp / "victim") << "victim";
        fs::create_symlink(tmp / "victim", tmp / "f.bin");
      } else if (c.marked_with) {
        partial_of("f.bin", c.marked_with);
      } else {
        touch("f.bin");
      }
      if (c.answer >= 0) rec::script_alert(c.answer);
      rec::type_text(win()->param_view->url_control, url);
      rec::script_save((tmp / "f.bin").string());
      rec::press(win()->param_view->go_button);

      const std::string question =
          "alert (Replace file) A file named \"f.bin\" already exists in this folder. Do you "
          "want to replace it? [Cancel|Replace]";
      EXPECT_EQ(logged(question), c.answer >= 0);
      EXPECT_FALSE(logged("unscripted alert"));
      EXPECT_EQ(rec::engines().size(), c.started ? 1u : 0u);
      if (c.symlink) {
        EXPECT_EQ(contents("victim"), "victim");
      }
      if (!c.started) {
        // Nothing happened to the file; the panel asks again.
        EXPECT_EQ(contents("f.bin"), "partial");
        EXPECT_EQ(std::count(rec::calls().begin(), rec::calls().end(),
                             "panel " + tmp.string() + " f.bin Save file as..."),
                  2);
        EXPECT_NE(win()->param_view, nullptr);
        rec::script_save_cancel();
        win()->PostMessage(PANEL_CANCELLED);
        rec::run_messages();
        continue;
      }
      // Continued, the file keeps its bytes; replaced, it starts empty as a regular file.
      EXPECT_EQ(contents("f.bin"), c.answer == 1 ? "" : "partial");
      EXPECT_FALSE(fs::is_symlink(tmp / "f.bin"));
      EXPECT_EQ(file_origin((tmp / "f.bin").string()), "http://127.0.0.1/f.bin");
      char mark[256] = {};
      ssize_t n = lgetxattr((tmp / "f.bin").c_str(), "user.xdg.origin.url", mark, sizeof mark);
      EXPECT_EQ(n > 0, xattrs);
      report(10, 10, 1);
      engine_succeeds();
      back();
    }
  }
}

TEST_F(Front, AFileThatCannotBeReplacedStartsNothing) {
  // While the question is open, a folder takes the file's place: it is no file to write over.
  touch("f.bin");
  rec::script_alert(1, [&] {
    fs::remove(tmp / "f.bin");
    fs::create_directories(tmp / "f.bin");
    touch("f.bin/inside");
  });
  rec::type_text(win()->param_view->url_control, "http://127.0.0.1/f.bin");
  rec::script_save((tmp / "f.bin").string());
  rec::press(win()->param_view->go_button);
  EXPECT_TRUE(rec::engines().empty());
  EXPECT_TRUE(logged("alert (Pellam) \"f.bin\" cannot be replaced: Is a directory. [OK] (not "
                     "waiting)"));
  EXPECT_TRUE(fs::exists(tmp / "f.bin/inside"));
  EXPECT_NE(win()->param_view, nullptr);
  quit();
  EXPECT_TRUE(rec::quit_called());
}

TEST_F(Front, AFileMadeAgainAtTheSameNameIsNoPartialFile) {
  // Where the mark lives in the program's own list, a new file at the marked path is
  // another file.
  use_extended_attributes(false);
  partial_of("f.bin", "http://127.0.0.1/f.bin");
  EXPECT_EQ(file_origin((tmp / "f.bin").string()), "http://127.0.0.1/f.bin");
  fs::remove(tmp / "f.bin");
  touch("other");
  touch("f.bin");
  EXPECT_EQ(file_origin((tmp / "f.bin").string()), std::nullopt);
}

TEST_F(Front, TheStripSaysWhyADownloadWasAborted) {
  struct Case {
    std::vector<std::string> said;  // the engine's last log lines
    int status;
    std::string shown;
  } cases[] = {
      {{"10:15:17 ERROR 404: Not Found."}, 1, "ERROR 404: Not Found."},
      {{"Connection to 127.0.0.1:1 refused."}, 1, "Connection to 127.0.0.1:1 refused."},
      {{"12:00:01 (12.30 KB/s) - Connection closed at byte 1000. Giving up."}, 1,
       "Connection closed at byte 1000. Giving up."},
      {{"bad\x1b]0;title\x07reason"}, 1, "bad?]0;title?reason"},
      // Advice to use an option, which the window cannot take: the reason is before it.
      {{"ERROR: cannot verify the certificate of 127.0.0.1: self-signed certificate.",
        "To connect to 127.0.0.1 insecurely, use `--no-check-certificate'."},
       1, "ERROR: cannot verify the certificate of 127.0.0.1: self-signed certificate."},
      // A run of several URLs ends with its summary.
      {{"12:00:02 ERROR 404: Not Found.", "FINISHED --12:00:02--",
        "Downloaded: 84 bytes in 1 files"},
       1, "ERROR 404: Not Found."},
      {{}, -1, "The download engine stopped unexpectedly."},
      {{}, 1, "The download ended before the file was complete."},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.shown);
    rec::reset();
    start_from_entry("http://127.0.0.1/r.bin", "r.bin");
    transfer("http://127.0.0.1/r.bin");
    report(100, 1000, 1);
    pulse();
    for (auto &line : c.said) rec::engine_says(line);
    engine_gives_up("", c.status);
    EXPECT_EQ(progress()->status_bar->Text(), c.shown);
    EXPECT_EQ(progress()->status_bar->BarColor(), ptg.error_color);
    EXPECT_EQ(win()->Title(), "Pellam - r.bin - " + c.shown + " -- DOWNLOAD ABORTED");
    back();
  }

  // Where the log went elsewhere, the engine's last status line tells, even when a pulse
  // wrote the percentage over it meanwhile.
  rec::reset();
  start_from_entry("http://127.0.0.1/r.bin", "r.bin");
  transfer("http://127.0.0.1/r.bin");
  s().the_info.set("127.0.0.2: Host not found.");
  report(100, 1000, 1);
  pulse();
  EXPECT_EQ(s().the_info.get(), " 10.00% ");
  engine_gives_up("");
  EXPECT_EQ(progress()->status_bar->Text(), "127.0.0.2: Host not found.");
}

TEST_F(Front, PausedTimeIsNoTransferTime) {
  const long MiB = 1L << 20;
  start_from_entry("http://127.0.0.1/big.iso", "big.iso");
  transfer("http://127.0.0.1/big.iso");
  // A pause while connecting is in no transfer's clock.
  rec::press(progress()->pause_button);
  rec::advance_clock(10);
  rec::press(progress()->pause_button);
  report(0, 20 * MiB, 0);
  pulse();
  report(5 * MiB, 20 * MiB, 5);
  pulse();
  EXPECT_EQ(progress()->speed_view->Text(), "Download speed: 1024.00 kb/sec");

  // 35 seconds paused: the engine's clock counts them, the strip does not.
  rec::press(progress()->pause_button);
  rec::advance_clock(35);
  rec::press(progress()->pause_button);
  report(5 * MiB, 20 * MiB, 5);  // the engine has not moved yet
  pulse();
  EXPECT_EQ(progress()->time_view->Text(),
            "Elapsed time:  0 h 0 min 5 s     Remaining time: 0 h 0 min 15 s");
  report(10 * MiB, 20 * MiB, 45);
  pulse();
  EXPECT_EQ(progress()->speed_view->Text(), "Download speed: 1024.00 kb/sec");
  EXPECT_EQ(progress()->time_view->Text(),
            "Elapsed time:  0 h 0 min 10 s     Remaining time: 0 h 0 min 10 s");
  report(20 * MiB, 20 * MiB, 55);
  engine_succeeds();
  EXPECT_EQ(progress()->speed_view->Text(), "Average download speed: 1024.00 kb/sec");
  EXPECT_EQ(progress()->time_view->Text(), "Elapsed time:  0 h 0 min 20 s");
}

TEST_F(Front, AContinuationCountsOnlyTheBytesOfThisRun) {
  const long MiB = 1L << 20;
  partial_of("big.iso", "http://127.0.0.1/big.iso");
  start_from_entry("http://127.0.0.1/big.iso", "big.iso");
  transfer("http://127.0.0.1/big.iso", (tmp / "big.iso").string(), 10 * MiB);
  report(10 * MiB, 20 * MiB, 0);
  pulse();
  report(15 * MiB, 20 * MiB, 5);
  pulse();
  EXPECT_EQ(progress()->speed_view->Text(), "Download speed: 1024.00 kb/sec");
  report(20 * MiB, 20 * MiB, 10);
  engine_succeeds();
  EXPECT_EQ(progress()->speed_view->Text(), "Average download speed: 1024.00 kb/sec");
}

TEST_F(Front, AWalkShowsEachFileUnderItsOwnNameAndEndsWithTheRun) {
  const std::string site = "http://127.0.0.1/walk/";
  char prog[] = "pellam", r[] = "-r", url[] = "http://127.0.0.1/walk/index.html";
  char *argv[] = {prog, r, url, nullptr};
  app->ArgvReceived(3, argv);
  transfer(url);
  report(84, 84, 0);
  pulse();
  EXPECT_EQ(progress()->status_bar->Text(), url);
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(84 / 84)");
  // The first file is complete, the run is not: no end yet.
  publish_file_done(84);
  publish_retrieval("http://127.0.0.1/robots.txt");
  pulse();
  EXPECT_EQ(rec::beeps(), 0);
  EXPECT_EQ(progress()->status_bar->Text(), "http://127.0.0.1/robots.txt");
  EXPECT_EQ(progress()->status_bar->TrailingText(), "1 file done");
  EXPECT_FLOAT_EQ(progress()->status_bar->CurrentValue(), 0);
  EXPECT_EQ(s().only_file_name.get(), "robots.txt");
  // A link that gives a 404 transfers nothing: the last file's counts are not its own.
  publish_retrieval((site + "missing.html").c_str());
  pulse();
  EXPECT_EQ(progress()->status_bar->Text(), site + "missing.html");
  EXPECT_EQ(progress()->status_bar->TrailingText(), "1 file done");
  EXPECT_EQ(win()->Title(), "Pellam - missing.html - Connecting...");
  transfer(site + "pa.html");
  report(250, 1000, 1);
  pulse();
  EXPECT_EQ(progress()->status_bar->Text(), site + "pa.html");
  EXPECT_EQ(progress()->status_bar->TrailingText(), "1 file done  (250 / 1000)");
  EXPECT_FLOAT_EQ(progress()->status_bar->CurrentValue(), 25);
  EXPECT_EQ(win()->Title(), "Pellam - pa.html -  25.00% ");
  // Closing the window asks while the walk goes on.
  rec::script_alert(0);
  quit();
  EXPECT_TRUE(logged(quit_question));
  EXPECT_FALSE(rec::quit_called());
  report(1000, 1000, 2);
  publish_file_done(1000);
  rec::advance_clock(4);
  engine_succeeds();
  EXPECT_EQ(rec::beeps(), 1);
  EXPECT_EQ(progress()->status_bar->BarColor(), ptg.done_color);
  EXPECT_EQ(progress()->status_bar->Text(), url);
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(2 files, 1084 bytes)");
  EXPECT_EQ(progress()->time_view->Text(), "Elapsed time:  0 h 0 min 4 s");
  EXPECT_EQ(progress()->speed_view->Text(), "Average download speed: 271 bytes/sec");
  EXPECT_EQ(win()->Title(), "Pellam - index.html - This download completed succesfully.");
  back();

  // A walk that fails ends aborted, although its last file was complete.
  app->ArgvReceived(3, argv);
  transfer(url);
  report(84, 84, 0);
  publish_file_done(84);
  pulse();
  engine_gives_up("No such directory `/walk/x'.");
  EXPECT_EQ(progress()->status_bar->BarColor(), ptg.error_color);
  EXPECT_EQ(progress()->status_bar->Text(), "No such directory `/walk/x'.");
}

TEST_F(Front, AnFtpTreeIsOneRetrievalOfManyFiles) {
  char prog[] = "pellam", r[] = "-r", url[] = "ftp://127.0.0.1/pub/";
  char *argv[] = {prog, r, url, nullptr};
  app->ArgvReceived(3, argv);
  publish_retrieval(url);
  publish_transfer("ftp://127.0.0.1/pub/.listing", "", 0);
  report(300, 0, 0);
  pulse();
  EXPECT_EQ(progress()->status_bar->Text(), "ftp://127.0.0.1/pub/.listing");
  publish_transfer("ftp://127.0.0.1/pub/a.bin", "", 0);
  report(100, 100, 0);
  publish_file_done(100);
  pulse();
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(100 / 100)");
  publish_transfer("ftp://127.0.0.1/pub/b.bin", "", 0);
  report(50, 200, 0);
  pulse();
  EXPECT_EQ(progress()->status_bar->Text(), "ftp://127.0.0.1/pub/b.bin");
  EXPECT_EQ(progress()->status_bar->TrailingText(), "1 file done  (50 / 200)");
  report(200, 200, 1);
  publish_file_done(200);
  engine_succeeds();
  EXPECT_EQ(progress()->status_bar->Text(), url);
  EXPECT_EQ(progress()->status_bar->TrailingText(), "(2 files, 300 bytes)");
}

TEST_F(Front, ATransferThatWaitsSaysSoAndTheTitleShowsNoLogLine) {
  const std::string url = "http://127.0.0.1:1234/w.bin";
  start_from_entry(url, "w.bin");
  publish_retrieval(url.c_str());
  s().the_info.set("Connecting to 127.0.0.1:1234... connected!");
  pulse();
  EXPECT_EQ(progress()->status_bar->Text(), url);
  EXPECT_EQ(win()->Title(), "Pellam - w.bin - Connecting...");
  rec::advance_clock(3);
  s().the_info.set("HTTP request sent, awaiting response... ");
  pulse();
  EXPECT_EQ(progress()->speed_view->Text(), "Download speed: no data for 3 s");
  EXPECT_EQ(progress()->time_view->Text(), "Elapsed time:  0 h 0 min 3 s");
  EXPECT_EQ(win()->Title(), "Pellam - w.bin - no data for 3 s");

  // Data comes, then stops: the figures say the transfer waits, not that it is nearly done.
  publish_transfer(url, "", 0);
  report(1000, 100000, 1);
  pulse();
  EXPECT_EQ(win()->Title(), "Pellam - w.bin -  1.00% ");
  rec::advance_clock(1);
  pulse();
  EXPECT_NE(progress()->speed_view->Text(), "Download speed: no data for 1 s");
  rec::advance_clock(5);
  pulse();
  EXPECT_EQ(progress()->speed_view->Text(), "Download speed: no data for 6 s");
  EXPECT_EQ(progress()->time_view->Text(), "Elapsed time:  0 h 0 min 7 s");
  EXPECT_EQ(win()->Title(), "Pellam - w.bin - no data for 6 s");
  // A pause is no wait of the server's.
  rec::press(progress()->pause_button);
  rec::advance_clock(100);
  rec::press(progress()->pause_button);
  rec::advance_clock(1);
  pulse();
  EXPECT_EQ(progress()->speed_view->Text(), "Download speed: no data for 7 s");
  report(2000, 100000, 9);
  pulse();
  EXPECT_EQ(win()->Title(), "Pellam - w.bin -  2.00% ");
  EXPECT_TRUE(progress()->time_view->Text().find("Remaining time") != std::string::npos);
}

TEST_F(Front, TheSameCommandLineContinuesTheFileLeftForLater) {
  // Started again with the same arguments in the same folder, the file of a run that was
  // left for later is continued, as the URL entry continues a file chosen again; anything
  // else starts as given.
  struct Case {
    const char *what;
    int how;         // 2: "Continue later"; 3: quit while paused
    long done;       // files the run finished before
    bool other_dir;  // started again elsewhere
    bool replaced;   // the file was replaced meanwhile
    bool continued;
  } cases[] = {
      {"continue later", 2, 0, false, false, true},
      {"quit while paused", 3, 0, false, false, true},
      {"another folder", 2, 0, true, false, false},
      {"the file was replaced", 2, 0, false, true, false},
      {"a walk that had finished files", 2, 1, false, false, false},
  };
  const std::string url = "http://127.0.0.1/big.bin";
  char prog[] = "pellam", arg[] = "http://127.0.0.1/big.bin";
  char *argv[] = {prog, arg, nullptr};
  fs::create_directories(tmp / "elsewhere");
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rec::reset();
    fs::current_path(tmp);
    fs::remove(tmp / "big.bin");
    kit_start(2, argv, engine_entry);
    app->Run();
    ASSERT_EQ(engine().argv, (std::vector<std::string>{prog, arg}));
    std::ofstream(tmp / "big.bin") << "partial";
    for (long i = 0; i < c.done; ++i) publish_file_done(1);
    transfer(url, (tmp / "big.bin").string());
    report(7, 100, 1);
    pulse();
    if (c.how == 3) {
      rec::press(progress()->pause_button);
    } else {
      rec::script_alert(c.how);
    }
    quit();
    EXPECT_TRUE(rec::quit_called());
    EXPECT_EQ(contents("big.bin"), "partial");

    delete app;
    init_params();
    if (c.replaced) {
      fs::remove(tmp / "big.bin");
      touch("big.bin");
    }
    if (c.other_dir) fs::current_path(tmp / "elsewhere");
    app = new PellamApplication;
    rec::run_messages();
    kit_start(2, argv, engine_entry);
    app->Run();
    const std::vector<std::string> given = {prog, arg}, continued = {prog, "--continue", arg};
    EXPECT_EQ(engine().argv, c.continued ? continued : given);
    // Once only: the next start is as given again.
    rec::engine_ends(1);
    pulse();
    back();
    kit_start(2, argv, engine_entry);
    app->Run();
    EXPECT_EQ(engine().argv, (std::vector<std::string>{prog, arg}));
    rec::engine_ends(1);
    pulse();
    back();
  }
  char *none[] = {prog, nullptr};
  kit_start(1, none, engine_entry);
  fs::current_path("/");
}

TEST_F(Front, KeyboardFocus) {
  ParamView *entry = win()->param_view;
  BControl *about = nullptr;
  for (BView *v : entry->children())
    if (auto *b = dynamic_cast<BButton *>(v); b && b->Label() == " ?") about = b;
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(entry->url_control->IsFocus());
  // Tab goes as the screen reads, ? -> URL -> Go, and around; Shift+Tab back.
  const std::vector<BView *> order = {entry->go_button, about, entry->url_control,
                                      entry->go_button};
  for (BView *next : order) {
    rec::tab(win());
    EXPECT_TRUE(next->IsFocus());
  }
  rec::tab(win(), false);
  EXPECT_TRUE(entry->url_control->IsFocus());

  // Back to the URL field after the save panel or the question to replace is cancelled.
  rec::tab(win());
  rec::type_text(entry->url_control, "http://127.0.0.1/k.bin");
  rec::script_save_cancel();
  rec::press(entry->go_button);
  EXPECT_TRUE(entry->url_control->IsFocus());
  touch("k.bin");
  rec::tab(win());
  rec::script_save((tmp / "k.bin").string());
  rec::script_alert(0);
  rec::script_save_cancel();
  rec::press(entry->go_button);
  EXPECT_TRUE(logged("alert (Replace file) A file named \"k.bin\" already exists in this "
                     "folder. Do you want to replace it? [Cancel|Replace]"));
  EXPECT_TRUE(entry->url_control->IsFocus());

  start_from_entry("http://127.0.0.1/k2.bin", "k2.bin");
  EXPECT_TRUE(progress()->pause_button->IsFocus());
  EXPECT_TRUE(progress()->pause_button->Flags() & VIEW_NAVIGABLE);
  rec::tab(win());
  EXPECT_TRUE(progress()->pause_button->IsFocus());
  // Ctrl+Q is a quit: while the download runs, through the question.
  rec::script_alert(0);
  EXPECT_TRUE(rec::shortcut(win(), 'q', CONTROL_KEY));
  EXPECT_TRUE(logged(quit_question));
  EXPECT_FALSE(rec::quit_called());
  EXPECT_FALSE(rec::shortcut(win(), 'w', CONTROL_KEY));
  engine_gives_up("");
  EXPECT_TRUE(progress()->pause_button->IsFocus());
  back();
  EXPECT_TRUE(win()->param_view->url_control->IsFocus());
  EXPECT_TRUE(rec::shortcut(win(), 'Q', CONTROL_KEY));
  EXPECT_TRUE(rec::quit_called());
}

TEST_F(Front, ALongUrlIsShortenedInTheMiddleAndTheStripCanBeWidened) {
  const std::string url = "http://127.0.0.1/" + std::string(100, 'd') + "/the-file-name.tar.gz";
  start_from_entry(url, "f.tgz");
  transfer(url);
  report(250, 1000, 1);
  pulse();
  const std::string ellipsis = "\u2026";
  auto fits = [&] {
    BStatusBar *bar = progress()->status_bar;
    return bar->StringWidth(bar->Text().c_str()) +
               bar->StringWidth(bar->TrailingText().c_str()) <=
           bar->Bounds().Width();
  };
  std::string label = progress()->status_bar->Text();
  EXPECT_TRUE(label.starts_with("http://127.0.0.1/ddd")) << label;
  EXPECT_TRUE(label.ends_with("ddd/the-file-name.tar.gz")) << label;
  EXPECT_NE(label.find("d" + ellipsis + "d"), std::string::npos) << label;
  EXPECT_TRUE(fits());

  // Wider, the strip shows more of the URL; the bar and the time line grow, the button
  // stays at the right end.
  rec::resize(win(), 1000, 32);
  EXPECT_EQ(win()->Bounds(), BRect(0, 0, 1000, 32));
  EXPECT_EQ(progress()->status_bar->Frame(), BRect(0, 0, 968, 20));
  EXPECT_EQ(progress()->time_view->Frame().right, 968);
  EXPECT_EQ(progress()->speed_view->Frame(), BRect(0, 24, 236, 34));
  EXPECT_EQ(progress()->pause_button->Frame(), BRect(972, 6, 998, 28));
  EXPECT_EQ(progress()->status_bar->Text(), url);
  EXPECT_TRUE(fits());
  // Narrower, down to the narrowest the strip allows; its height stays.
  rec::resize(win(), 100, 50);
  EXPECT_EQ(win()->Bounds(), BRect(0, 0, 300, 32));
  EXPECT_TRUE(progress()->status_bar->Text().ends_with(".tar.gz"));
  EXPECT_TRUE(fits());
  engine_gives_up("");
  EXPECT_EQ(progress()->pause_button->Frame(), BRect(272, 6, 298, 28));
  back();
  // The URL entry made now has the strip's width: the field fills it, Go at the end.
  EXPECT_EQ(win()->param_view->url_control->Frame(), BRect(16, 8, 268, 32));
  EXPECT_EQ(win()->param_view->go_button->Frame(), BRect(272, 6, 298, 28));
  rec::resize(win(), 700, 32);
  EXPECT_EQ(win()->param_view->url_control->Frame(), BRect(16, 8, 668, 32));
  EXPECT_EQ(win()->param_view->go_button->Frame(), BRect(672, 6, 698, 28));
}

TEST(TruncateString, KeepsWholeCharactersAndTheEnds) {
  BView v(BRect(0, 0, 10, 10), "", FOLLOW_LEFT_TOP, 0);
  struct Case {
    std::string text;
    uint32 mode;
    float width;
    std::string want;
  } cases[] = {
      {"abcdefgh", TRUNCATE_MIDDLE, 48, "abcdefgh"},  // fits
      {"abcdefgh", TRUNCATE_MIDDLE, 42, "abc\u2026fgh"},
      {"abcdefgh", TRUNCATE_MIDDLE, 35, "ab\u2026gh"},
      {"abcdefgh", TRUNCATE_MIDDLE, 41, "ab\u2026fgh"},
      {"abcdefgh", TRUNCATE_END, 42, "abcdef\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", TRUNCATE_MIDDLE, 30, "\u00e9\u00e9\u2026\u00e9\u00e9"},
      {"abcdefgh", TRUNCATE_MIDDLE, 6, "\u2026"},
      {"abcdefgh", TRUNCATE_MIDDLE, 5, ""},
  };
  for (auto &c : cases) {
    std::string t = c.text;
    v.TruncateString(&t, c.mode, c.width);
    EXPECT_EQ(t, c.want) << c.text << " " << c.width;
  }
}

TEST_F(Front, WindowsAndTheirTitles) {
  for (int side : {16, 32}) {
    std::unique_ptr<BBitmap> icon(BTranslationUtils::GetBitmap(ICON_TYPE, side));
    ASSERT_TRUE(icon) << side;
    EXPECT_EQ(icon->pixel_width(), side);
    EXPECT_EQ(icon->pixel_height(), side);
  }
  win()->PostMessage(ABOUT);
  rec::run_messages();
  ASSERT_FALSE(rec::calls().empty());
  EXPECT_TRUE(rec::calls().back().starts_with("alert (About Pellam) Pellam 0.1.2"))
      << rec::calls().back();
}

// ---- the picture reader -----------------------------------------------------------------

std::vector<uint8_t> tga(int type, int depth, int w, int h, int descriptor, size_t id = 0) {
  std::vector<uint8_t> b(18 + id, 0);
  b[0] = static_cast<uint8_t>(id);
  b[2] = static_cast<uint8_t>(type);
  b[12] = static_cast<uint8_t>(w);
  b[13] = static_cast<uint8_t>(w >> 8);
  b[14] = static_cast<uint8_t>(h);
  b[15] = static_cast<uint8_t>(h >> 8);
  b[16] = static_cast<uint8_t>(depth);
  b[17] = static_cast<uint8_t>(descriptor);
  // Pixel n has blue n, green 100 + n, red 200 + n (and alpha 7 at 32 bits).
  for (int n = 0; n < w * h; ++n) {
    b.push_back(static_cast<uint8_t>(n));
    b.push_back(static_cast<uint8_t>(100 + n));
    b.push_back(static_cast<uint8_t>(200 + n));
    if (depth == 32) b.push_back(7);
  }
  return b;
}

TEST(ReadTga, PixelOrderAndDepth) {
  struct Case {
    int depth, descriptor;
    int first_stored_at;  // where the first stored pixel lands, row-major from the top left
    uint8_t alpha;
  } cases[] = {
      {24, 0x20, 0, 255},  // top-left origin
      {24, 0x00, 2, 255},  // bottom-left origin: the first row stored is the last shown
      {32, 0x28, 0, 7},
  };
  for (auto &c : cases) {
    std::unique_ptr<BBitmap> b(read_tga(tga(2, c.depth, 2, 2, c.descriptor, 3)));
    ASSERT_TRUE(b) << c.depth;
    EXPECT_EQ(b->pixel_width(), 2);
    EXPECT_EQ(b->pixel_height(), 2);
    const uint8_t *p = b->Bits() + c.first_stored_at * 4;
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], c.alpha);
  }
}

TEST(ReadTga, RefusesWhatIsNotAnUncompressedTrueColourPicture) {
  auto truncated = tga(2, 24, 4, 4, 0x20);
  truncated.resize(truncated.size() - 1);
  auto huge = tga(2, 24, 1, 1, 0x20);
  huge[12] = 0xff;
  huge[13] = 0xff;
  auto mapped = tga(2, 24, 2, 2, 0x20);
  mapped[1] = 1;
  const std::vector<std::vector<uint8_t>> bad = {
      {}, std::vector<uint8_t>(17, 0), truncated, huge, mapped,
      tga(10, 24, 2, 2, 0x20),  // run-length encoded
      tga(2, 16, 2, 2, 0x20),   // 16 bits a pixel
      tga(2, 24, 0, 2, 0x20),
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(read_tga(bad[i]), nullptr) << i;
}

TEST(ReadTga, TheShippedButtonPictures) {
  for (const char *name : {"pause.tga", "play.tga", "back.tga"}) {
    std::ifstream in(std::string(PELLAM_RES_DIR) + "/" + name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), 1795u) << name;
    std::unique_ptr<BBitmap> b(read_tga(bytes));
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(b->pixel_width(), 25);
    EXPECT_EQ(b->pixel_height(), 23);
  }
}
}  // namespace
