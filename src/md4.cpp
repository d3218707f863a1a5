// MD4 message digest (RFC 1320), for one-time password answers to S/Key challenges.
#include "md4.h"

#include <cstdint>
#include <cstring>

namespace {

// Computes a message's MD4 digest in one call. Whole 64-byte blocks go from the caller's data
// straight into the compression function, and the remainder is padded in a local buffer and takes
// the same path. Four chaining words on the stack carry the result from block to block, so calls
// share no state.
uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One 64-byte block into the chaining words: three rounds of sixteen steps.
void md4_block(uint32_t st[4], const unsigned char *block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
           uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t f = (b & c) | (~b & d);
    uint32_t t = rotl(a + f + x[i], s1[i % 4]);
    // The step's result goes into b and the other words move along one place; t is computed first
    // because it needs the old a.
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    // Reads the words column by column: i = 0, 1, 2, 3 give 0, 4, 8, 12, and i = 4 gives 1.
    int k = (i % 4) * 4 + i / 4;
    uint32_t g = (b & c) | (b & d) | (c & d);
    uint32_t t = rotl(a + g + x[k] + 0x5a827999u, s2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t h = b ^ c ^ d;
    uint32_t t = rotl(a + h + x[order3[i]] + 0x6ed9eba1u, s3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  st[0] += a, st[1] += b, st[2] += c, st[3] += d;
}

}  // namespace

void md4_buffer(const void *data, size_t len, unsigned char digest[16]) {
  uint32_t st[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const unsigned char *p = static_cast<const unsigned char *>(data);
  size_t left = len;
  for (; left >= 64; left -= 64, p += 64) md4_block(st, p);
  // Padding: a one bit, zeros to 56 bytes modulo 64, then the bit count, low byte first.
  unsigned char tail[128] = {};
  memcpy(tail, p, left);
  tail[left] = 0x80;
  // The 0x80 byte and the 8-byte count need nine bytes: 55 left over still fit one block, 56 need
  // a second.
  size_t tail_len = left < 56 ? 64 : 128;
  uint64_t bits = uint64_t(len) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t off = 0; off < tail_len; off += 64) md4_block(st, tail + off);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(st[i] >> (8 * j));
}
