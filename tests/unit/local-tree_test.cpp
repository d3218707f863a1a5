// Tests of the download tree's guards: which paths lead through a symbolic link below the
// root, the modes a listing may give, and time-stamps and modes that never reach a link's
// target.
#include "local-tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_http.h"
#include "init.h"
#include "url.h"

namespace {

class LocalTree : public engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    std::filesystem::create_directories("tree/a/b");
    std::filesystem::create_directories("elsewhere");
    std::filesystem::create_symlink(std::filesystem::absolute("elsewhere"), "tree/a/out");
    std::filesystem::create_directory_symlink("tree", "linked-root");
  }
  static void write(const char *name, const char *text) { std::ofstream(name) << text; }
};

TEST_F(LocalTree, links_on_the_way_below_the_root) {
  struct {
    const char *prefix;  // the -P setting, or nullptr
    const char *name;
    int safe;
    const char *link;
  } cases[] = {
      {nullptr, "tree/a/b/file", 1, ""},
      {nullptr, "tree/a/out/file", 0, "tree/a/out"},
      {nullptr, "tree/a/out/deeper/file", 0, "tree/a/out"},
      {nullptr, "tree/a/out", 1, ""},            // the last component is the caller's
      {nullptr, "tree/new/dirs/file", 1, ""},    // nothing there yet
      {nullptr, "linked-root/a/b/file", 0, "linked-root"},
      {"linked-root", "linked-root/a/b/file", 1, ""},   // the root is the user's choice
      {"linked-root/", "linked-root//a/out/file", 0, "linked-root//a/out"},
      {"linked-root", "linked-rootx/a/file", 1, ""},    // not below it; nothing there
      {nullptr, "/etc/passwd", 1, ""},                  // an absolute name of the user's own
  };
  for (const auto &c : cases) {
    opt.dirprefix = c.prefix ? opt_string(c.prefix) : std::nullopt;
    std::string link;
    EXPECT_EQ(path_below_root_safe_p(c.name, &link), c.safe) << c.name;
    EXPECT_EQ(link, c.link) << c.name;
  }
}

// A mirrored tree's names carry the prefix encoded, a flat one's as given; the check must
// find the root in either form, or it would pass every absolute name as the user's own.
TEST_F(LocalTree, the_root_is_found_in_the_form_the_names_carry_it) {
  const std::string here = std::filesystem::current_path().string();
  for (const char *dir : {"my dl", "t~x", "p%q", "a#b", "c:d", "e[f]", "g@h", "i{j}"}) {
    const std::string raw = here + "/" + dir;
    const std::string encoded = here + "/" + encode_string(dir);
    for (const std::string &root : {raw, encoded}) {
      std::filesystem::create_directories(root + "/pub");
      std::filesystem::create_directory_symlink(std::filesystem::absolute("elsewhere"),
                                                root + "/pub/out");
    }
    struct {
      bool dirstruct;
      std::string name;
    } cases[] = {{true, encoded + "/pub/out/file"}, {false, raw + "/pub/out/file"}};
    for (const auto &c : cases) {
      opt.dirprefix = raw;
      opt.dirstruct = c.dirstruct;
      std::string link;
      EXPECT_EQ(path_below_root_safe_p(c.name, &link), 0) << c.name;
      EXPECT_EQ(link, c.name.substr(0, c.name.size() - 5)) << c.name;
      // The prefix itself may well be a link: the user chose it.
      EXPECT_EQ(path_below_root_safe_p((c.dirstruct ? encoded : raw) + "/pub/f"), 1) << dir;
    }
  }
}

TEST(ListedMode, write_bits_follow_the_umask_and_directories_stay_open_to_their_owner) {
  struct {
    int perms;
    bool directory;
    mode_t mask;
    mode_t mode;
  } cases[] = {
      {0644, false, 022, 0644}, {0777, false, 022, 0755}, {0666, false, 002, 0664},
      {0666, false, 000, 0666}, {0755, false, 077, 0755}, {0555, true, 022, 0755},
      {0, true, 022, 0700},     {0111, false, 022, 0111}, {07777, false, 0, 0777},
  };
  for (const auto &c : cases)
    EXPECT_EQ(listed_mode(c.perms, c.directory, c.mask), c.mode)
        << std::oct << c.perms << " " << c.mask;
}

TEST_F(LocalTree, times_and_modes_never_reach_a_link_target) {
  write("elsewhere/target", "keep\n");
  chmod("elsewhere/target", 0600);
  struct stat before;
  ASSERT_EQ(stat("elsewhere/target", &before), 0);
  symlink("../../elsewhere/target", "tree/a/lnk");

  touch_nofollow("tree/a/lnk", 1000000000);
  chmod_listed("tree/a/lnk", 0777, false);
  struct stat after, link;
  ASSERT_EQ(stat("elsewhere/target", &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat("tree/a/lnk", &link), 0);
  EXPECT_EQ(link.st_mtime, 1000000000);

  write("tree/a/plain", "p\n");
  touch_nofollow("tree/a/plain", 1000000000);
  chmod_listed("tree/a/plain", 0751, false);
  ASSERT_EQ(stat("tree/a/plain", &after), 0);
  EXPECT_EQ(after.st_mtime, 1000000000);
  EXPECT_EQ(after.st_mode & 07777, listed_mode(0751, false, [] {
              mode_t m = umask(0);
              umask(m);
              return m;
            }()));
  chmod_listed("tree/a/missing", 0644, false);  // nothing to do, nothing said
  touch_nofollow("tree/a/missing", 1);
  EXPECT_NE(log_text().find("utime: No such file or directory\n"), std::string::npos);
}

}  // namespace
