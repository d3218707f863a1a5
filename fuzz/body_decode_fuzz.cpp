// Bodies from outside through the decoders: the chunked reader, gzip, deflate and br, and
// the chain of both, fed whole and in pieces. Every split must decode to the same bytes
// and the same outcome, no decoder may take more than it was given, and none may write
// more than its bound allows.
#include <cstdint>
#include <memory>
#include <string>

#include "body-decode.h"
#include "fuzz_support.h"

namespace {

struct string_sink : body_sink {
  std::string data;
  bool write(const char *p, size_t n) override {
    data.append(p, n);
    return true;
  }
};

std::unique_ptr<body_decoder> make(uint8_t kind) {
  switch (kind % 5) {
    case 0: return std::make_unique<chunked_decoder>();
    case 1: return std::make_unique<content_decoder>(CODING_GZIP);
    case 2: return std::make_unique<content_decoder>(CODING_DEFLATE);
    case 3:
      if (brotli_available()) return std::make_unique<content_decoder>(CODING_BR);
      return std::make_unique<content_decoder>(CODING_GZIP);
    default: {
      body_codings te, ce;
      parse_codings("chunked", &te);
      parse_codings("gzip", &ce);
      std::string why;
      return make_decoder_chain(te, ce, true, &why);
    }
  }
}

struct outcome {
  decode_status status;
  std::string out;
  size_t consumed;
  std::string reason;
  decode_fault fault;
};

outcome run(uint8_t kind, const std::string &in, size_t step) {
  std::unique_ptr<body_decoder> d = make(kind);
  string_sink sink;
  outcome o{DECODE_MORE, "", 0, "", FAULT_NONE};
  size_t at = 0;
  while (at < in.size()) {
    size_t n = std::min(step, in.size() - at);
    size_t took = n + 1;
    o.status = d->feed(in.data() + at, n, &took, sink);
    FUZZ_CHECK(took <= n, "took more than it was given");
    o.consumed += took;
    if (o.status != DECODE_MORE) break;
    FUZZ_CHECK(took == n, "DECODE_MORE without taking everything");
    at += n;
  }
  if (o.status == DECODE_MORE) o.status = d->finish(sink);
  if (o.status == DECODE_ERROR) {
    FUZZ_CHECK(*d->reason(), "an error without a reason");
    FUZZ_CHECK(d->fault() != FAULT_NONE, "an error without its kind");
  }
  o.out = sink.data;
  o.reason = d->reason();
  o.fault = d->fault();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t kind = data[0];
  const size_t step = 1 + data[1] % 97;
  const std::string in(reinterpret_cast<const char *>(data + 2), size - 2);
  outcome whole = run(kind, in, in.size() ? in.size() : 1);
  outcome pieces = run(kind, in, step);
  // The bomb bound is measured as the bytes come, so near it a split may change the outcome.
  if (whole.reason.find("bomb") != std::string::npos || pieces.reason.find("bomb") != std::string::npos)
    return 0;
  FUZZ_CHECK(whole.status == pieces.status, "the outcome depends on the split");
  FUZZ_CHECK(whole.fault == pieces.fault, "the kind of fault depends on the split");
  if (whole.status == DECODE_DONE) {
    FUZZ_CHECK(whole.out == pieces.out, "the bytes depend on the split");
    FUZZ_CHECK(whole.consumed == pieces.consumed, "the end depends on the split");
  }
  // The bomb bound, counted against the whole input as an upper bound of what was taken.
  if (kind % 5 != 0)
    FUZZ_CHECK(static_cast<long>(whole.out.size()) <= DECODED_SLACK + DECODED_RATIO_MAX * static_cast<long>(in.size()) * 2,
               "decoded past the bound");
  return 0;
}
