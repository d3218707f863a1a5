// Tests of the FTP index page: the whole page for every kind of entry, links from the top
// directory with a user and without the password, the output document, and a page that
// cannot be made. What the server says is escaped (the fault-server tests show it end to end).
#include "ftp-index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "fake_http.h"
#include "run.h"
#include "url.h"
#include "utils.h"

namespace {

class FtpIndex : public engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static fileinfo entry(ftype type, const char *name, long size, time_t mtime,
                        const char *target = nullptr) {
    fileinfo f;
    f.type = type;
    f.name = name;
    f.size = size;
    f.mtime = mtime;
    if (target) f.link_target = target;
    return f;
  }
  static parsed_url url(const char *text) {
    parsed_url u;
    EXPECT_EQ(parseurl(text, &u, 1), URLOK);
    return u;
  }
};

constexpr time_t march_5_1999_1407 = 920642820;  // 1999-03-05 14:07 UTC

TEST_F(FtpIndex, the_whole_page) {
  parsed_url u = url("ftp://host/pub/");
  fileinfo_list list = {
      entry(PLAINFILE, "a&b.txt", 1234, march_5_1999_1407),
      entry(DIRECTORY, "sub", 512, 920592000 + 30 * 60),  // 00:30 shows no time
      entry(SYMLINK, "latest", 7, -1, "a&b.txt"),
      entry(UNKNOWN, "dev", 0, march_5_1999_1407),
      entry(PLAINFILE, "huge", -1, march_5_1999_1407),   // a size that did not fit
  };
  ASSERT_EQ(ftp_index("page.html", &u, list), FTPDONE);
  EXPECT_EQ(read_file("page.html"),
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
            "<html>\n<head>\n<title>Index of /pub on host:21</title>\n</head>\n<body>\n"
            "<h1>Index of /pub on host:21</h1>\n<hr>\n<pre>\n"
            "  1999 Mar 05 14:07  File        <a href=\"ftp://host:21/pub/a&amp;b.txt\">a&amp;b.txt</a>  (1,234 bytes)\n"
            "  1999 Mar 05        Directory   <a href=\"ftp://host:21/pub/sub/\">sub/</a> \n"
            "  time unknown       Link        <a href=\"ftp://host:21/pub/latest\">latest</a> -> a&amp;b.txt\n"
            "  1999 Mar 05 14:07  Not sure    <a href=\"ftp://host:21/pub/dev\">dev</a> \n"
            "  1999 Mar 05 14:07  File        <a href=\"ftp://host:21/pub/huge\">huge</a> \n"
            "</pre>\n</body>\n</html>\n");
}

TEST_F(FtpIndex, links_from_the_top_directory_with_a_user_and_no_password) {
  parsed_url u = url("ftp://jo%20e:secret@host:2121/");
  ASSERT_EQ(ftp_index("top.html", &u, {entry(DIRECTORY, "sub", 0, -1)}), FTPDONE);
  const std::string page = read_file("top.html");
  EXPECT_NE(page.find("<a href=\"ftp://jo%20e@host:2121/sub/\">sub/</a>"), std::string::npos) << page;
  EXPECT_NE(page.find("Index of / on host:2121"), std::string::npos);
  EXPECT_EQ(page.find("secret"), std::string::npos);

  parsed_url v6 = url("ftp://[::1]:2121/pub/");
  ASSERT_EQ(ftp_index("v6.html", &v6, {entry(PLAINFILE, "f", 1, -1)}), FTPDONE);
  const std::string v6_page = read_file("v6.html");
  EXPECT_NE(v6_page.find("<a href=\"ftp://[::1]:2121/pub/f\">f</a>"), std::string::npos) << v6_page;
  EXPECT_NE(v6_page.find("Index of /pub on [::1]:2121"), std::string::npos);
}

TEST_F(FtpIndex, an_empty_listing_and_the_output_document) {
  parsed_url u = url("ftp://host/d");
  u.dir = "a \"b\"";
  run.output.stream = stdio_file(fopen("out.html", "wb"));
  ASSERT_EQ(ftp_index("unused.html", &u, {}), FTPDONE);
  EXPECT_TRUE(run.output.stream);  // flushed, still open
  EXPECT_EQ(read_file("out.html"),
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
            "<html>\n<head>\n<title>Index of /a &quot;b&quot; on host:21</title>\n</head>\n<body>\n"
            "<h1>Index of /a &quot;b&quot; on host:21</h1>\n<hr>\n<pre>\n"
            "</pre>\n</body>\n</html>\n");
  EXPECT_FALSE(file_exists_p("unused.html"));
}

TEST_F(FtpIndex, a_page_that_cannot_be_made) {
  parsed_url u = url("ftp://host/pub/");
  write_file("blocker", "mine");
  EXPECT_EQ(ftp_index("blocker/page.html", &u, {}), FILEOPENFAIL);
  EXPECT_EQ(log_text(),
            "Cannot create directory `blocker': `blocker' is not a directory (left as it is).\n"
            "blocker/page.html: Not a directory\n");
  // A FIFO at the name never holds the page up.
  ASSERT_EQ(mkfifo("fifo.html", 0666), 0);
  EXPECT_EQ(ftp_index("fifo.html", &u, {}), FILEOPENFAIL);
  EXPECT_NE(log_text().find("fifo.html: not written, it is not a regular file.\n"), std::string::npos);
}

}  // namespace
