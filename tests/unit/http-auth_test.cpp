// Credential lines: Basic encoding, the Digest answer and the challenge attribute reader.
#include <gtest/gtest.h>

#include <string>

#include "http.h"

namespace {

TEST(BasicAuthentication, EncodesUserColonPasswordWithPadding) {
  struct Case {
    const char *user, *passwd, *header, *want;
  } cases[] = {
      {"Aladdin", "open sesame", "Authorization", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
      {"ab", "", "Authorization", "Authorization: Basic YWI6\r\n"},                 // 3 bytes: no padding
      {"abc", "", "Authorization", "Authorization: Basic YWJjOg==\r\n"},            // 4 bytes: "=="
      {"a", "", "Proxy-Authorization", "Proxy-Authorization: Basic YTo=\r\n"},     // 2 bytes: "="
      {"", "", "Authorization", "Authorization: Basic Og==\r\n"},                   // empty user and password
      {"u\xe9", "p\xff", "Authorization", "Authorization: Basic dek6cP8=\r\n"},     // bytes above 127
  };
  for (const Case &c : cases)
    EXPECT_EQ(basic_authentication_encode(c.user, c.passwd, c.header), c.want) << c.user;
}

TEST(KnownScheme, BasicAndDigestFollowedBySpaceOrEnd) {
  struct Case {
    const char *value;
    int want;
  } cases[] = {
      {"Basic realm=\"x\"", 1}, {"basic", 1},  {"DIGEST realm=\"x\"", 1}, {"digest", 1},
      {"Basicx realm=\"x\"", 0}, {"Digestive", 0}, {"NTLM", 0},          {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(known_authentication_scheme_p(c.value), c.want) << c.value;
}

TEST(ExtractHeaderAttr, ConsumesQuotedValuesAndRejectsBadSyntax) {
  struct Case {
    const char *text;
    int want;
    const char *value;  // stored value when want > 0
  } cases[] = {
      {"realm=\"x y\", nonce=\"1\"", 11, "x y"},
      {"realm = \"a\"", 11, "a"},
      {"realm=\"\"", 8, ""},
      {"nonce=\"1\"", 0, nullptr},    // another attribute
      {"Realm=\"x\"", 0, nullptr},    // names are case-sensitive
      {"realm", -1, nullptr},         // name at the end
      {"realm:\"x\"", -1, nullptr},   // no "="
      {"realm=x", -1, nullptr},       // unquoted
      {"realm=\"x", -1, nullptr},     // unterminated
      {"realm=", -1, nullptr},
  };
  for (const Case &c : cases) {
    opt_string v;
    EXPECT_EQ(extract_header_attr(c.text, "realm", &v), c.want) << c.text;
    if (c.want > 0) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, c.value);
    }
  }
}

// Expected answers computed independently with Python's hashlib:
//   HA1 = md5(user:realm:password), HA2 = md5(method:uri), response = md5(HA1:nonce:HA2).
TEST(DigestAuthentication, AnswersTheRfc2069Challenge) {
  opt_string line = digest_authentication_encode(
      "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", "Mufasa",
      "Circle Of Life", "GET", "/dir/index.html");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n");
}

TEST(DigestAuthentication, AttributesInAnyOrderUnknownOnesSkippedOpaqueKept) {
  // The unknown attribute's quoted value holds a comma, and "=" has white space around it.
  opt_string line = digest_authentication_encode(
      "Digest domain=\"/a, /b\", opaque = \"op\",nonce=\"abc,123\", stale=false, realm=\"private area\"",
      "alice", "s3cret", "HEAD", "/dir/");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "Authorization: Digest username=\"alice\", realm=\"private area\", nonce=\"abc,123\", "
            "uri=\"/dir/\", response=\"bac7ea847f59ee870cec32067930c0f0\", opaque=\"op\"\r\n");
}

TEST(DigestAuthentication, NoLineWithoutRealmOrNonceOrOnBadSyntax) {
  const char *challenges[] = {
      "Digest nonce=\"n\"",                  // no realm
      "Digest realm=\"r\"",                  // no nonce
      "Digest Realm=\"r\", nonce=\"n\"",     // "Realm" is not "realm"
      "Digest realm=\"r, nonce=\"n\"",       // quote of realm ends inside, then junk
      "Digest realm=\"unterminated",
  };
  for (const char *c : challenges)
    EXPECT_FALSE(digest_authentication_encode(c, "u", "p", "GET", "/")) << c;
  // A challenge with realm and nonce after one without: nothing of the first is reused.
  ASSERT_TRUE(digest_authentication_encode("Digest realm=\"r\", nonce=\"n\", opaque=\"o\"", "u", "p",
                                           "GET", "/"));
  EXPECT_FALSE(digest_authentication_encode("Digest realm=\"r\"", "u", "p", "GET", "/"));
  opt_string line = digest_authentication_encode("Digest realm=\"r\", nonce=\"n\"", "u", "p", "GET", "/");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find("opaque"), std::string::npos);
}

TEST(CreateAuthorizationLine, DispatchesOnTheScheme) {
  opt_string basic = create_authorization_line("basic realm=\"x\"", "a", "b", "GET", "/");
  ASSERT_TRUE(basic);
  EXPECT_EQ(*basic, "Authorization: Basic YTpi\r\n");
  opt_string digest = create_authorization_line("Digest realm=\"r\", nonce=\"n\"", "a", "b", "GET", "/p");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->rfind("Authorization: Digest username=\"a\"", 0), 0u);
  EXPECT_NE(digest->find("uri=\"/p\""), std::string::npos);
  EXPECT_FALSE(create_authorization_line("NTLM", "a", "b", "GET", "/"));
}

}  // namespace
