// Tests of the FTP session's directory targets: where a CWD goes from the login directory
// and from a directory the walk has left.
#include "ftp-session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FtpCwdTarget, stays_below_the_login_directory) {
  struct {
    bool at_login_dir;
    const char *login_dir;  // nullptr: not asked
    const char *dir;
    const char *target;
  } cases[] = {
      {true, nullptr, "pub", "pub"},                  // right after login: as the URL says
      {true, "/home/uma", "pub/sub", "pub/sub"},
      {false, "/home/uma", "pub/sub", "/home/uma/pub/sub"},
      {false, "/home/uma/", "pub", "/home/uma/pub"},
      {false, "/", "pub/sub", "/pub/sub"},
      {false, nullptr, "pub/sub", "/pub/sub"},        // no login directory known
      {false, "/home/uma", "/etc/x", "/etc/x"},       // an absolute URL directory (%2F)
      {false, "/home/uma", "", ""},
  };
  for (const auto &c : cases) {
    ftp_session con;
    if (c.at_login_dir) con.cwd = std::string();
    if (c.login_dir) con.login_dir = c.login_dir;
    EXPECT_EQ(ftp_cwd_target(con, c.dir), c.target) << c.dir << " from " << (c.login_dir ? c.login_dir : "?");
  }
}

}  // namespace
