// Today's web in HTTP answers: which decoders a body gets, and the local name a
// Content-Disposition header gives, with the numbering, -nc and -N rules of a new file.
#include "http-web.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "body-decode.h"
#include "fake_http.h"
#include "init.h"

namespace {

body_codings codings(const char *value) {
  body_codings c;
  parse_codings(value, &c);
  return c;
}

TEST(Decoders, WhatIsUndone) {
  struct Case {
    const char *name;
    const char *transfer, *content;
    int compression;
    long restart_at;
    bool unframe, decode;
    const char *refused;  // the start of the reason, "" for none
    bool fresh;
  } cases[] = {
      {"identity", "", "", COMPRESSION_AUTO, 0, false, false, "", false},
      {"chunked", "chunked", "", COMPRESSION_NONE, 0, true, false, "", false},
      {"chunked on a continuation", "chunked", "", COMPRESSION_NONE, 100, true, false, "", false},
      {"gzip offered", "", "gzip", COMPRESSION_AUTO, 0, false, true, "", false},
      {"gzip asked with the gzip setting", "chunked", "x-gzip", COMPRESSION_GZIP, 0, true, true, "", false},
      {"gzip not offered: saved as sent", "", "gzip", COMPRESSION_NONE, 0, false, false, "", false},
      {"a coding that cannot be undone: saved as sent", "", "gzip, zstd", COMPRESSION_AUTO, 0, false,
       false, "", false},
      {"gzip to a continuation that asked for identity", "", "gzip", COMPRESSION_AUTO, 100, false, false,
       "encoded answer to a continuation", true},
      {"unknown transfer coding", "zstd, chunked", "", COMPRESSION_NONE, 0, false, false,
       "unknown transfer coding zstd", false},
      {"chunked twice", "chunked, chunked", "", COMPRESSION_NONE, 0, false, false, "chunked applied twice",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opt.compression = c.compression;
    answer_decoders d = decoders_for(codings(c.transfer), codings(c.content), c.restart_at);
    EXPECT_EQ(d.unframe != nullptr, c.unframe);
    EXPECT_EQ(d.decode != nullptr, c.decode);
    EXPECT_EQ(d.refused.rfind(c.refused, 0), 0u) << d.refused;
    EXPECT_EQ(d.refused.empty(), !*c.refused);
    EXPECT_EQ(d.fresh, c.fresh);
  }
  opt.compression = COMPRESSION_NONE;
}

TEST(Decoders, ChunkedFraming) {
  EXPECT_TRUE(chunked_framing(codings("gzip, chunked")));
  EXPECT_FALSE(chunked_framing(codings("chunked, gzip")));
  EXPECT_FALSE(chunked_framing(codings("identity")));
  EXPECT_FALSE(has_transfer_codings(codings("identity")));
  EXPECT_TRUE(has_transfer_codings(codings("zstd")));
}

class DispositionTest : public engine_test {};

// Whatever the header says, the name is one safe component in the directory of the URL's
// own name; a header that leaves nothing usable keeps the URL's name.
TEST_F(DispositionTest, OneSafeNameBesideTheUrlsName) {
  struct Case {
    const char *value;
    const char *local;
    const char *want;  // null: the URL's name stays
  } cases[] = {
      {"attachment; filename=\"report.pdf\"", "dl.php", "report.pdf"},
      {"attachment; filename=\"report.pdf\"", "host/dir/dl.php", "host/dir/report.pdf"},
      {"attachment; filename=\"../../x\"", "host/dir/dl.php", "host/dir/x"},
      {"attachment; filename=\"/etc/passwd\"", "dl.php", "passwd"},
      {"attachment; filename=.bashrc", "dl.php", "bashrc"},
      {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "dl.php", "passwd"},
      {"attachment; filename*=UTF-8''a%0D%0Ab.txt", "dl.php", "ab.txt"},
      {"attachment; filename=\"a\rb.txt\"", "dl.php", "ab.txt"},
      {"attachment; filename=\"C:\\\\temp\\\\y.txt\"", "dl.php", "y.txt"},
      {"attachment; filename=\"..\"", "dl.php", nullptr},
      {"attachment; filename=\"\"", "dl.php", nullptr},
      {"attachment; filename=\"/\"", "dl.php", nullptr},
      {"inline", "dl.php", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    opt_string path = disposition_path(c.value, c.local);
    EXPECT_EQ(path, c.want ? opt_string(c.want) : std::nullopt);
    std::string local = c.local;
    EXPECT_EQ(take_disposition_name(c.value, &local, -1, -1), c.want ? NAME_TAKEN : NAME_KEPT);
    EXPECT_EQ(local, c.want ? c.want : c.local);
  }
}

// The name is a new local file's: numbered when taken, unless -nc, -c, -N or a mirrored tree
// say otherwise; -nc leaves an existing file alone, and -N one as new as the document.
TEST_F(DispositionTest, NumberingNoClobberAndTimeStamps) {
  const time_t remote = 784111777;
  const char *value = "attachment; filename=r.pdf";
  struct Case {
    const char *name;
    void (*setup)();
    bool exists;
    time_t local_time;
    disposition_verdict want;
    const char *local;
    const char *message;
  } cases[] = {
      {"new name", [] {}, false, 0, NAME_TAKEN, "r.pdf", ""},
      {"numbered", [] {}, true, remote, NAME_TAKEN, "r.pdf.1", ""},
      {"-nc, not there", [] { opt.noclobber = 1; }, false, 0, NAME_TAKEN, "r.pdf", ""},
      {"-nc, there", [] { opt.noclobber = 1; }, true, remote, NAME_THERE_ALREADY, "r.pdf",
       "File `r.pdf' already there, will not retrieve.\n"},
      {"-c keeps the name", [] { opt.alwaysrest = 1; }, true, remote, NAME_TAKEN, "r.pdf", ""},
      {"-N, as new and as long", [] { opt.timestamping = 1; }, true, remote, NAME_UP_TO_DATE, "r.pdf",
       "Local file `r.pdf' is more recent, not retrieving.\n\n"},
      {"-N, older", [] { opt.timestamping = 1; }, true, remote - 10, NAME_TAKEN, "r.pdf",
       "Remote file is newer, retrieving.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    opt.verbose = 1;
    c.setup();
    unlink("r.pdf");
    if (c.exists) {
      write_file("r.pdf", "12345");
      struct timespec ts[2] = {{c.local_time, 0}, {c.local_time, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, "r.pdf", ts, 0), 0);
    }
    size_t start = log_text().size();
    std::string local = "dl.php";
    EXPECT_EQ(take_disposition_name(value, &local, remote, 5), c.want);
    EXPECT_EQ(local, c.local);
    EXPECT_EQ(log_text().substr(start), c.message);
  }
  // -N with another length retrieves.
  defaults();
  opt.timestamping = 1;
  std::string local = "dl.php";
  EXPECT_EQ(take_disposition_name(value, &local, remote, 6), NAME_TAKEN);
}

}  // namespace
