// The body decoders: chunked framing, gzip, deflate and br, the bomb bound, and the chain.
#include "body-decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zlib_support.h"

#ifdef VORN_HAVE_BROTLI
#include <brotli/encode.h>
#endif

namespace {

// Drives the chunked decoder, the content decoders and the chains built from them over in-memory
// bodies, and checks status, output, bytes consumed and reason text. decode() is the shared path:
// it cuts an input into pieces, feeds them until the decoder stops asking for more, then finishes,
// with string_sink gathering the output. Many tables repeat their rows at several piece sizes,
// because decoder state has to survive a split at any byte. A decoder serves one body, so a fresh
// one is built for each run.
struct string_sink : body_sink {
  std::string data;
  // The default is the largest size_t, which in practice means no limit.
  size_t refuse_after = std::string::npos;
  bool write(const char *p, size_t n) override {
    // The test comes before the append, so a refused piece leaves data as it was. A total equal to
    // refuse_after still passes.
    if (data.size() + n > refuse_after) return false;
    data.append(p, n);
    return true;
  }
};

struct run_result {
  // fed is the status of the last feed and stays DECODE_MORE when the input is empty. finished is
  // what finish() returned, or a copy of fed when feeding stopped early.
  decode_status fed, finished;
  std::string out;
  size_t consumed = 0;  // of the whole input, by the feeds
  std::string reason;
};

// Feeds input in pieces of step bytes (all at once for 0), then finishes.
run_result decode(body_decoder &d, const std::string &input, size_t step = 0) {
  string_sink sink;
  run_result r{DECODE_MORE, DECODE_MORE, "", 0, ""};
  size_t at = 0;
  // With empty input the loop below never runs, so the decoder sees finish() alone.
  if (step == 0) step = input.size() ? input.size() : 1;
  while (at < input.size()) {
    size_t n = std::min(step, input.size() - at);
    size_t took = 0;
    r.fed = d.feed(input.data() + at, n, &took, sink);
    r.consumed += took;
    if (r.fed != DECODE_MORE) break;
    // A decoder that asks for more must have taken the whole piece. The loop moves on by n, not by
    // took, so bytes left behind here would be lost to it.
    EXPECT_EQ(took, n);
    at += n;
  }
  // finish() is called only while the body is still open. Copying an earlier end or error lets
  // tests check finished without caring which call reported it.
  r.finished = r.fed == DECODE_MORE ? d.finish(sink) : r.fed;
  r.out = sink.data;
  // Kept as a std::string, so the reason outlives the decoder and comparisons are by text, not by
  // pointer.
  r.reason = d.reason();
  return r;
}

std::string sample_text() {
  std::string s;
  // The numbers run 0, 919, 838 and so on, and repeat after 1000 lines, or 27890 bytes. The whole
  // text is 139450 bytes, enough to span many feeds and chunks.
  for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample text\n";
  return s;
}

TEST(Codings, HeaderValues) {
  struct Case {
    const char *value;
    std::vector<body_coding> want;
    // Independent of the list: "zstd, gzip" sets this and still lists gzip.
    bool unknown;
  } cases[] = {
      {"chunked", {CODING_CHUNKED}, false},
      {"gzip, chunked", {CODING_GZIP, CODING_CHUNKED}, false},
      {"GZIP", {CODING_GZIP}, false},
      {"x-gzip", {CODING_GZIP}, false},
      {"deflate", {CODING_DEFLATE}, false},
      {"identity", {}, false},
      {" , identity ,,gzip;q=1", {CODING_GZIP}, false},
      {"compress", {}, true},
      {"zstd, gzip", {CODING_GZIP}, true},
      {"", {}, false},
  };
  for (const Case &c : cases) {
    body_codings got;
    parse_codings(c.value, &got);
    EXPECT_EQ(got.list, c.want) << c.value;
    EXPECT_EQ(got.unknown, c.unknown) << c.value;
  }
  // Kept out of the table because the answer depends on whether the build has brotli.
  body_codings br;
  parse_codings("br", &br);
  EXPECT_EQ(br.unknown, !brotli_available());
  EXPECT_STREQ(offered_codings(), brotli_available() ? "gzip, deflate, br" : "gzip, deflate");
}

TEST(Chunked, WellFormedBodies) {
  struct Case {
    const char *name;
    // When the input holds "HTTP/", the body must end just before it. Otherwise find gives npos
    // and the minimum below falls back to the whole input.
    std::string input, data;
  } cases[] = {
      {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"bare line feeds", "4\nWiki\n0\n\n", "Wiki"},
      {"upper and lower hex, leading zeros", "00A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n", "0123456789abcdefghijk"},
      {"extensions skipped", "3;name=val;x\r\nabc\r\n0;last\r\n\r\n", "abc"},
      {"space before the line end", "3  \r\nabc\r\n0\r\n\r\n", "abc"},
      {"trailers dropped", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", "abc"},
      {"next answer follows", "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "abc"},
      {"empty body", "0\r\n\r\n", ""},
  };
  for (const Case &c : cases) {
    // Single bytes split each CR from its LF and each hex digit from the next; steps of 3 put the
    // cuts in other places.
    for (size_t step : {size_t(0), size_t(1), size_t(3)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      chunked_decoder d;
      run_result r = decode(d, c.input, step);
      // Checks fed, not finished: the last chunk and its blank line must end the body without help
      // from finish().
      EXPECT_EQ(r.fed, DECODE_DONE) << r.reason;
      EXPECT_EQ(r.out, c.data);
      // Where the body ends: the next answer's bytes are left.
      EXPECT_EQ(r.consumed, std::min(c.input.find("HTTP/"), c.input.size()));
      // Nothing more is taken once the body has ended.
      string_sink more;
      // Starts at a value that six bytes of input cannot yield, so the zero expected below must
      // have been written by feed.
      size_t took = 7;
      EXPECT_EQ(d.feed("1\r\nx\r\n", 6, &took, more), DECODE_DONE);
      EXPECT_EQ(took, 0u);
      EXPECT_EQ(d.finish(more), DECODE_DONE);
    }
  }
}

TEST(Chunked, MalformedAndCutBodies) {
  struct Case {
    const char *name;
    std::string input;
    decode_status finished;
    // Compared in full, so rewording a decoder message means changing it here too.
    const char *reason;
  } cases[] = {
      {"no size", "\r\nabc", DECODE_ERROR, "malformed chunk size"},
      {"not hex", "xyz\r\n", DECODE_ERROR, "malformed chunk size"},
      {"sign", "-1\r\n", DECODE_ERROR, "malformed chunk size"},
      {"size that would overflow", "10000000000000000\r\n", DECODE_ERROR, "chunk size too large"},
      {"ffff... past 64 bits", "ffffffffffffffffffff\r\n", DECODE_ERROR, "chunk size too large"},
      {"garbage after the size", "3 x\r\nabc\r\n", DECODE_ERROR, "malformed chunk size"},
      {"CR without LF", "3\rabc", DECODE_ERROR, "malformed chunk size line"},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", DECODE_ERROR, "chunk data longer than its size"},
      {"cut in the data", "a\r\nabc", DECODE_ERROR, "chunked body cut short in a chunk"},
      {"cut in a size", "a", DECODE_ERROR, "chunked body cut short"},
      {"cut before the last chunk", "3\r\nabc\r\n", DECODE_ERROR, "chunked body cut short"},
      {"cut in the trailers", "0\r\nX-A: 1\r\n", DECODE_ERROR, "chunked body cut short"},
      {"no input at all", "", DECODE_ERROR, "chunked body cut short"},
      {"endless extension", "1;" + std::string(CHUNK_LINE_MAX + 1, 'e'), DECODE_ERROR, "chunk extension too long"},
      {"endless trailer line", "0\r\n" + std::string(CHUNK_LINE_MAX + 1, 't'), DECODE_ERROR, "trailer line too long"},
      {"endless trailers", "0\r\n" + [] {
         std::string t;
         while (t.size() <= CHUNK_TRAILERS_MAX) t += "X-Pad: " + std::string(100, 'p') + "\r\n";
         return t;
       }(), DECODE_ERROR, "trailers too long"},
  };
  for (const Case &c : cases) {
    for (size_t step : {size_t(0), size_t(1)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      chunked_decoder d;
      run_result r = decode(d, c.input, step);
      // Malformed rows fail in a feed and cut rows fail in finish(); finished covers both.
      EXPECT_EQ(r.finished, c.finished);
      EXPECT_EQ(r.reason, c.reason);
      // An error is final.
      string_sink more;
      size_t took;
      // These bytes are a complete empty body, so a decoder that reset itself after the error
      // would accept them.
      EXPECT_EQ(d.feed("0\r\n\r\n", 5, &took, more), DECODE_ERROR);
      EXPECT_EQ(d.finish(more), DECODE_ERROR);
    }
  }
}

TEST(Chunked, SinkRefusalStops) {
  chunked_decoder d;
  string_sink sink;
  // The chunk carries three bytes, so however they are split into writes, one of them passes the
  // limit.
  sink.refuse_after = 2;
  size_t took;
  EXPECT_EQ(d.feed("3\r\nabc\r\n", 8, &took, sink), DECODE_SINK_ERROR);
  // The input has no last chunk, so a decoder that forgot the refusal would report DECODE_ERROR
  // here instead.
  EXPECT_EQ(d.finish(sink), DECODE_SINK_ERROR);
}

TEST(ContentDecoder, GzipAndDeflateForms) {
  const std::string text = sample_text();
  const std::string gz = gzip_of(text);
  struct Case {
    const char *name;
    // Both deflate forms go in under the same coding, so the decoder has to tell them apart from
    // the bytes, even when these arrive one at a time.
    body_coding coding;
    std::string input, want;
  } cases[] = {
      {"gzip", CODING_GZIP, gz, text},
      {"two gzip members", CODING_GZIP, gzip_of("first,") + gzip_of("second"), "first,second"},
      {"gzip and padding after it", CODING_GZIP, gz + std::string(7, '\0'), text},
      {"zlib-wrapped deflate", CODING_DEFLATE, zlib_compress(text, 15), text},
      {"raw deflate", CODING_DEFLATE, zlib_compress(text, -15), text},
      {"empty body", CODING_GZIP, "", ""},
      {"one byte of raw deflate", CODING_DEFLATE, zlib_compress("", -15), ""},
  };
  for (const Case &c : cases) {
    for (size_t step : {size_t(0), size_t(1), size_t(1000)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      content_decoder d(c.coding);
      run_result r = decode(d, c.input, step);
      // Checks finished because more gzip members or padding may follow a member, and because the
      // empty body is never fed at all.
      EXPECT_EQ(r.finished, DECODE_DONE) << r.reason;
      EXPECT_EQ(r.out, c.want);
    }
  }
}

TEST(ContentDecoder, CorruptAndCutStreams) {
  const std::string gz = gzip_of(sample_text());
  std::string flipped = gz;
  flipped[gz.size() / 2] ^= 0x55;
  std::string bad_crc = gz;
  // A gzip stream ends with four bytes of CRC and four of length, so the sixth byte from the end
  // is inside the CRC. The data still inflates and only the checksum disagrees.
  bad_crc[gz.size() - 6] ^= 1;
  struct Case {
    const char *name;
    body_coding coding;
    std::string input;
    const char *reason_start;
  } cases[] = {
      {"not gzip at all", CODING_GZIP, "<html>plain</html>", "corrupt gzip body"},
      {"a byte changed", CODING_GZIP, flipped, "corrupt gzip body"},
      {"wrong checksum", CODING_GZIP, bad_crc, "corrupt gzip body"},
      {"cut short", CODING_GZIP, gz.substr(0, gz.size() / 2), "gzip body cut short"},
      {"trailer cut", CODING_GZIP, gz.substr(0, gz.size() - 3), "gzip body cut short"},
      {"deflate garbage", CODING_DEFLATE, std::string("\xff\xff\xff\xff", 4), "corrupt deflate body"},
      {"deflate cut", CODING_DEFLATE, zlib_compress(sample_text(), 15).substr(0, 100), "deflate body cut short"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    content_decoder d(c.coding);
    run_result r = decode(d, c.input);
    EXPECT_EQ(r.finished, DECODE_ERROR);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves room
    // for detail after the fixed words.
    EXPECT_EQ(r.reason.rfind(c.reason_start, 0), 0u) << r.reason;
  }
}

// A body that decodes to far more than it sent is cut at the bound, not written whole.
TEST(ContentDecoder, DecompressionBombIsCut) {
  const std::string zeros(64 * 1024 * 1024, '\0');
  const std::string bomb = gzip_of(zeros);
  // Guards the premise: 64 MiB from under 300 KiB is a ratio above 218.
  ASSERT_LT(bomb.size(), 300u * 1024);
  content_decoder d(CODING_GZIP);
  // Counts without storing, so the test does not hold the decoded output.
  struct counting_sink : body_sink {
    long bytes = 0;
    bool write(const char *, size_t n) override {
      bytes += static_cast<long>(n);
      return true;
    }
  } sink;
  size_t took;
  decode_status s = DECODE_MORE;
  // Small pieces matter because the bound grows with the bytes received so far; the loop stops at
  // the first status other than DECODE_MORE.
  for (size_t at = 0; at < bomb.size() && s == DECODE_MORE; at += 4096)
    s = d.feed(bomb.data() + at, std::min<size_t>(4096, bomb.size() - at), &took, sink);
  EXPECT_EQ(s, DECODE_ERROR);
  EXPECT_NE(std::string(d.reason()).find("decompression bomb"), std::string::npos);
  EXPECT_LE(sink.bytes, DECODED_SLACK + DECODED_RATIO_MAX * d.received());
  // A fixed ceiling, a quarter of the full output, that still holds the decoder to account if the
  // constants above are raised.
  EXPECT_LT(sink.bytes, 16L * 1024 * 1024);

  // Ordinary text a hundred times its size or less is not cut.
  content_decoder ok(CODING_GZIP);
  const std::string text = sample_text();
  run_result r = decode(ok, gzip_of(text + text + text));
  EXPECT_EQ(r.finished, DECODE_DONE);
}

#ifdef VORN_HAVE_BROTLI
std::string brotli(const std::string &in) {
  // n goes in as the buffer's capacity and comes back as the compressed length, which the resize
  // below relies on.
  size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t *>(in.data()), &n,
                                    reinterpret_cast<uint8_t *>(out.data())));
  out.resize(n);
  return out;
}

TEST(ContentDecoder, Brotli) {
  const std::string text = sample_text();
  const std::string br = brotli(text);
  for (size_t step : {size_t(0), size_t(1), size_t(999)}) {
    content_decoder d(CODING_BR);
    run_result r = decode(d, br, step);
    EXPECT_EQ(r.finished, DECODE_DONE) << r.reason;
    EXPECT_EQ(r.out, text);
  }
  content_decoder cut(CODING_BR);
  EXPECT_EQ(decode(cut, br.substr(0, br.size() / 2)).finished, DECODE_ERROR);
  content_decoder junk(CODING_BR);
  run_result r = decode(junk, "\xff\xff\xff\xff not brotli");
  EXPECT_EQ(r.finished, DECODE_ERROR);
  EXPECT_EQ(r.reason.rfind("corrupt br body", 0), 0u) << r.reason;
  // Brotli reaches far higher ratios than deflate; the bound holds there too.
  content_decoder bomb(CODING_BR);
  // The whole input goes in as one feed, so the bound has to act inside a single call.
  EXPECT_EQ(decode(bomb, brotli(std::string(64 * 1024 * 1024, 'a'))).finished, DECODE_ERROR);
}
#endif

// Transfer codings first, then content codings, each undone in reverse order of applying.
TEST(DecoderChain, ChunkedGzipAndTheNextAnswer) {
  const std::string text = sample_text();
  const std::string gz = gzip_of(text);
  std::string framed;
  for (size_t at = 0; at < gz.size(); at += 1000) {
    size_t n = std::min<size_t>(1000, gz.size() - at);
    char size[32];
    // A full piece of 1000 bytes gets the size line "3e8"; the last piece may be shorter.
    snprintf(size, sizeof size, "%zx\r\n", n);
    framed += size + gz.substr(at, n) + "\r\n";
  }
  framed += "0\r\n\r\n";
  body_codings te, ce;
  parse_codings("chunked", &te);
  parse_codings("gzip", &ce);
  std::string why;
  // Steps of 777 do not line up with the 1000-byte chunks, so feed and chunk borders keep shifting
  // against each other.
  for (size_t step : {size_t(0), size_t(1), size_t(777)}) {
    SCOPED_TRACE(step);
    auto chain = make_decoder_chain(te, ce, true, &why);
    ASSERT_TRUE(chain);
    run_result r = decode(*chain, framed + "HTTP/1.1 200 OK\r\n", step);
    EXPECT_EQ(r.fed, DECODE_DONE) << r.reason;
    EXPECT_EQ(r.out, text);
    // Consumed counts framed bytes, not gzip bytes, so a caller can find where the next answer
    // starts.
    EXPECT_EQ(r.consumed, framed.size());
  }
  // Without decode_content the gzip bytes come out as sent.
  auto raw = make_decoder_chain(te, ce, false, &why);
  EXPECT_EQ(decode(*raw, framed).out, gz);
  // A corrupt inner stream fails the chain with its reason.
  std::string bad = framed;
  // The first size line takes five bytes, so this changes byte 25 of the gzip stream and leaves
  // the chunk framing intact.
  bad[30] ^= 0x55;
  auto chain = make_decoder_chain(te, ce, true, &why);
  run_result r = decode(*chain, bad);
  EXPECT_EQ(r.finished, DECODE_ERROR);
  EXPECT_EQ(r.reason.rfind("corrupt gzip body", 0), 0u) << r.reason;
  // So does a chunked body that ends where the gzip stream does not.
  std::string cut = "10\r\n" + gz.substr(0, 16) + "\r\n0\r\n\r\n";
  chain = make_decoder_chain(te, ce, true, &why);
  r = decode(*chain, cut);
  EXPECT_EQ(r.finished, DECODE_ERROR);
  EXPECT_EQ(r.reason, "gzip body cut short");
}

TEST(DecoderChain, WhatCannotBeUndone) {
  struct Case {
    const char *te, *ce;
    // decode_content excuses an unknown content coding, since those bytes are then passed on as
    // sent. An unknown transfer coding is refused either way, and chunked is accepted only once,
    // as the last transfer coding.
    bool decode_content, ok;
  } cases[] = {
      {"", "", true, true},          {"chunked", "", true, true},
      {"gzip, chunked", "", true, true}, {"chunked, gzip", "", true, false},
      {"chunked, chunked", "", true, false}, {"", "compress", true, false},
      {"", "compress", false, true}, {"", "chunked", true, false},
      {"foo", "", false, false},
  };
  for (const Case &c : cases) {
    body_codings te, ce;
    parse_codings(c.te, &te);
    parse_codings(c.ce, &ce);
    std::string why;
    auto chain = make_decoder_chain(te, ce, c.decode_content, &why);
    EXPECT_EQ(chain != nullptr, c.ok) << c.te << " / " << c.ce;
    if (!chain) {
      // A refusal must come with a reason for the caller to report.
      EXPECT_FALSE(why.empty());
    }
  }
  // An empty chain passes the bytes through.
  body_codings none;
  std::string why;
  auto chain = make_decoder_chain(none, none, true, &why);
  // Nothing to undo gives a chain that exists but is empty; a null pointer is kept for codings
  // that cannot be undone.
  ASSERT_TRUE(chain && chain->empty());
  EXPECT_EQ(decode(*chain, "as is").out, "as is");
}

}  // namespace
