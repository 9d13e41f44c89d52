/*
 * Pins the exact bytes the JSON writers produce, what the strict parser refuses and where the
 * typed readers stop, then does the same for the text helpers of unicode.h. The reader tests get
 * their values from parse_json, so a parser fault shows up there too. The tests share no state and
 * can run in any order.
 */
#include "core/src/base/json.h"

#include <gtest/gtest.h>

#include "core/src/base/unicode.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

// The generic keys are inserted out of order, so only sorting gives the expected text: Z (5A), a
// (61), r (72), then C3.
TEST(Json, GenericObjectsAreWrittenInByteOrderRecordsInDeclaredOrder) {
  Json generic = Json::object();
  generic["refresh_token"] = "r";
  generic["Z"] = 1;
  generic["a"] = 2;
  generic["\xc3\xa9"] = 3;  // bytes above ASCII sort last
  EXPECT_EQ(to_compact(generic), "{\"Z\":1,\"a\":2,\"refresh_token\":\"r\",\"\xc3\xa9\":3}");

  OrderedJson record = OrderedJson::object();
  record["status"] = "idle";
  record["id"] = nullptr;
  record["durasi_detik"] = 0;
  EXPECT_EQ(to_compact(record), R"({"status":"idle","id":null,"durasi_detik":0})");
}

TEST(Json, PrettyFormIsTwoSpacesWithEmptyContainersInline) {
  OrderedJson j = OrderedJson::object();
  j["versi"] = 1;
  j["entri"] = OrderedJson::array();
  j["peta"] = OrderedJson::object();
  // nlohmann turns a brace list of string-keyed pairs into an object, so this is {"a": true} and
  // not an array.
  j["isi"] = {{"a", true}};
  EXPECT_EQ(to_pretty(j),
            "{\n  \"versi\": 1,\n  \"entri\": [],\n  \"peta\": {},\n  \"isi\": {\n    \"a\": true\n  }\n}");
}

TEST(Json, FloatsUseTheShortestRoundTripForm) {
  // The ".0" stays, so the value reads back as a floating-point number and not as an integer.
  EXPECT_EQ(to_compact(Json(1.0)), "1.0");
  EXPECT_EQ(to_compact(Json(0.1)), "0.1");
  EXPECT_EQ(to_compact(Json(1.5e300)), "1.5e+300");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  Json j = std::string("a\xff" "b\xc3");
  EXPECT_EQ(to_compact(j), "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
  // The euro sign is well-formed and stays; ED A0 80 encodes a surrogate and yields one U+FFFD for
  // each byte.
  EXPECT_EQ(sanitize_utf8("ok \xe2\x82\xac \xed\xa0\x80"), "ok \xe2\x82\xac \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // overlong
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Json, StrictParsing) {
  EXPECT_OK(parse_json(" \t\r\n{\"a\":1} \n"));
  EXPECT_FALSE(parse_json("\xef\xbb\xbf{}").ok());  // BOM
  EXPECT_FALSE(parse_json("{} x").ok());
  EXPECT_FALSE(parse_json("{\"a\":1,}").ok());
  EXPECT_FALSE(parse_json("// c\n{}").ok());
  EXPECT_FALSE(parse_json("\f{}").ok());  // form feed is not JSON white space

  EXPECT_EQ((*parse_json(R"({"a":1,"a":2})"))["a"], 2);
  ParseOptions strict{.reject_duplicate_keys = true};
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2})", strict).ok());
  EXPECT_FALSE(parse_json(R"({"o":{"b":1,"b":2}})", strict).ok());
  // Each object has its own key set, so b in two sibling objects is no repeat.
  EXPECT_OK(parse_json(R"({"o":{"b":1},"p":{"b":2}})", strict));
  ParseOptions top{.reject_duplicate_keys = true, .duplicates_top_level_only = true};
  EXPECT_OK(parse_json(R"({"o":{"b":1,"b":2}})", top));
  EXPECT_FALSE(parse_json(R"({"o":1,"o":2})", top).ok());
}

