// MD5 message digest (RFC 1321), fed incrementally.
#include "md5.h"

#include <cstring>

namespace {

// One 0x80 byte and zeros: the padding that ends every message.
const unsigned char fillbuf[64] = {0x80};

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters. The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t get_le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t rol(uint32_t v, int s) { return v << s | v >> (32 - s); }

// Joins the two halves into 64 bits so that a carry out of total[0] reaches total[1]. The total
// covers bytes handed to md5_process_block; buffered ones are added when they are processed or at
// the finish.
void add_total(md5_ctx *ctx, uint64_t len) {
  uint64_t total = (static_cast<uint64_t>(ctx->total[1]) << 32 | ctx->total[0]) + len;
  ctx->total[0] = static_cast<uint32_t>(total);
  ctx->total[1] = static_cast<uint32_t>(total >> 32);
}

// The sixty-four steps of one block: round function, message word, shift and constant.
// The constants are floor(abs(sin(i + 1)) * 2^32).
const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Mixes one 64-byte block into A to D. It leaves the byte total alone; md5_process_block counts.
void transform(md5_ctx *ctx, const unsigned char *block) {
  uint32_t X[16];
  for (int i = 0; i < 16; ++i) X[i] = get_le32(block + 4 * i);

  uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    // Each group of sixteen steps visits all sixteen words in its own order: step 17 takes word (5
    // * 17 + 1) % 16 = 6, step 49 takes 7 * 49 % 16 = 7.
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    uint32_t next = b + rol(a + f + X[k] + K[i], S[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
}

}  // namespace

void md5_init_ctx(md5_ctx *ctx) {
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

// Does not look at ctx->buffer, so a direct call while bytes wait there would hash the new data
// ahead of them.
void md5_process_block(const void *buffer, size_t len, md5_ctx *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(buffer);
  add_total(ctx, len);
  for (size_t done = 0; done + 64 <= len; done += 64) transform(ctx, p + done);
}

// Between calls the buffer holds at most 64 bytes. Input first tops up a partly filled buffer,
// then whole blocks are hashed directly from the caller's memory, and the rest is stored for the
// next call or the finish.
void md5_process_bytes(const void *buffer, size_t len, md5_ctx *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(buffer);

  if (ctx->buflen != 0) {
    size_t left = ctx->buflen;
    // Takes what fits in the 128-byte buffer. With 10 bytes waiting and 200 arriving, 118 are
    // added, both blocks are hashed and 82 bytes go on to the code below.
    size_t add = 128 - left > len ? len : 128 - left;
    memcpy(&ctx->buffer[left], p, add);
    ctx->buflen += static_cast<uint32_t>(add);
    if (ctx->buflen > 64) {
      size_t whole = ctx->buflen & ~static_cast<size_t>(63);
      md5_process_block(ctx->buffer, whole, ctx);
      ctx->buflen &= 63;
      memmove(ctx->buffer, &ctx->buffer[whole], ctx->buflen);
    }
    p += add;
    len -= add;
  }

  if (len > 64) {
    size_t whole = len & ~static_cast<size_t>(63);
    // Keep the last whole block back when nothing would follow it, as the buffer does.
    if (whole == len) whole -= 64;
    md5_process_block(p, whole, ctx);
    p += whole;
    len -= whole;
  }

  // Input remains here after a top-up only if that filled all 128 bytes and emptied the buffer, so
  // copying to its start overwrites nothing. At most 64 bytes are left.
  if (len > 0) {
    memcpy(ctx->buffer, p, len);
    ctx->buflen = static_cast<uint32_t>(len);
  }
}

// Bytes still waiting in the buffer are not reflected in the result.
void *md5_read_ctx(const md5_ctx *ctx, void *resbuf) {
  unsigned char *r = static_cast<unsigned char *>(resbuf);
  put_le32(r, ctx->A);
  put_le32(r + 4, ctx->B);
  put_le32(r + 8, ctx->C);
  put_le32(r + 12, ctx->D);
  return resbuf;
}

// Uses up the context: the padding is mixed into the chaining words and counted in the total, so
// md5_init_ctx must run before another message.
void *md5_finish_ctx(md5_ctx *ctx, void *resbuf) {
  uint32_t bytes = ctx->buflen;
  add_total(ctx, bytes);
  // Pads to 56 bytes modulo 64, by at least one byte: 55 waiting bytes get 1, 56 get 64 and 64 get
  // 56. The last two cases fill the buffer's 128 bytes exactly.
  size_t pad = bytes >= 56 ? 64 + 56 - bytes : 56 - bytes;
  memcpy(&ctx->buffer[bytes], fillbuf, pad);
  // The length in bits, as a 64-bit little-endian number.
  put_le32(&ctx->buffer[bytes + pad], ctx->total[0] << 3);
  // The total must be read before md5_process_block adds the padded blocks to it. Multiplying by 8
  // moves the top three bits of the low word into the high one.
  put_le32(&ctx->buffer[bytes + pad + 4], ctx->total[1] << 3 | ctx->total[0] >> 29);
  md5_process_block(ctx->buffer, bytes + pad + 8, ctx);
  return md5_read_ctx(ctx, resbuf);
}
