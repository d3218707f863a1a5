// Streaming decoders of HTTP bodies: chunked transfer coding; gzip, deflate and br.
#include "body-decode.h"

#include <strings.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <utility>

#ifdef VORN_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace {

bool is_hex(char c, int *v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
  else return false;
  return true;
}

// Decoded bytes are produced this many at a time.
constexpr size_t OUT_CHUNK = 64 * 1024;

}  // namespace

void parse_codings(const char *value, body_codings *out) {
  const char *p = value;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char *start = p;
    while (*p && *p != ',' && *p != ';' && *p != ' ' && *p != '\t') ++p;
    std::string name(start, p);
    // Parameters of a coding (none are defined for these) are skipped with it.
    while (*p && *p != ',') ++p;
    if (name.empty() || !strcasecmp(name.c_str(), "identity")) continue;
    if (!strcasecmp(name.c_str(), "chunked")) {
      out->list.push_back(CODING_CHUNKED);
    } else if (!strcasecmp(name.c_str(), "gzip") || !strcasecmp(name.c_str(), "x-gzip")) {
      out->list.push_back(CODING_GZIP);
    } else if (!strcasecmp(name.c_str(), "deflate")) {
      out->list.push_back(CODING_DEFLATE);
    } else if (!strcasecmp(name.c_str(), "br") && brotli_available()) {
      out->list.push_back(CODING_BR);
    } else if (!out->unknown) {
      out->unknown = true;
      out->unknown_name = name;
    }
  }
}

const char *offered_codings() { return brotli_available() ? "gzip, deflate, br" : "gzip, deflate"; }

bool brotli_available() {
#ifdef VORN_HAVE_BROTLI
  return true;
#else
  return false;
#endif
}

std::string zlib_library_version() { return zlibVersion(); }

std::string brotli_library_version() {
#ifdef VORN_HAVE_BROTLI
  uint32_t v = BrotliDecoderVersion();
  return std::to_string(v >> 24) + "." + std::to_string((v >> 12) & 0xfff) + "." +
         std::to_string(v & 0xfff);
#else
  return "";
#endif
}

decode_status body_decoder::fail(std::string why, decode_fault kind) {
  reason_ = std::move(why);
  fault_ = kind;
  final_ = DECODE_ERROR;
  return DECODE_ERROR;
}

decode_status chunked_decoder::feed(const char *in, size_t n, size_t *consumed, body_sink &sink) {
  *consumed = 0;
  if (final_ != DECODE_MORE) return final_;
  if (state_ == DONE) return DECODE_DONE;
  size_t i = 0;
  while (i < n) {
    char c = in[i];
    switch (state_) {
      case SIZE: {
        int v;
        if (is_hex(c, &v)) {
          if (++digits_ > CHUNK_SIZE_DIGITS_MAX) return fail("chunk size too large");
          remaining_ = remaining_ * 16 + v;
          ++i;
          break;
        }
        if (digits_ == 0) return fail("malformed chunk size");
        state_ = SIZE_SPACE;
        break;
      }
      case SIZE_SPACE:
        // Space after the size is allowed before an extension and is sent by some servers
        // before the line end as well.
        if (c == ' ' || c == '\t') {
          if (++line_ > CHUNK_LINE_MAX) return fail("chunk size line too long");
          ++i;
        } else if (c == ';') {
          state_ = EXTENSION;
          ++i;
        } else if (c == '\r') {
          state_ = SIZE_LF;
          ++i;
        } else if (c == '\n') {
          state_ = SIZE_LF;
        } else {
          return fail("malformed chunk size");
        }
        break;
      case EXTENSION: {
        // Extensions mean nothing to us: skipped to the line end, within the bound.
        const char *lf = static_cast<const char *>(memchr(in + i, '\n', n - i));
        size_t take = lf ? static_cast<size_t>(lf - (in + i)) : n - i;
        line_ += take;
        if (line_ > CHUNK_LINE_MAX) return fail("chunk extension too long");
        i += take;
        if (lf) state_ = SIZE_LF;
        break;
      }
      case SIZE_LF:
        if (c != '\n') return fail("malformed chunk size line");
        ++i;
        line_ = 0;
        digits_ = 0;
        state_ = remaining_ == 0 ? TRAILER : DATA;
        break;
      case DATA: {
        size_t take = n - i;
        if (static_cast<unsigned long>(remaining_) < take) take = static_cast<size_t>(remaining_);
        if (!sink.write(in + i, take)) {
          *consumed = i;
          final_ = DECODE_SINK_ERROR;
          return final_;
        }
        i += take;
        remaining_ -= static_cast<long>(take);
        if (remaining_ == 0) state_ = DATA_CR;
        break;
      }
      case DATA_CR:
        // The line end after the data tells a wrong size from a right one.
        if (c == '\r') {
          state_ = DATA_LF;
          ++i;
        } else if (c == '\n') {
          state_ = DATA_LF;
        } else {
          return fail("chunk data longer than its size");
        }
        break;
      case DATA_LF:
        if (c != '\n') return fail("chunk data longer than its size");
        ++i;
        state_ = SIZE;
        break;
      case TRAILER: {
        // Trailer lines are read and dropped; an empty one ends the body. Line ends count
        // towards the bound, so a stream of them is cut off there too.
        if (++trailers_ > CHUNK_TRAILERS_MAX) return fail("trailers too long");
        if (c == '\n' || (c == '\r' && line_ == 0)) {
          if (c == '\r') {
            state_ = TRAILER_LF;
            ++i;
            break;
          }
          ++i;
          if (line_ == 0) {
            state_ = DONE;
            *consumed = i;
            return DECODE_DONE;
          }
          line_ = 0;
          break;
        }
        ++i;
        if (++line_ > CHUNK_LINE_MAX) return fail("trailer line too long");
        break;
      }
      case TRAILER_LF:
        if (c != '\n') return fail("malformed trailer");
        ++i;
        state_ = DONE;
        *consumed = i;
        return DECODE_DONE;
      case DONE:
        *consumed = i;
        return DECODE_DONE;
    }
  }
  *consumed = n;
  return DECODE_MORE;
}

