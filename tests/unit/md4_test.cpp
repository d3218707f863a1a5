// Tests of the MD4 digest: the RFC 1320 test suite and the padding boundaries.
#include "md4.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hashes a message with one md4_buffer call and spells the 16 digest bytes as 32 lower-case hex
// digits, high half first. Both tests compare that text with fixed digests, one over known
// messages and one over runs of a single letter.
std::string md4_hex(const std::string &msg) {
  unsigned char d[16];
  md4_buffer(msg.data(), msg.size(), d);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(md4, rfc1320_test_suite) {
  const struct {
    std::string msg;
    const char *digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto &c : cases) EXPECT_EQ(md4_hex(c.msg), c.digest) << c.msg;
}

TEST(md4, lengths_around_the_padding_boundary) {
  // One block or two for the padding, and more than one block of data.
  const struct {
    // Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block,
    // while 56 comes to 65 and spills into a second.
    size_t n;
    const char *digest;
  } cases[] = {
      {55, "c889c81dd86c4d2e025778944ea02881"}, {56, "d5f9a9e9257077a5f08b0b92f348b0ad"},
      {63, "7ea3da77432d44c323671097d1348fc8"}, {64, "52f5076fabd22680234a3fa9f9dc5732"},
      {65, "330e377bf231f3cacfecc2c182fe7e5b"}, {1000, "5f1bf26a8067c9159b91f1440f7c9e8a"},
  };
  // The length is printed on failure, as the message itself would be up to 1000 equal letters.
  for (const auto &c : cases) EXPECT_EQ(md4_hex(std::string(c.n, 'a')), c.digest) << c.n;
}

}  // namespace
