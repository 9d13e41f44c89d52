/*
 * Pins the stored JSON text, the strictness of both parsers and the token rules. Most failing
 * inputs differ from a good one in a single respect, so a failure points at one rule. The helpers
 * token and reply build well-formed input that the cases then bend.
 */
#include "core/src/account/stored_session.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

// The 4-byte prefix plus 43 fill characters gives the 47 bytes that is_token_shaped wants.
std::string token(std::string_view prefix, char fill = 'a') { return std::string(prefix) + std::string(43, fill); }

TEST(StoredSessionTest, SerialisesInDeclaredOrderWithNullOptionals) {
  StoredSession s{"A", "R", 1700000000123, "", "dev-1", UserInfo{"u1", std::nullopt, std::nullopt}};
  // Compares the exact text, so a reordered member or an omitted null fails here even if the
  // session would still read back equal.
  EXPECT_EQ(serialize_stored_session(s),
            R"({"access_token":"A","refresh_token":"R","access_expires_at_ms":1700000000123,)"
            R"("refresh_expires_at":"","device_id":"dev-1","user":{"id":"u1","email":null,"nama":null}})");
  auto back = parse_stored_session(serialize_stored_session(s));
  ASSERT_OK(back);
  EXPECT_EQ(*back, s);
  s.user.email = "a@b.id";
  s.user.nama = "Ani";
  auto again = parse_stored_session(serialize_stored_session(s));
  ASSERT_OK(again);
  EXPECT_EQ(*again, s);
}

TEST(StoredSessionTest, ReadingRequiresEveryMemberOnceAndIgnoresUnknownOnes) {
  // Unknown members appear at both levels, "extra" inside the user and "later" beside it.
  const std::string ok =
      R"({"access_token":"A","refresh_token":"R","access_expires_at_ms":5,"refresh_expires_at":"x",)"
      R"("device_id":"d","user":{"id":"u","extra":1},"later":true})";
  auto read = parse_stored_session(ok);
  ASSERT_OK(read);
  EXPECT_EQ(read->user, (UserInfo{"u", std::nullopt, std::nullopt}));
  // In order: a missing member, a repeated one, a number written as 5.0, a repeated member inside
  // the user, a null user, and text that is not JSON.
  for (std::string bad : {
           std::string(R"({"refresh_token":"R","access_expires_at_ms":5,"refresh_expires_at":"x","device_id":"d","user":{"id":"u"}})"),
           std::string(R"({"access_token":"A","access_token":"B","refresh_token":"R","access_expires_at_ms":5,"refresh_expires_at":"x","device_id":"d","user":{"id":"u"}})"),
           std::string(R"({"access_token":"A","refresh_token":"R","access_expires_at_ms":5.0,"refresh_expires_at":"x","device_id":"d","user":{"id":"u"}})"),
           std::string(R"({"access_token":"A","refresh_token":"R","access_expires_at_ms":5,"refresh_expires_at":"x","device_id":"d","user":{"id":"u","id":"v"}})"),
           std::string(R"({"access_token":"A","refresh_token":"R","access_expires_at_ms":5,"refresh_expires_at":"x","device_id":"d","user":null})"),
           std::string("not json"),
       }) {
    EXPECT_FALSE(parse_stored_session(bad).ok()) << bad;
  }
}

TEST(StoredSessionTest, TokenShape) {
  const auto& a = build::kAccessTokenPrefix;
  EXPECT_TRUE(is_token_shaped(token(a), a));
  // 21 + 22 = 43, so the length is right and only the two allowed punctuation characters are
  // tested.
  EXPECT_TRUE(is_token_shaped(std::string(a) + std::string(21, '-') + std::string(22, '_'), a));
  // One byte short, 46, and below one byte over, 48.
  EXPECT_FALSE(is_token_shaped(token(a).substr(0, 46), a));
  EXPECT_FALSE(is_token_shaped(token(a) + "a", a));
  EXPECT_FALSE(is_token_shaped(token(build::kRefreshTokenPrefix), a));
  std::string dotted = token(a);
  // Index 4 is the first byte after the prefix, so the prefix still matches and only the character
  // check can refuse.
  dotted[4] = '.';
  EXPECT_FALSE(is_token_shaped(dotted, a));
}

// expires_in is inserted without quotes, so a case can choose how the number is spelled. extra
// lands just before the closing brace and has to bring its own leading comma.
std::string reply(std::string_view access, std::string_view refresh, std::string_view expires_in,
                  std::string_view extra = "") {
  return std::string(R"({"access_token":")") + std::string(access) + R"(","refresh_token":")" +
         std::string(refresh) + R"(","expires_in":)" + std::string(expires_in) + R"(,"device_id":"d")" +
         std::string(extra) + "}";
}

TEST(StoredSessionTest, TokenResponseValidity) {
  const std::string a = token(build::kAccessTokenPrefix);
  const std::string r = token(build::kRefreshTokenPrefix);
  // Parsing and validity are separate columns because they are separate steps: an expires_in of 0
  // parses but is not valid.
  struct Case {
    std::string body;
    bool parses;
    bool valid;
  };
  // The first four rows sit on and just past the limits 1 and 604800; the next two put a token
  // under the wrong prefix. The twenty-digit number does not fit in 64 bits. The later failing
  // rows repeat device_id, add text after the object, or give a user without "id".
  const std::vector<Case> cases = {
      {reply(a, r, "604800"), true, true},
      {reply(a, r, "1"), true, true},
      {reply(a, r, "0"), true, false},
      {reply(a, r, "604801"), true, false},
      {reply(r, r, "60"), true, false},
      {reply(a, a, "60"), true, false},
      {reply(a, r, "60.0"), false, false},
      {reply(a, r, "1e3"), false, false},
      {reply(a, r, "99999999999999999999"), false, false},
      {reply(a, r, "60", R"(,"device_id":"e")"), false, false},
      {reply(a, r, "60") + " x", false, false},
      {reply(a, r, "60", R"(,"user":null)"), true, true},
      {reply(a, r, "60", R"(,"user":{"id":"u","email":"e"})"), true, true},
      {reply(a, r, "60", R"(,"user":{"email":"e"})"), false, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_token_response(c.body);
    EXPECT_EQ(parsed.ok(), c.parses) << c.body;
    // Validity is compared only for replies that parsed; in the other rows the last column is not
    // looked at.
    if (parsed.ok()) {
      EXPECT_EQ(token_response_is_valid(*parsed), c.valid) << c.body;
    }
  }
  auto without = parse_token_response(reply(a, r, "60"));
  ASSERT_OK(without);
  EXPECT_EQ(without->refresh_expires_at, "");
  EXPECT_FALSE(without->user);
}

TEST(StoredSessionTest, HeaderSafeTokens) {
  EXPECT_TRUE(is_header_safe_token("abc-._~+/="));
  // The explicit length 3 keeps the NUL inside the string. Without it the literal would end at
  // "a", which is a good token.
  for (std::string bad : {std::string(""), std::string("a b"), std::string("a\r\nX-Evil: 1"), std::string("a\0b", 3),
                          std::string("a\tb"), std::string("caf\xc3\xa9"), std::string("a\x7f")}) {
    EXPECT_FALSE(is_header_safe_token(bad)) << bad;
  }
}

}  // namespace
}  // namespace talvoro
