// Response head lines read from a socket, header name matching and the generic value parsers.
#include "headers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "init.h"
#include "test_support.h"

namespace {

const auto *const temp_home = test_support::install_temp_home("headers");
using test_support::tcp_pair;
using test_support::make_pair;

struct got_line {
  int code;
  std::string line;
};

// Sends input from a peer (which then closes, or stays silent when keep_open) and reads
// count lines with header_get.
std::vector<got_line> read_lines(const std::string &input, bool keep_open, int flags,
                                 size_t count) {
  tcp_pair p = make_pair();
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = send(p.w.get(), input.data() + off, input.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += n;
    }
    if (!keep_open) shutdown(p.w.get(), SHUT_WR);
  });
  rbuf rb;
  rbuf_initialize(&rb, p.r.get());
  std::vector<got_line> out;
  for (size_t i = 0; i < count; ++i) {
    std::string line = "stale";
    int code = header_get(&rb, &line, flags);
    out.push_back({code, line});
    if (code != HEADER_OK) break;
  }
  p.r.reset();  // unblocks a writer still pushing bytes nobody will read
  writer.join();
  return out;
}

class Headers : public ::testing::Test {
 protected:
  void SetUp() override {
    opt = engine_options{};
    opt.timeout = 10;  // a reader that waits where it must not fails instead of hanging
  }
  void TearDown() override { opt = engine_options{}; }
};

TEST_F(Headers, LinesOfAResponseHead) {
  const std::string a79(79, 'a'), a80(80, 'b'), a161(161, 'c'), a321(321, 'd'), a9000(9000, 'e');
  struct row {
    const char *name;
    std::string input;
    bool keep_open;
    int flags;
    std::vector<got_line> want;
  } rows[] = {
      {"crlf", "Foo: bar\r\nBaz: q\r\n\r\n", false, 0,
       {{HEADER_OK, "Foo: bar"}, {HEADER_OK, "Baz: q"}, {HEADER_OK, ""}, {HEADER_EOF, ""}}},
      {"bare lf", "Foo: bar\nBaz: q\n\n", false, 0,
       {{HEADER_OK, "Foo: bar"}, {HEADER_OK, "Baz: q"}, {HEADER_OK, ""}, {HEADER_EOF, ""}}},
      {"folded with tab", "Foo: a\r\n\tb\r\nX: y\r\n\r\n", false, 0,
       {{HEADER_OK, "Foo: a\r\n\tb"}, {HEADER_OK, "X: y"}, {HEADER_OK, ""}}},
      {"folded twice with spaces", "Foo: a\n b\n  c\nX: y\n\n", false, 0,
       {{HEADER_OK, "Foo: a\n b\n  c"}, {HEADER_OK, "X: y"}, {HEADER_OK, ""}}},
      {"no continuation", "Foo: a\r\n\tb\r\n", false, HEADER_NO_CONTINUATION,
       {{HEADER_OK, "Foo: a"}, {HEADER_OK, "\tb"}, {HEADER_EOF, ""}}},
      // The peer stays silent after the status line: looking ahead would stall.
      {"status line does not wait", "HTTP/1.0 200 OK\r\n", true, HEADER_NO_CONTINUATION,
       {{HEADER_OK, "HTTP/1.0 200 OK"}}},
      {"end head does not wait", "\r\n", true, 0, {{HEADER_OK, ""}}},
      {"bare end head does not wait", "\n", true, 0, {{HEADER_OK, ""}}},
      {"eof before the look-ahead", "Foo: bar\r\n", false, 0, {{HEADER_EOF, "Foo: bar\r\n"}}},
      {"eof mid line", "Foo", false, 0, {{HEADER_EOF, "Foo"}}},
      {"empty stream", "", false, 0, {{HEADER_EOF, ""}}},
      {"long lines", "L: " + a79 + "\r\nL: " + a80 + "\r\nL: " + a161 + "\r\nL: " + a321 +
                         "\nL: " + a9000 + "\r\n\r\n",
       false, 0,
       {{HEADER_OK, "L: " + a79},
        {HEADER_OK, "L: " + a80},
        {HEADER_OK, "L: " + a161},
        {HEADER_OK, "L: " + a321},
        {HEADER_OK, "L: " + a9000},
        {HEADER_OK, ""}}},
      {"longest allowed line", std::string(HEADER_LINE_MAX - 2, 'x') + "\r\n\r\n", false, 0,
       {{HEADER_OK, std::string(HEADER_LINE_MAX - 2, 'x')}, {HEADER_OK, ""}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<got_line> got = read_lines(r.input, r.keep_open, r.flags, r.want.size());
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].code, r.want[i].code);
      EXPECT_TRUE(got[i].line == r.want[i].line)
          << "got " << got[i].line.size() << " bytes: " << got[i].line.substr(0, 40);
    }
  }
}

