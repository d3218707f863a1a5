// The read buffer against a plain model of the byte stream: any mix of byte reads, peeks,
// flushes and discards hands out the connection's bytes in order, none lost or repeated.
//
// Input: a count of operations, the operations (one byte each), then the bytes the peer
// sends.
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "rbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  FuzzedDataProvider in(data, size);
  const std::string ops = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64));
  const std::string stream = in.ConsumeRemainingBytesAsString();
  fuzz_support::served_bytes server(stream);
  rbuf rb;
  rbuf_initialize(&rb, server.fd());

  size_t pos = 0;  // how far the model has handed out the stream
  const auto where = [&] { return "at " + std::to_string(pos) + " of " + std::to_string(stream.size()); };
  for (unsigned char op : ops) {
    char c = 0;
    switch (op % 4) {
      case 0: {
        int res = rbuf_readchar(&rb, &c);
        if (pos == stream.size()) {
          FUZZ_CHECK(res == 0, where());
        } else {
          FUZZ_CHECK(res == 1 && c == stream[pos], where());
          ++pos;
        }
        break;
      }
      case 1: {
        int res = rbuf_peek(&rb, &c);
        if (pos == stream.size())
          FUZZ_CHECK(res == 0, where());
        else
          FUZZ_CHECK(res == 1 && c == stream[pos], where());
        break;
      }
      case 2: {
        char dest[256];
        int max = op / 4;  // 0 to 63
        bool into = op & 128;
        int n = rbuf_flush(&rb, into ? dest : nullptr, max);
        FUZZ_CHECK(n >= 0 && n <= max && pos + n <= stream.size(), where());
        if (into) FUZZ_CHECK(memcmp(dest, stream.data() + pos, n) == 0, where());
        pos += n;
        break;
      }
      case 3:
        // Discarding drops exactly what is buffered; the model skips the same bytes.
        pos += rb.left;
        rbuf_discard(&rb);
        FUZZ_CHECK(rb.left == 0 && pos <= stream.size(), where());
        break;
    }
  }
  for (char c; pos < stream.size(); ++pos)
    FUZZ_CHECK(rbuf_readchar(&rb, &c) == 1 && c == stream[pos], where());
  char c;
  FUZZ_CHECK(rbuf_readchar(&rb, &c) == 0, where());
  return 0;
}
