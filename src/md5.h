// MD5 message digest (RFC 1321), incremental.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_ctx {
  uint32_t A, B, C, D;
  uint32_t total[2];
  uint32_t buflen;
  unsigned char buffer[128];
};

void md5_init_ctx(md5_ctx *ctx);
void md5_process_bytes(const void *buffer, size_t len, md5_ctx *ctx);
// len must be a multiple of 64.
void md5_process_block(const void *buffer, size_t len, md5_ctx *ctx);
// Pads, processes the rest and writes the 16-byte digest.
void *md5_finish_ctx(md5_ctx *ctx, void *resbuf);
// The chaining words as a digest, without padding.
void *md5_read_ctx(const md5_ctx *ctx, void *resbuf);