TEST_F(Headers, OverlongLinesStopReading) {
  std::string folded = "X: a\r\n";
  while (folded.size() <= HEADER_LINE_MAX) folded += " " + std::string(1000, 'b') + "\r\n";
  struct row {
    const char *name;
    std::string input;
    bool keep_open;
  } rows[] = {
      {"one byte too many", std::string(HEADER_LINE_MAX - 1, 'x') + "\r\n\r\n", false},
      {"peer never ends the line", std::string(HEADER_LINE_MAX + 100000, 'x'), true},
      {"endless continuations", folded + "\r\n", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<got_line> got = read_lines(r.input, r.keep_open, 0, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, HEADER_TOO_LONG);
    EXPECT_LE(got[0].line.size(), HEADER_LINE_MAX);
  }
}

TEST_F(Headers, ReadFailureIsAnError) {
  opt.timeout = 1;
  errno = 0;
  std::vector<got_line> got = read_lines("Foo", true, 0, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, HEADER_ERROR);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(got[0].line, "Foo");
}

TEST(HeaderProcess, NumbersByName) {
  const long untouched = -7;
  struct row {
    const char *line;
    int want;
    long value;
  } rows[] = {
      {"Content-Length: 42", 1, 42},
      {"content-length: 42", 1, 42},
      {"CONTENT-LENGTH:42", 1, 42},
      {"Content-Length: \t 7", 1, 7},
      {"Content-Length: 0", 1, 0},
      {"Content-Length:", 1, 0},
      {"Content-Length: 5000000000", 1, 5000000000L},
      {"Content-Length: 9223372036854775807", 1, LONG_MAX},
      {"Content-Length: 9223372036854775808", 0, untouched},
      {"Content-Length: 99999999999999999999", 0, untouched},
      {"Content-Length : 42", 0, untouched},
      {"Content-Length: 42 ", 0, untouched},
      {"Content-Length: -1", 0, untouched},
      {"Content-Length: +1", 0, untouched},
      {"Content-Length: 4 2", 0, untouched},
      {"Content-Length: 0x10", 0, untouched},
      {"Content-Lengthy: 3", 0, untouched},
      {"Content-Len: 3", 0, untouched},
      {"Content", 0, untouched},
      {"X-Content-Length: 3", 0, untouched},
      {"", 0, untouched},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    long value = untouched;
    EXPECT_EQ(header_process(r.line, "Content-Length", header_extract_number, &value), r.want);
    EXPECT_EQ(value, r.value);
  }
}

TEST(HeaderProcess, CopiesAfterLeadingWhiteSpace) {
  struct row {
    const char *line;
    int want;
    opt_string value;
  } rows[] = {
      {"Location:  http://h/a b ", 1, "http://h/a b "},
      {"location:\t\r\n/x", 1, "/x"},
      {"Location:", 1, ""},
      {"Locations: /x", 0, std::nullopt},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    opt_string value;
    EXPECT_EQ(header_process(r.line, "Location", header_strdup, &value), r.want);
    EXPECT_EQ(value, r.value);
  }
}

TEST(HeaderProcess, SkipLws) {
  struct row {
    const char *text;
    int want;
  } rows[] = {{"  \t\r\nx y", 5}, {"", 0}, {"x ", 0}, {"\n", 1}};
  for (const row &r : rows) EXPECT_EQ(skip_lws(r.text), r.want) << r.text;
}

}  // namespace
