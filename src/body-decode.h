// Streaming decoders of HTTP bodies, to sit between the socket and the file: the chunked
// transfer coding, and the gzip, deflate and br content codings.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A coding named in Transfer-Encoding or Content-Encoding.
enum body_coding { CODING_CHUNKED, CODING_GZIP, CODING_DEFLATE, CODING_BR };

// The codings of one body as the head names them, in the order the sender applied them
// (so the last one is undone first).
struct body_codings {
  std::vector<body_coding> list;
  // A coding this build cannot undo was named (compress, zstd, br without brotli, ...):
  // the body cannot be decoded, and the name of the first one.
  bool unknown = false;
  std::string unknown_name;
};

// Adds the codings of one header value ("gzip", "gzip, chunked"), names compared without
// regard to case; "identity" and empty elements add nothing, "x-gzip" is gzip.
void parse_codings(const char *value, body_codings *out);
// What the request offers in Accept-Encoding: "gzip, deflate", and ", br" when built with
// brotli.
const char *offered_codings();
// True when built with brotli's decoder.
bool brotli_available();
// The versions of the libraries loaded ("1.2.13"), "" for brotli when it is not built in.
std::string zlib_library_version();
std::string brotli_library_version();

// Where decoded bytes go.
class body_sink {
 public:
  virtual ~body_sink() = default;
  // false refuses the bytes (a write error) and stops the decoder.
  virtual bool write(const char *data, size_t n) = 0;
};

// What a decoder's feed or finish comes to.
enum decode_status {
  DECODE_MORE,        // every input byte was taken; the body goes on
  DECODE_DONE,        // the encoded stream is complete; *consumed tells where it ended
  DECODE_ERROR,       // malformed, cut short or too large: reason() says which
  DECODE_SINK_ERROR,  // the sink refused bytes
};

// What kind of DECODE_ERROR a decoder met. The bytes it gave before a cut are what the
// sender encoded; before malformed input they may not be, and a bomb is what it is.
enum decode_fault {
  FAULT_NONE,
  FAULT_MALFORMED,  // input no sender of the coding makes (corrupt, a broken chunk, a bound passed)
  FAULT_CUT,        // the input ended inside the stream
  FAULT_BOMB,       // decoded past the bound on the bytes received
};

// One streaming decoder. Contract of every implementation:
// - feed(in, n, consumed, sink) decodes what it can of the n bytes at in, appends the
//   decoded bytes to sink, and sets *consumed to the bytes it took. With DECODE_MORE,
//   *consumed is n. With DECODE_DONE the stream ended at *consumed, which may be less than
//   n: the rest is not part of this body (for the chunked decoder, the start of the next
//   answer on a kept connection); later feeds take nothing and answer DECODE_DONE again.
//   DECODE_ERROR and DECODE_SINK_ERROR are final: later calls answer the same.
// - finish(sink) is called once the input has ended (the connection closed, or the body's
//   length was reached): DECODE_DONE when the stream was complete (a decoder may flush
//   its last bytes into sink here), DECODE_ERROR with a reason when it was cut short.
// - reason() is the text of the last DECODE_ERROR, for a message such as
//   "Read error (%s)": lower case, no final full stop; fault() says what kind it was.
class body_decoder {
 public:
  virtual ~body_decoder() = default;
  virtual decode_status feed(const char *in, size_t n, size_t *consumed, body_sink &sink) = 0;
  virtual decode_status finish(body_sink &sink) = 0;
  const char *reason() const { return reason_.c_str(); }
  decode_fault fault() const { return fault_; }

 protected:
  decode_status fail(std::string why, decode_fault kind = FAULT_MALFORMED);
  std::string reason_;
  decode_fault fault_ = FAULT_NONE;
  decode_status final_ = DECODE_MORE;  // DECODE_MORE while the decoder may go on
};

