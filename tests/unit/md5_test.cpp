// Tests of the MD5 digest: the RFC 1321 vectors, padding boundaries and piecewise feeding.
#include "md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char *digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

std::string digest_of(const std::string &msg) {
  md5_ctx ctx;
  unsigned char res[16];
  md5_init_ctx(&ctx);
  md5_process_bytes(msg.data(), msg.size(), &ctx);
  md5_finish_ctx(&ctx, res);
  return hex(res);
}

// Feeds msg in runs of the given sizes, cycling through them until the message is used up.
std::string digest_in_pieces(const std::string &msg, const std::vector<size_t> &pieces) {
  md5_ctx ctx;
  unsigned char res[16];
  md5_init_ctx(&ctx);
  size_t pos = 0;
  for (size_t k = 0; pos < msg.size(); ++k) {
    size_t n = std::min(pieces[k % pieces.size()], msg.size() - pos);
    md5_process_bytes(msg.data() + pos, n, &ctx);
    pos += n;
  }
  md5_finish_ctx(&ctx, res);
  return hex(res);
}

struct vector_case {
  std::string msg;
  const char *digest;
};

TEST(md5, matches_reference_digests) {
  const vector_case cases[] = {
      // The test suite of RFC 1321.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Around the padding boundary: 55 bytes still take one block, 56 need a second.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      // Bytes with the high bit set must not be sign-extended.
      {std::string("\xff\x80\x00\xfe", 4), "0c6766c806818fa3de079edb7c1394a9"},
  };
  for (const auto &c : cases) EXPECT_EQ(digest_of(c.msg), c.digest) << "length " << c.msg.size();
}

TEST(md5, pieces_give_the_same_digest_as_one_run) {
  std::string msg;
  for (int i = 0; i < 1000; ++i) msg += static_cast<char>((i * 7 + 3) % 256);
  const std::string whole = "10046f077f2082ac19676b8079f1cb1a";
  ASSERT_EQ(digest_of(msg), whole);
  const std::vector<std::vector<size_t>> splits = {
      {1}, {63}, {64}, {65}, {127}, {128}, {129}, {1, 63, 64, 65}, {0, 200, 3}, {999, 1},
  };
  for (const auto &pieces : splits) {
    std::string label;
    for (size_t p : pieces) label += std::to_string(p) + " ";
    EXPECT_EQ(digest_in_pieces(msg, pieces), whole) << "pieces " << label;
  }
}

TEST(md5, whole_blocks_then_bytes) {
  // Blocks handed over directly count towards the length in the padding.
  std::string msg(128 + 10, 'q');
  md5_ctx ctx;
  unsigned char res[16];
  md5_init_ctx(&ctx);
  md5_process_block(msg.data(), 128, &ctx);
  md5_process_bytes(msg.data() + 128, 10, &ctx);
  md5_finish_ctx(&ctx, res);
  EXPECT_EQ(hex(res), digest_of(msg));
}

TEST(md5, read_ctx_gives_the_chaining_words_without_padding) {
  md5_ctx ctx;
  unsigned char res[16];
  md5_init_ctx(&ctx);
  md5_process_bytes("abc", 3, &ctx);
  // Nothing has been processed yet: the initial words, least significant byte first.
  md5_read_ctx(&ctx, res);
  EXPECT_EQ(hex(res), "0123456789abcdeffedcba9876543210");
}

}  // namespace
