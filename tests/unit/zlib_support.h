// Test support for compressed bodies: samples made with zlib's own encoder.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

// in compressed by zlib in one go: window_bits 15 for the zlib wrapping, -15 for raw
// deflate, 15 + 16 for gzip.
inline std::string zlib_compress(const std::string &in, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One gzip member holding in.
inline std::string gzip_of(const std::string &in) { return zlib_compress(in, 15 + 16); }