// Bounds of the chunked reader. A size is at most 15 hex digits, leading zeros included
// (below 2^60, so it never overflows a 64-bit count). A chunk's
// extensions, and each trailer line, get 4 KiB (a real one is a few dozen bytes), and the
// trailers as a whole 64 KiB, the cap of a response head's worth of headers at one line.
constexpr int CHUNK_SIZE_DIGITS_MAX = 15;
constexpr size_t CHUNK_LINE_MAX = 4096;
constexpr size_t CHUNK_TRAILERS_MAX = 64 * 1024;

// Transfer-Encoding: chunked. Chunk data goes to the sink; extensions and trailers are read
// and dropped.
class chunked_decoder : public body_decoder {
 public:
  decode_status feed(const char *in, size_t n, size_t *consumed, body_sink &sink) override;
  decode_status finish(body_sink &sink) override;

 private:
  enum state { SIZE, SIZE_SPACE, EXTENSION, SIZE_LF, DATA, DATA_CR, DATA_LF, TRAILER, TRAILER_LF, DONE };
  state state_ = SIZE;
  int digits_ = 0;
  long remaining_ = 0;       // of the chunk being read, or its size while it is read
  size_t line_ = 0;          // bytes of the extension or trailer line so far
  size_t trailers_ = 0;      // bytes of all trailer lines so far
};

// A decoded body may grow to DECODED_RATIO_MAX times the encoded bytes received, plus
// DECODED_SLACK; past that it is cut as a decompression bomb. Documents compress by 3 to
// 20 times, very repetitive ones (logs, JSON arrays) rarely beyond 50; a body past 100 is
// nearly all repetition, which is what a bomb is built from (deflate reaches 1,032 on
// zeros, brotli millions), so the bound keeps a bomb's file to a hundred times what came
// over the wire. The slack lets a small body through whatever its ratio.
constexpr long DECODED_RATIO_MAX = 100;
constexpr long DECODED_SLACK = 1024 * 1024;

// Content-Encoding: gzip (one member or several), deflate (zlib-wrapped as the RFC says,
// or raw as some servers send it) or br. Bytes after the end of the compressed stream
// (padding some servers add) end it with DECODE_DONE. An empty body is a complete one.
class content_decoder : public body_decoder {
 public:
  // coding must not be CODING_CHUNKED, nor CODING_BR without brotli_available().
  explicit content_decoder(body_coding coding);
  ~content_decoder() override;
  decode_status feed(const char *in, size_t n, size_t *consumed, body_sink &sink) override;
  decode_status finish(body_sink &sink) override;
  long received() const { return received_; }
  long decoded() const { return decoded_; }

 private:
  struct engine;
  decode_status emit(const char *data, size_t n, body_sink &sink);

  body_coding coding_;
  std::unique_ptr<engine> engine_;
  long received_ = 0, decoded_ = 0;
  bool started_ = false;   // the stream's first bytes were seen
  bool complete_ = false;  // its end was reached
  bool member_ended_ = false;  // a gzip member ended with the input: another may follow
};

// The decoders of one body as a chain: the first decoder takes the raw input, each passes
// what it decodes to the next, the last one writes into the sink. Built from the head's
// codings: the transfer codings undone first (the last applied first), then the content
// codings. The chain's contract is the one above; DECODE_DONE comes when the first
// decoder's stream ends (the later ones are finished then).
class decoder_chain : public body_decoder {
 public:
  void add(std::unique_ptr<body_decoder> d) { decoders_.push_back(std::move(d)); }
  bool empty() const { return decoders_.empty(); }
  decode_status feed(const char *in, size_t n, size_t *consumed, body_sink &sink) override;
  decode_status finish(body_sink &sink) override;

 private:
  decode_status finish_from(size_t i, body_sink &sink);
  // The chain ends with status s of decoder d, and its reason and fault.
  decode_status stopped_by(const body_decoder &d, decode_status s);
  std::vector<std::unique_ptr<body_decoder>> decoders_;
};

// The chain for a body with these codings, content codings included only when
// decode_content (a request that offered none did not ask for them to be undone). null
// with *why set when a coding cannot be undone; an empty chain when there is nothing to do.
std::unique_ptr<decoder_chain> make_decoder_chain(const body_codings &transfer,
                                                  const body_codings &content,
                                                  bool decode_content, std::string *why);