TEST(Json, TextsNestedTooDeeplyAreRefused) {
  // Copying or writing a value recurses once per level: a reply of a few
  // hundred kilobytes of brackets must not end the program.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  auto deepest = parse_json(nested(kMaxJsonDepth));
  ASSERT_OK(deepest);
  const Json copy = *deepest;
  // 512 opening and 512 closing brackets make 1024 bytes.
  EXPECT_EQ(to_compact(copy).size(), 2 * kMaxJsonDepth);
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)).ok());
  EXPECT_FALSE(parse_json(nested(200'000)).ok());
  // The object adds one level around 512 arrays, which makes 513.
  EXPECT_FALSE(parse_ordered_json("{\"a\":" + nested(kMaxJsonDepth) + "}").ok());
  // Brackets inside texts are no nesting.
  EXPECT_OK(parse_json("[\"" + std::string(10'000, '[') + "\\\"\"]"));
}

TEST(Json, ReadersAcceptOnlyTheExactType) {
  using namespace json_read;
  EXPECT_EQ(as_i64(*parse_json("5")), 5);
  EXPECT_EQ(as_i64(*parse_json("-5")), -5);
  // A fraction or an exponent makes the number floating-point, even when its value is whole.
  EXPECT_FALSE(as_i64(*parse_json("5.0")));
  EXPECT_FALSE(as_i64(*parse_json("1e3")));
  // One above the largest signed 64-bit value, which the next line accepts.
  EXPECT_FALSE(as_i64(*parse_json("9223372036854775808")));
  EXPECT_EQ(as_i64(*parse_json("9223372036854775807")), INT64_MAX);
  EXPECT_FALSE(as_u64(*parse_json("-1")));
  EXPECT_EQ(as_u64(*parse_json("18446744073709551615")), UINT64_MAX);
  EXPECT_FALSE(as_u32(*parse_json("4294967296")));
  EXPECT_EQ(as_f64(*parse_json("3")), 3.0);
  EXPECT_FALSE(as_bool(*parse_json("\"true\"")));
  EXPECT_FALSE(as_string(*parse_json("null")));
}

TEST(Unicode, LowerCaseTrimAndCodePoints) {
  // Two special cases: İ becomes i with a combining dot, and Σ becomes ς at the end of a word but
  // σ elsewhere.
  EXPECT_EQ(unicode::to_lower("ÇAĞRI İstanbul ΣΑΣ"), "çağri i̇stanbul σας");
  EXPECT_EQ(unicode::trim("\u00a0\u2003 Rapat Tim \t\n\u3000"), "Rapat Tim");
  EXPECT_EQ(unicode::trim(" \u200b "), "\u200b");  // zero width space is not White_Space
  EXPECT_EQ(unicode::trim("   "), "");
  // Seven bytes hold three code points, of one, two and four bytes.
  EXPECT_EQ(unicode::code_point_count("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(unicode::truncate_code_points("a\xc3\xa9\xf0\x9f\x98\x80z", 3), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(unicode::truncate_code_points("ab", 5), "ab");
  EXPECT_EQ(unicode::truncate_code_points("ab", 0), "");
  // An invalid byte counts as one code point.
  EXPECT_EQ(unicode::code_point_count("a\xff"), 2u);
}

// The ellipsis counts towards the maximum: "Rapat Tim" cut to 5 keeps four characters and the
// mark, a maximum of 1 leaves only the mark, and 0 leaves nothing.
TEST(Unicode, CutGraphemesKeepsWholeCharactersAndMarksTheCut) {
  const std::string e_acute = "e\xcc\x81";                                       // e and a combining accent
  const std::string family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // woman, joiner, girl
  const std::string flag = "\xf0\x9f\x87\xae\xf0\x9f\x87\xa9";                 // two regional indicators
  const struct {
    std::string text;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"Rapat", 5, "Rapat"},
      {"Rapat Tim", 5, "Rapa\u2026"},
      {e_acute + e_acute + e_acute, 3, e_acute + e_acute + e_acute},  // six code points, three characters
      {e_acute + e_acute + e_acute + "x", 3, e_acute + e_acute + "\u2026"},
      {family + family + family, 2, family + "\u2026"},
      {flag + flag + flag, 2, flag + "\u2026"},
      {"ab\xff\xfe", 3, "ab\u2026"},  // read with U+FFFD for each bad byte
      {"ab\xff", 3, "ab\xef\xbf\xbd"},
      {"abc", 1, "\u2026"},
      {"abc", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::cut_graphemes(c.text, c.max), c.cut) << c.text << " " << c.max;
}

}  // namespace
}  // namespace talvoro