decode_status chunked_decoder::finish(body_sink &) {
  if (final_ != DECODE_MORE) return final_;
  if (state_ == DONE) return DECODE_DONE;
  return fail(state_ == DATA ? "chunked body cut short in a chunk" : "chunked body cut short", FAULT_CUT);
}

struct content_decoder::engine {
  z_stream z{};
  bool z_ready = false;
#ifdef VORN_HAVE_BROTLI
  BrotliDecoderState *br = nullptr;
#endif
  std::string head;  // deflate: the first byte, until the second tells the wrapping
  char out[OUT_CHUNK];
  ~engine() {
    if (z_ready) inflateEnd(&z);
#ifdef VORN_HAVE_BROTLI
    if (br) BrotliDecoderDestroyInstance(br);
#endif
  }
};

content_decoder::content_decoder(body_coding coding) : coding_(coding), engine_(new engine) {
#ifdef VORN_HAVE_BROTLI
  if (coding == CODING_BR) engine_->br = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
#endif
}

content_decoder::~content_decoder() = default;

decode_status content_decoder::emit(const char *data, size_t n, body_sink &sink) {
  if (n == 0) return DECODE_MORE;
  long limit = DECODED_SLACK;
  if (received_ > (LONG_MAX - DECODED_SLACK) / DECODED_RATIO_MAX)
    limit = LONG_MAX;
  else
    limit += received_ * DECODED_RATIO_MAX;
  if (decoded_ + static_cast<long>(n) > limit)
    return fail("decoded body more than 100 times larger than received (a decompression bomb)", FAULT_BOMB);
  if (!sink.write(data, n)) {
    final_ = DECODE_SINK_ERROR;
    return final_;
  }
  decoded_ += static_cast<long>(n);
  return DECODE_MORE;
}

