// Tests of the one-time password answers: the RFC 2289 vectors for MD4 and MD5 and the
// six-word encoding.
#include "ftp-opie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(calculate_skey_response, rfc2289_vectors) {
  const struct {
    otp_hash hash;
    const char *pass, *seed;
    int count;
    const char *words;
  } cases[] = {
      {OTP_MD4, "This is a test.", "TeSt", 0, "ROME MUG FRED SCAN LIVE LACE"},
      {OTP_MD4, "This is a test.", "TeSt", 1, "CARD SAD MINI RYE COL KIN"},
      {OTP_MD4, "This is a test.", "TeSt", 99, "NOTE OUT IBIS SINK NAVE MODE"},
      {OTP_MD4, "AbCdEfGhIjK", "alpha1", 0, "AWAY SEN ROOK SALT LICE MAP"},
      {OTP_MD4, "AbCdEfGhIjK", "alpha1", 1, "CHEW GRIM WU HANG BUCK SAID"},
      {OTP_MD4, "AbCdEfGhIjK", "alpha1", 99, "ROIL FREE COG HUNK WAIT COCA"},
      {OTP_MD4, "OTP's are good", "correct", 0, "FOOL STEM DONE TOOL BECK NILE"},
      {OTP_MD4, "OTP's are good", "correct", 1, "GIST AMOS MOOT AIDS FOOD SEEM"},
      {OTP_MD4, "OTP's are good", "correct", 99, "TAG SLOW NOV MIN WOOL KENO"},
      {OTP_MD5, "This is a test.", "TeSt", 0, "INCH SEA ANNE LONG AHEM TOUR"},
      {OTP_MD5, "This is a test.", "TeSt", 1, "EASE OIL FUM CURE AWRY AVIS"},
      {OTP_MD5, "This is a test.", "TeSt", 99, "BAIL TUFT BITS GANG CHEF THY"},
      {OTP_MD5, "AbCdEfGhIjK", "alpha1", 0, "FULL PEW DOWN ONCE MORT ARC"},
      {OTP_MD5, "AbCdEfGhIjK", "alpha1", 1, "FACT HOOF AT FIST SITE KENT"},
      {OTP_MD5, "AbCdEfGhIjK", "alpha1", 99, "BODE HOP JAKE STOW JUT RAP"},
      {OTP_MD5, "OTP's are good", "correct", 0, "ULAN NEW ARMY FUSE SUIT EYED"},
      {OTP_MD5, "OTP's are good", "correct", 1, "SKIM CULT LOB SLAM POE HOWL"},
      {OTP_MD5, "OTP's are good", "correct", 99, "LONG IVY JULY AJAR BOND LEE"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(calculate_skey_response(c.count, c.seed, c.pass, c.hash), c.words)
        << c.hash << " " << c.seed << " " << c.count;
}

TEST(calculate_skey_response, seed_case_does_not_matter) {
  std::string upper = calculate_skey_response(99, "CORRECT", "OTP's are good", OTP_MD5);
  EXPECT_EQ(upper, "LONG IVY JULY AJAR BOND LEE");
  // A negative count is no repetition, like 0.
  EXPECT_STREQ(calculate_skey_response(-5, "TeSt", "This is a test.", OTP_MD5),
               "INCH SEA ANNE LONG AHEM TOUR");
}

TEST(calculate_skey_response, short_answer_after_long_one_ends_after_its_own_words) {
  std::string longer = calculate_skey_response(0, "TeSt", "This is a test.", OTP_MD5);
  ASSERT_EQ(longer, "INCH SEA ANNE LONG AHEM TOUR");
  const char *shorter = calculate_skey_response(1, "alpha1", "AbCdEfGhIjK", OTP_MD5);
  EXPECT_STREQ(shorter, "FACT HOOF AT FIST SITE KENT");
  EXPECT_EQ(strlen(shorter), strlen("FACT HOOF AT FIST SITE KENT"));
}

TEST(btoe, words_and_checksum) {
  char buf[33];
  const unsigned char zero[8] = {};
  EXPECT_STREQ(btoe(buf, zero), "A A A A A A");
  // The RFC's hexadecimal forms of two vectors.
  const unsigned char v1[8] = {0x9E, 0x87, 0x61, 0x34, 0xD9, 0x04, 0x99, 0xDD};
  EXPECT_STREQ(btoe(buf, v1), "INCH SEA ANNE LONG AHEM TOUR");
  const unsigned char v2[8] = {0xD1, 0x50, 0xC8, 0x2C, 0xCE, 0x6F, 0x62, 0xD1};
  EXPECT_STREQ(btoe(buf, v2), "ROIL FREE COG HUNK WAIT COCA");
  // All ones: the last word carries the checksum bits, 32 groups of 3 give 0 mod 4.
  const unsigned char ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_STREQ(btoe(buf, ones), "YOKE YOKE YOKE YOKE YOKE YEAR");
}

}  // namespace
