// The transfer loop: rate texts, the progress report and its shared state, and the copy of
// a body from a socket into a file.
#include "transfer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "body-decode.h"
#include "fake_http.h"
#include "init.h"
#include "rate-limit.h"
#include "rbuf.h"
#include "share.h"
#include "test_support.h"
#include "zlib_support.h"

namespace {

// One transfer as the protocols set it up.
transfer_status contents(int fd, FILE *fp, long *len, long restval, long expected, rbuf *rb,
                         long skip = 0, long limit = -1, bool *clean = nullptr) {
  body_transfer t;
  t.fd = fd;
  t.fp = fp;
  t.rb = rb;
  t.restval = restval;
  t.expected = expected;
  t.skip = skip;
  t.limit = limit;
  transfer_status res = get_contents(&t);
  *len = t.len;
  if (clean) *clean = t.ended_clean;
  return res;
}

// The dot report alone, for a document of expected bytes.
struct report {
  body_transfer t;
  int operator()(long res, long expected, int flags) {
    t.expected = expected;
    return show_progress(&t, res, flags);
  }
};

TEST(Rate, UnitsAndBounds) {
  struct Case {
    long bytes, msecs;
    const char *want;
  } cases[] = {
      {0, 0, "0.00 B/s"},
      {1023, 1000, "1023.00 B/s"},
      {2048, 1000, "2.00 KB/s"},
      {1048576, 1000, "1.00 MB/s"},
      {1536, 0, "1.46 MB/s"},  // no time counts as one millisecond
      {9223372036854775807L, 1, "8796093022208000.00 MB/s"},
  };
  for (const Case &c : cases) EXPECT_STREQ(rate(c.bytes, c.msecs), c.want) << c.bytes << "/" << c.msecs;
}

class RetrTest : public engine_test {};

TEST_F(RetrTest, ProgressStartWithARestartOffset) {
  struct Case {
    long offset;
    const char *logged;
    const char *info;
    long current;
  } cases[] = {
      {102400, "\n          [ skipping 100K ]", " [ skipping 100K ]", 102400},
      {60000, "\n          [ skipping 50K ]", " [ skipping 50K ]", 60000},
      {1000, "", "(...)", 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    init_params();
    size_t start = log_text().size();
    report show_progress;
    show_progress(c.offset, 200000, PROGRESS_START);
    EXPECT_EQ(log_text().substr(start), c.logged);
    EXPECT_EQ(download_state->the_info.get(), c.info);
    EXPECT_EQ(download_state->current_value.load(), c.current);
    EXPECT_EQ(download_state->file_length.load(), 200000);
  }
}

TEST_F(RetrTest, ProgressFlushesAtGroupStartsAndPadsTheLastRow) {
  report show_progress;
  show_progress(0, 10000, PROGRESS_START);
  EXPECT_EQ(show_progress(8192, 10000, PROGRESS_CHUNK), 1);
  EXPECT_EQ(show_progress(1024, 10000, PROGRESS_CHUNK), 0);
  EXPECT_EQ(show_progress(2048, 10000, PROGRESS_CHUNK), 1);  // dot 10 starts the second group
  EXPECT_EQ(download_state->current_value.load(), 8192 + 1024 + 2048);

  show_progress(0, 10000, PROGRESS_START);
  show_progress(3 * 1024, 10000, PROGRESS_CHUNK);
  size_t start = log_text().size();
  show_progress(0, 10000, PROGRESS_END);
  EXPECT_EQ(log_text().substr(start), std::string(51, ' ') + "\n\n");
  start = log_text().size();
  show_progress(0, 0, PROGRESS_END);
  EXPECT_EQ(log_text().substr(start), "\n\n");
}

TEST_F(RetrTest, ProgressLeavesCountersAloneWhileTheDisplayIsStopped) {
  report show_progress;
  show_progress(0, 500, PROGRESS_START);
  show_progress(100, 500, PROGRESS_CHUNK);
  download_state->download_over.store(1);
  download_state->the_time.store(77);
  show_progress(100, 900, PROGRESS_CHUNK);
  EXPECT_EQ(download_state->file_length.load(), 900);
  EXPECT_EQ(download_state->current_value.load(), 100);
  EXPECT_EQ(download_state->the_time.load(), 77);
}

TEST_F(RetrTest, ProgressSurvivesAZeroDotStyle) {
  opt.dotbytes = 0;
  opt.dotspacing = 0;
  report show_progress;
  show_progress(5000, 9000, PROGRESS_START);
  EXPECT_EQ(show_progress(4000, 9000, PROGRESS_CHUNK), 0);
  EXPECT_EQ(download_state->current_value.load(), 9000);
  show_progress(0, 9000, PROGRESS_END);
}

// get_contents over a socket pair: buffered head bytes first, then the socket.
class ContentsTest : public engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
  }
  void TearDown() override {
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
    engine_test::TearDown();
  }
  void send_and_close(const std::string &data) {
    ASSERT_EQ(write(sv_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(sv_[1]);
    sv_[1] = -1;
  }
  int sv_[2] = {-1, -1};
};

TEST_F(ContentsTest, DrainsTheReadBufferThenTheSocket) {
  send_and_close("HEADbody-in-buffer" + std::string(20000, 'z'));
  rbuf rb;
  rbuf_initialize(&rb, sv_[0]);
  char c;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rbuf_readchar(&rb, &c), 1);  // the "head"
  FILE *fp = fopen("out", "wb");
  long len = -1;
  EXPECT_EQ(contents(sv_[0], fp, &len, 100, 0, &rb), TRANSFER_OK);
  fclose(fp);
  EXPECT_EQ(len, 100 + 14 + 20000);
  EXPECT_EQ(read_file("out"), "body-in-buffer" + std::string(20000, 'z'));
  EXPECT_EQ(download_state->current_value.load(), 100 + 14 + 20000);
}

TEST_F(ContentsTest, SkipsBytesTheOutputAlreadyHas) {
  send_and_close("0123456789");
  FILE *fp = fopen("out", "wb");
  long len = 0;
  EXPECT_EQ(contents(sv_[0], fp, &len, 0, 10, nullptr, 4), TRANSFER_OK);
  fclose(fp);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(read_file("out"), "456789");
}

TEST_F(ContentsTest, WriteErrorEndsWithoutTheEndReport) {
  send_and_close(std::string(100, 'x'));
  write_file("ro", "");
  FILE *fp = fopen("ro", "rb");  // every write fails
  long len = 0;
  size_t start = log_text().size();
  EXPECT_EQ(contents(sv_[0], fp, &len, 0, 100, nullptr), TRANSFER_WRITE_ERROR);
  fclose(fp);
  EXPECT_EQ(log_text().substr(start).find("\n\n"), std::string::npos);
}

TEST_F(ContentsTest, QuietTransferLeavesTheSharedStateAlone) {
  opt.verbose = 0;
  download_state->file_length.store(777);
  send_and_close("abc");
  FILE *fp = fopen("out", "wb");
  long len = 0;
  EXPECT_EQ(contents(sv_[0], fp, &len, 0, 3, nullptr), TRANSFER_OK);
  fclose(fp);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(download_state->file_length.load(), 777);
  EXPECT_EQ(download_state->current_value.load(), 0);
}

// A TCP peer on loopback that sends its data from a thread of its own (bodies larger than
// the socket buffers), then closes or, with hold, stays silent until the test ends.
class tcp_peer {
 public:
  tcp_peer(std::string data, bool hold = false) : pair_(test_support::make_pair()) {
    thread_ = std::thread([this, data = std::move(data), hold] {
      for (size_t off = 0; off < data.size();) {
        ssize_t n = send(pair_.w.get(), data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      if (!hold) shutdown(pair_.w.get(), SHUT_WR);
    });
  }
  ~tcp_peer() { thread_.join(); }
  int fd() const { return pair_.r.get(); }

 private:
  test_support::tcp_pair pair_;
  std::thread thread_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Every kind of output gets the same bytes and the same counts: the kernel splices into a
// regular file, an appending file and a pipe, a character device goes through the buffer;
// the bytes the read buffer already holds, and any to skip, come first.
TEST_F(ContentsTest, EveryOutputGetsTheSameBytes) {
  const std::string body = pattern(3 * 1024 * 1024 + 123);
  struct Case {
    const char *name;
    const char *path;  // null: a pipe
    const char *mode;
    std::string prior;
    long skip;
  } cases[] = {
      {"regular file", "out", "wb", "", 0},
      {"appending file", "out", "ab", "PRIOR", 0},
      {"regular file, skipping past the read buffer", "out", "wb", "", 100000},
      {"pipe", nullptr, "wb", "", 0},
      {"character device", "/dev/null", "wb", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    init_params();
    if (c.path && std::string(c.path) == "out") write_file("out", c.prior);
    tcp_peer peer("HEAD" + body);
    rbuf rb;
    rbuf_initialize(&rb, peer.fd());
    char ch;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rbuf_readchar(&rb, &ch), 1);
    int fds[2] = {-1, -1};
    std::string piped;
    std::thread reader;
    FILE *fp;
    if (c.path) {
      fp = fopen(c.path, c.mode);
    } else {
      ASSERT_EQ(pipe(fds), 0);
      fp = fdopen(fds[1], "wb");
      reader = std::thread([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) piped.append(buf, static_cast<size_t>(n));
      });
    }
    ASSERT_NE(fp, nullptr);
    long len = -1;
    EXPECT_EQ(contents(peer.fd(), fp, &len, 7, 7 + static_cast<long>(body.size()), &rb, c.skip),
              TRANSFER_OK);
    // stdio writes after the body land behind it.
    fputs("|after", fp);
    EXPECT_EQ(fclose(fp), 0);
    if (reader.joinable()) {
      reader.join();
      close(fds[0]);
    }
    EXPECT_EQ(len, 7 + static_cast<long>(body.size()));
    EXPECT_EQ(download_state->current_value.load(), 7 + static_cast<long>(body.size()));
    const std::string want = c.prior + body.substr(static_cast<size_t>(c.skip)) + "|after";
    if (!c.path) {
      EXPECT_TRUE(piped == want) << piped.size() << " bytes";
    } else if (std::string(c.path) == "out") {
      EXPECT_TRUE(read_file("out") == want) << read_file("out").size() << " bytes";
    }
  }
}

// A framed body on a connection that stays open is read up to its length and no further,
// spliced or through the buffer, from the read buffer or the socket: what follows belongs
// to the next answer and is still there to be read. Anything more than the body already
// waiting means the connection is not clean.
TEST_F(ContentsTest, AFramedBodyEndsAtItsLength) {
  const std::string body = pattern(2 * 1024 * 1024 + 77);
  struct Case {
    const char *name;
    const char *path;
    long head_bytes;      // of the stream, read into the read buffer before the transfer
    std::string after;    // what the peer sends after the body
    bool hold;            // the peer keeps the connection open
    bool clean;
  } cases[] = {
      {"spliced, the peer waits", "out", 4, "", true, true},
      {"buffered, the peer waits", "/dev/null", 4, "", true, true},
      {"spliced, more follows", "out", 4, "NEXT", true, false},
      {"buffered, more follows", "/dev/null", 4, "NEXT", true, false},
      {"spliced, the peer closes", "out", 4, "", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tcp_peer peer("HEAD" + body + c.after, c.hold);
    rbuf rb;
    rbuf_initialize(&rb, peer.fd());
    char ch;
    for (long i = 0; i < c.head_bytes; ++i) ASSERT_EQ(rbuf_readchar(&rb, &ch), 1);
    FILE *fp = fopen(c.path, "wb");
    long len = 0;
    bool clean = false;
    if (!c.after.empty()) usleep(100000);  // the peer's last bytes have arrived
    EXPECT_EQ(contents(peer.fd(), fp, &len, 0, static_cast<long>(body.size()), &rb, 0,
                       static_cast<long>(body.size()), &clean),
              TRANSFER_OK);
    fclose(fp);
    EXPECT_EQ(len, static_cast<long>(body.size()));
    EXPECT_EQ(clean, c.clean);
    if (std::string(c.path) == "out") {
      EXPECT_TRUE(read_file("out") == body);
    }
    if (!c.after.empty()) {
      char rest[8] = {};
      int got = rbuf_flush(&rb, rest, sizeof rest);
      if (got == 0) got = static_cast<int>(recv(peer.fd(), rest, sizeof rest, 0));
      EXPECT_EQ(std::string(rest, static_cast<size_t>(got)), c.after);
    }
    shutdown(peer.fd(), SHUT_RDWR);
  }
}

// The read buffer may hold the whole body and the start of what follows.
TEST_F(ContentsTest, AFramedBodyInsideTheReadBuffer) {
  send_and_close("HEADbodyNEXT");
  rbuf rb;
  rbuf_initialize(&rb, sv_[0]);
  char c;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rbuf_readchar(&rb, &c), 1);
  FILE *fp = fopen("out", "wb");
  long len = 0;
  bool clean = true;
  EXPECT_EQ(contents(sv_[0], fp, &len, 0, 4, &rb, 0, 4, &clean), TRANSFER_OK);
  fclose(fp);
  EXPECT_EQ(read_file("out"), "body");
  EXPECT_FALSE(clean);
  EXPECT_EQ(rb.left, 4);
}

// -T bounds the wait for the server also while the kernel moves the body.
TEST_F(ContentsTest, SilentServerTimesOutInTheMiddleOfTheBody) {
  opt.timeout = 1;
  tcp_peer peer(pattern(10000), true);
  FILE *fp = fopen("out", "wb");
  long len = 0;
  EXPECT_EQ(contents(peer.fd(), fp, &len, 0, 20000, nullptr), TRANSFER_READ_ERROR);
  EXPECT_EQ(errno, ETIMEDOUT);
  fclose(fp);
  EXPECT_EQ(len, 10000);
  EXPECT_EQ(read_file("out"), pattern(10000));
  shutdown(peer.fd(), SHUT_RDWR);
}

// A file that may not grow further: the write fails in the middle of the body, which is a
// write error without the end report, as through the buffer.
TEST_F(ContentsTest, WriteErrorInTheMiddleOfASplicedBody) {
  struct limit_guard {
    rlimit old{};
    void (*old_handler)(int);
    limit_guard() {
      getrlimit(RLIMIT_FSIZE, &old);
      old_handler = signal(SIGXFSZ, SIG_IGN);
      rlimit small = old;
      small.rlim_cur = 100000;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~limit_guard() {
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, old_handler);
    }
  };
  tcp_peer peer(pattern(1024 * 1024));
  FILE *fp = fopen("out", "wb");
  long len = 0;
  size_t start = log_text().size();
  {
    limit_guard limit;
    EXPECT_EQ(contents(peer.fd(), fp, &len, 0, 1024 * 1024, nullptr), TRANSFER_WRITE_ERROR);
    EXPECT_EQ(errno, EFBIG);
  }
  fclose(fp);
  EXPECT_LE(len, 100000);
  EXPECT_EQ(log_text().substr(start).find("\n\n"), std::string::npos);
  shutdown(peer.fd(), SHUT_RDWR);
}

// The chunked framing of in, in chunks of piece bytes, with a trailer.
std::string chunked_of(const std::string &in, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < in.size(); at += piece) {
    size_t n = std::min(piece, in.size() - at);
    snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + in.substr(at, n) + "\r\n";
  }
  return out + "0\r\nX-Checksum: none\r\n\r\n";
}

// One transfer through decoders, as the HTTP side sets it up.
struct decoded_run {
  transfer_status status;
  body_transfer t;
};
decoded_run decoded_contents(int fd, FILE *fp, rbuf *rb, body_decoder *unframe, body_decoder *decode,
                             long limit = -1, long skip = 0) {
  decoded_run r;
  r.t.fd = fd;
  r.t.fp = fp;
  r.t.rb = rb;
  r.t.expected = 0;
  r.t.limit = limit;
  r.t.skip = skip;
  r.t.unframe = unframe;
  r.t.decode = decode;
  r.status = get_contents(&r.t);
  return r;
}

// A body through its decoders, from the read buffer and the socket, into a file that could
// take it spliced: the file gets the data, the counts are those of the body as the server
// encoded it, and the end of the chunked framing (or of the length) ends the transfer on a
// connection that stays open; bytes after it, or the end of the connection, make it unclean.
// Letters of a small alphabet: text that compresses about as a document does.
std::string letters(size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  for (char &c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>('a' + (x >> 16) % 16);
  }
  return s;
}

TEST_F(ContentsTest, DecodedBodies) {
  const std::string data = letters(700000);
  const std::string gz = gzip_of(data);
  struct Case {
    const char *name;
    bool chunked, gzip;
    bool framed_by_length;  // the limit is the encoded length
    std::string after;
    bool hold;
    long skip;
    bool clean;
  } cases[] = {
      {"chunked, the peer waits", true, false, false, "", true, 0, true},
      {"chunked, the next answer follows", true, false, false, "HTTP/1.1 200", true, 0, false},
      {"chunked, the peer closes", true, false, false, "", false, 0, false},
      {"gzip within its length", false, true, true, "", true, 0, true},
      {"gzip to the end of the connection", false, true, false, "", false, 0, false},
      {"gzip, chunked", true, true, false, "", true, 0, true},
      {"gzip, chunked, bytes the output has", true, true, false, "", true, 123456, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    init_params();
    const std::string encoded = c.gzip ? gz : data;
    const std::string wire = c.chunked ? chunked_of(encoded, 10000) : encoded;
    tcp_peer peer("HEAD" + wire + c.after, c.hold);
    rbuf rb;
    rbuf_initialize(&rb, peer.fd());
    char ch;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rbuf_readchar(&rb, &ch), 1);
    if (!c.after.empty()) usleep(100000);
    chunked_decoder chunks;
    content_decoder gunzip(CODING_GZIP);
    FILE *fp = fopen("out", "wb");
    decoded_run r = decoded_contents(peer.fd(), fp, &rb, c.chunked ? &chunks : nullptr,
                                     c.gzip ? &gunzip : nullptr,
                                     c.framed_by_length ? static_cast<long>(encoded.size()) : -1, c.skip);
    fclose(fp);
    EXPECT_EQ(r.status, TRANSFER_OK) << r.t.decode_error;
    EXPECT_TRUE(read_file("out") == data.substr(static_cast<size_t>(c.skip))) << read_file("out").size();
    EXPECT_EQ(r.t.len, static_cast<long>(encoded.size()));
    EXPECT_EQ(r.t.decoded, static_cast<long>(c.gzip ? data.size() : encoded.size()));
    EXPECT_EQ(download_state->current_value.load(), static_cast<long>(encoded.size()));
    EXPECT_EQ(r.t.ended_clean, c.clean);
    shutdown(peer.fd(), SHUT_RDWR);
  }
}

// A body its decoders refuse is a read error with their reason (errno EPROTO), after the
// bytes decoded before the fault; a cut stream says so apart from a corrupt one and a bomb.
// Before a cut the decoded bytes are the data's; a corrupt stream may have decoded to
// others before zlib saw the fault.
TEST_F(ContentsTest, BodiesTheDecodersRefuse) {
  const std::string data = letters(300000);
  std::string corrupt = gzip_of(data);
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  const std::string gz = gzip_of(data);
  const std::string bomb = gzip_of(std::string(40L << 20, '\0'));
  struct Case {
    const char *name;
    std::string wire;
    bool chunked, gzip;
    const char *reason;  // the start of it
    decode_fault fault;
    std::string written;  // the file's bytes, or what it starts with (bomb)
  } cases[] = {
      {"chunk size not hex", "zz\r\nabc", true, false, "malformed chunk size", FAULT_MALFORMED, ""},
      {"chunk size overflows", "10000000000000000\r\n", true, false, "chunk size too large",
       FAULT_MALFORMED, ""},
      {"chunk longer than its size", "3\r\nabcdef\r\n0\r\n\r\n", true, false,
       "chunk data longer than its size", FAULT_MALFORMED, "abc"},
      {"cut in a chunk", "10\r\nabc", true, false, "chunked body cut short in a chunk", FAULT_CUT, "abc"},
      {"cut before the last chunk", "3\r\nabc\r\n", true, false, "chunked body cut short", FAULT_CUT, "abc"},
      {"corrupt gzip", corrupt, false, true, "corrupt gzip body", FAULT_MALFORMED, ""},
      {"gzip cut short", gz.substr(0, gz.size() / 2), false, true, "gzip body cut short", FAULT_CUT, ""},
      {"gzip cut in its chunks", chunked_of(gz, 4096).substr(0, gz.size() / 2), true, true,
       "chunked body cut short", FAULT_CUT, ""},
      {"a bomb", bomb, false, true, "decoded body more than 100 times", FAULT_BOMB, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tcp_peer peer(c.wire);
    chunked_decoder chunks;
    content_decoder gunzip(CODING_GZIP);
    FILE *fp = fopen("out", "wb");
    size_t start = log_text().size();
    decoded_run r = decoded_contents(peer.fd(), fp, nullptr, c.chunked ? &chunks : nullptr,
                                     c.gzip ? &gunzip : nullptr);
    EXPECT_EQ(errno, EPROTO);
    fclose(fp);
    EXPECT_EQ(r.status, TRANSFER_READ_ERROR);
    EXPECT_EQ(r.t.decode_error.rfind(c.reason, 0), 0u) << r.t.decode_error;
    EXPECT_EQ(r.t.fault, c.fault);
    EXPECT_FALSE(r.t.ended_clean);
    const std::string file = read_file("out");
    if (c.fault == FAULT_BOMB) {
      // Cut at the bound: a hundred times what came, and a little.
      EXPECT_LE(static_cast<long>(file.size()), 100 * static_cast<long>(bomb.size()) + (2L << 20));
      EXPECT_GT(file.size(), 1u << 20);
    } else if (c.fault == FAULT_CUT && c.gzip) {
      EXPECT_TRUE(data.compare(0, file.size(), file) == 0) << "decoded bytes are the data's";
    } else if (!c.gzip) {
      EXPECT_EQ(file, c.written);
    }
    // A read error ends with the end report, as one of the socket does.
    EXPECT_NE(log_text().substr(start).find("\n\n"), std::string::npos);
  }
}

// An output that refuses the decoded bytes is a write error, not the decoders' fault.
TEST_F(ContentsTest, WriteErrorThroughTheDecoders) {
  tcp_peer peer(chunked_of(gzip_of(pattern(100000)), 5000));
  write_file("ro", "");
  FILE *fp = fopen("ro", "rb");
  chunked_decoder chunks;
  content_decoder gunzip(CODING_GZIP);
  decoded_run r = decoded_contents(peer.fd(), fp, nullptr, &chunks, &gunzip);
  fclose(fp);
  EXPECT_EQ(r.status, TRANSFER_WRITE_ERROR);
  EXPECT_TRUE(r.t.decode_error.empty());
}

// The rate limit on a clock of the test's own that moves only while the transfer waits:
// a body paced at 1 MiB/s takes the time its bytes cost at that rate, spliced, read
// through the buffer or decoded, from the read buffer and the socket.
long fake_ns;
long fake_now() { return fake_ns; }
void fake_sleep(long ns) { fake_ns += ns; }

TEST_F(ContentsTest, TheRateLimitPacesEveryPath) {
  constexpr long rate_bps = 1L << 20;
  const std::string body = pattern(3 * (1L << 20) + 4321);
  struct Case {
    const char *name;
    const char *path;
    bool chunked;
    bool framed;  // read up to a limit, so no last read finds the end of the connection
  } cases[] = {
      {"spliced", "out", false, false},
      {"spliced, framed", "out", false, true},
      {"through the buffer", "/dev/null", false, false},
      {"decoded", "out", true, false},
  };
  set_pace_clock(fake_now, fake_sleep);
  begin_run_rate_limit(rate_bps);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = c.chunked ? chunked_of(body, 100000) : body;
    tcp_peer peer("HEAD" + wire, c.framed);
    rbuf rb;
    rbuf_initialize(&rb, peer.fd());
    char ch;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rbuf_readchar(&rb, &ch), 1);
    begin_run_rate_limit(rate_bps);
    fake_ns = 1000L * 1000000000L;
    const long start = fake_ns;
    chunked_decoder chunks;
    FILE *fp = fopen(c.path, "wb");
    decoded_run r = decoded_contents(peer.fd(), fp, &rb, c.chunked ? &chunks : nullptr, nullptr,
                                     c.framed ? static_cast<long>(body.size()) : -1);
    fclose(fp);
    EXPECT_EQ(r.status, TRANSFER_OK);
    EXPECT_EQ(r.t.len, static_cast<long>(body.size()));
    // What the counted bytes cost, less the last read's (its wait comes before it).
    const long cost = static_cast<long>(body.size()) * 1000000000L / rate_bps;
    const long waited = fake_ns - start;
    EXPECT_GE(waited, cost - 1000000000L / 20 - 1000);
    EXPECT_LE(waited, cost + 1000);
    if (c.framed) shutdown(peer.fd(), SHUT_RDWR);
  }
  begin_run_rate_limit(0);
  set_pace_clock(nullptr, nullptr);
}

}  // namespace