decode_status content_decoder::feed(const char *in, size_t n, size_t *consumed, body_sink &sink) {
  *consumed = 0;
  if (final_ != DECODE_MORE) return final_;
  if (complete_) return DECODE_DONE;
  engine &e = *engine_;
#ifdef VORN_HAVE_BROTLI
  if (coding_ == CODING_BR) {
    if (!e.br) return fail("out of memory for the br decoder");
    size_t avail_in = n;
    const uint8_t *next_in = reinterpret_cast<const uint8_t *>(in);
    for (;;) {
      size_t avail_out = sizeof e.out;
      uint8_t *next_out = reinterpret_cast<uint8_t *>(e.out);
      size_t before = avail_in;
      BrotliDecoderResult r = BrotliDecoderDecompressStream(e.br, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      received_ += static_cast<long>(before - avail_in);
      *consumed = n - avail_in;
      if (r == BROTLI_DECODER_RESULT_ERROR)
        return fail(std::string("corrupt br body: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(e.br)));
      decode_status s = emit(e.out, sizeof e.out - avail_out, sink);
      if (s != DECODE_MORE) return s;
      started_ = true;
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        complete_ = true;
        return DECODE_DONE;
      }
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return DECODE_MORE;
    }
  }
#endif
  size_t i = 0;
  if (member_ended_ && n > 0) {
    member_ended_ = false;
    if (static_cast<unsigned char>(in[0]) != 0x1f) {
      complete_ = true;
      return DECODE_DONE;
    }
    inflateReset(&e.z);
  }
  if (!e.z_ready) {
    if (n == 0) return DECODE_MORE;
    int window = 15 + 16;  // gzip
    if (coding_ == CODING_DEFLATE) {
      // A zlib header: method 8 in the low bits, and the two bytes a multiple of 31.
      if (e.head.empty()) {
        e.head.push_back(in[0]);
        i = 1;
        received_ += 1;
        if (n == 1) {
          *consumed = 1;
          return DECODE_MORE;
        }
      }
      unsigned char b0 = static_cast<unsigned char>(e.head[0]), b1 = static_cast<unsigned char>(in[i]);
      bool wrapped = (b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
      window = wrapped ? 15 : -15;
    }
    if (inflateInit2(&e.z, window) != Z_OK) return fail("out of memory for the decoder");
    e.z_ready = true;
    started_ = true;
    if (!e.head.empty()) {
      // The byte held back goes in first.
      e.z.next_in = reinterpret_cast<Bytef *>(e.head.data());
      e.z.avail_in = 1;
      e.z.next_out = reinterpret_cast<Bytef *>(e.out);
      e.z.avail_out = sizeof e.out;
      int r = inflate(&e.z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_BUF_ERROR) return fail("corrupt deflate body");
      decode_status s = emit(e.out, sizeof e.out - e.z.avail_out, sink);
      if (s != DECODE_MORE) return s;
    }
  }
  // Until the input is used up and zlib has no more output waiting for room.
  bool out_full = false;
  while (i < n || out_full) {
    // zlib counts in 32 bits; a huge buffer is fed in parts.
    size_t part = n - i > (1u << 30) ? (1u << 30) : n - i;
    e.z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in + i));
    e.z.avail_in = static_cast<uInt>(part);
    e.z.next_out = reinterpret_cast<Bytef *>(e.out);
    e.z.avail_out = sizeof e.out;
    int r = inflate(&e.z, Z_NO_FLUSH);
    size_t took = part - e.z.avail_in;
    i += took;
    received_ += static_cast<long>(took);
    *consumed = i;
    if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR)
      return fail(std::string(coding_ == CODING_GZIP ? "corrupt gzip body" : "corrupt deflate body") +
                  (e.z.msg ? std::string(": ") + e.z.msg : std::string()));
    if (r == Z_MEM_ERROR) return fail("out of memory for the decoder");
    out_full = e.z.avail_out == 0;
    decode_status s = emit(e.out, sizeof e.out - e.z.avail_out, sink);
    if (s != DECODE_MORE) return s;
    if (r == Z_STREAM_END) {
      // gzip files may hold several members one after the other; what else follows the
      // end is no part of the body.
      if (coding_ == CODING_GZIP && i == n) {
        // The next feed tells whether another member follows.
        member_ended_ = true;
        return DECODE_MORE;
      }
      if (coding_ == CODING_GZIP && static_cast<unsigned char>(in[i]) == 0x1f) {
        inflateReset(&e.z);
        out_full = false;
        continue;
      }
      complete_ = true;
      return DECODE_DONE;
    }
    // Z_BUF_ERROR: nothing could be done with what there is; more input is needed.
    if (r == Z_BUF_ERROR) {
      if (i < n) return fail("corrupt compressed body");
      break;
    }
  }
  *consumed = n;
  return DECODE_MORE;
}

decode_status content_decoder::finish(body_sink &sink) {
  if (final_ != DECODE_MORE) return final_;
  if (complete_ || member_ended_ || (!started_ && received_ == 0)) return DECODE_DONE;
  engine &e = *engine_;
  if (e.z_ready) {
    // What zlib holds back waits for more output room, not more input.
    for (;;) {
      e.z.next_in = nullptr;
      e.z.avail_in = 0;
      e.z.next_out = reinterpret_cast<Bytef *>(e.out);
      e.z.avail_out = sizeof e.out;
      int r = inflate(&e.z, Z_FINISH);
      decode_status s = emit(e.out, sizeof e.out - e.z.avail_out, sink);
      if (s != DECODE_MORE) return s;
      if (r == Z_STREAM_END) {
        complete_ = true;
        return DECODE_DONE;
      }
      if (e.z.avail_out != 0 || r != Z_BUF_ERROR) break;
    }
  }
  return fail(coding_ == CODING_GZIP ? "gzip body cut short" : coding_ == CODING_BR ? "br body cut short" : "deflate body cut short",
              FAULT_CUT);
}

namespace {

// The sink through which decoder i of a chain hands its output to decoder i + 1, or to the
// chain's own sink after the last one.
class chain_link : public body_sink {
 public:
  chain_link(std::vector<std::unique_ptr<body_decoder>> &d, size_t next, body_sink &out)
      : d_(d), next_(next), out_(out) {}
  bool write(const char *data, size_t n) override {
    if (next_ == d_.size()) return out_.write(data, n);
    chain_link further(d_, next_ + 1, out_);
    size_t took;
    status = d_[next_]->feed(data, n, &took, further);
    if (status == DECODE_MORE || status == DECODE_DONE) return true;
    if (further.failed) {
      failed = further.failed;
      status = further.status;
    } else {
      failed = d_[next_].get();
    }
    return false;
  }
  decode_status status = DECODE_MORE;
  body_decoder *failed = nullptr;

 private:
  std::vector<std::unique_ptr<body_decoder>> &d_;
  size_t next_;
  body_sink &out_;
};

}  // namespace

decode_status decoder_chain::feed(const char *in, size_t n, size_t *consumed, body_sink &sink) {
  *consumed = 0;
  if (final_ != DECODE_MORE) return final_;
  if (decoders_.empty()) {
    if (!sink.write(in, n)) return final_ = DECODE_SINK_ERROR;
    *consumed = n;
    return DECODE_MORE;
  }
  chain_link link(decoders_, 1, sink);
  decode_status s = decoders_[0]->feed(in, n, consumed, link);
  // A later decoder stopped: its status is the chain's.
  if (s == DECODE_SINK_ERROR && link.failed) return stopped_by(*link.failed, link.status);
  if (s == DECODE_ERROR) return stopped_by(*decoders_[0], s);
  if (s == DECODE_SINK_ERROR) return final_ = s;
  if (s == DECODE_DONE) {
    decode_status f = finish_from(1, sink);
    if (f != DECODE_DONE) return f;
  }
  return s;
}

decode_status decoder_chain::finish_from(size_t i, body_sink &sink) {
  for (; i < decoders_.size(); ++i) {
    chain_link link(decoders_, i + 1, sink);
    decode_status s = decoders_[i]->finish(link);
    if (s == DECODE_SINK_ERROR && link.failed) return stopped_by(*link.failed, link.status);
    if (s != DECODE_DONE) return stopped_by(*decoders_[i], s);
  }
  return DECODE_DONE;
}

decode_status decoder_chain::stopped_by(const body_decoder &d, decode_status s) {
  reason_ = d.reason();
  fault_ = d.fault();
  return final_ = s;
}

decode_status decoder_chain::finish(body_sink &sink) {
  if (final_ != DECODE_MORE) return final_;
  return finish_from(0, sink);
}

std::unique_ptr<decoder_chain> make_decoder_chain(const body_codings &transfer,
                                                  const body_codings &content,
                                                  bool decode_content, std::string *why) {
  auto chain = std::make_unique<decoder_chain>();
  if (transfer.unknown) {
    *why = "unknown transfer coding " + transfer.unknown_name;
    return nullptr;
  }
  // Only chunked is a transfer coding here; it must be the last one applied.
  for (size_t k = transfer.list.size(); k-- > 0;) {
    body_coding c = transfer.list[k];
    if (c == CODING_CHUNKED && k + 1 != transfer.list.size()) {
      *why = "chunked applied twice or not last";
      return nullptr;
    }
    if (c == CODING_CHUNKED)
      chain->add(std::make_unique<chunked_decoder>());
    else
      chain->add(std::make_unique<content_decoder>(c));
  }
  if (!decode_content) return chain;
  if (content.unknown) {
    *why = "unknown content coding " + content.unknown_name;
    return nullptr;
  }
  for (size_t k = content.list.size(); k-- > 0;) {
    if (content.list[k] == CODING_CHUNKED) {
      *why = "chunked is no content coding";
      return nullptr;
    }
    chain->add(std::make_unique<content_decoder>(content.list[k]));
  }
  return chain;
}
