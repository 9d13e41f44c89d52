/*
 * Checks the cleaning of host names through a table of inputs and expected names, then the
 * validity rule and the whitespace rule on their own. Many cases sit at the edges: 64 and 65
 * units, characters that take two units, unusual whitespace and broken UTF-8.
 */
#include "core/src/account/device.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

struct Case {
  std::optional<std::string> host;
  std::string name;
};

TEST(DeviceName, FromTheHostName) {
  // Disallowed characters are dropped and the rest is kept, but text that is not valid UTF-8 is
  // given up as a whole. In the surrogate pair case, 63 + 2 + 1 = 66 units lose the x and then the
  // pair, because 65 is still over 64.
  const Case cases[] = {
      {"DESKTOP-7H2K9QX", "DESKTOP-7H2K9QX"},
      {"Laptop Budi", "Laptop Budi"},
      {"Budi's PC (kantor)", "Budi's PC (kantor)"},
      {"Budi\u2019s PC", "Budi\u2019s PC"},
      {"Rapat.Ruang_1", "Rapat.Ruang_1"},
      {"Komputer Ñandú 東京 ٣", "Komputer Ñandú 東京 ٣"},
      {"my#host!", "myhost"},
      {"#!?", "PC Windows"},
      {"", "PC Windows"},
      {std::nullopt, "PC Windows"},
      {std::string("bad\xff\xfe"), "PC Windows"},
      {"  kantor \t  baru\n", "kantor baru"},
      {"a\tb\nc\u00a0d\ufeffe", "a b c d e"},
      {"x\u2003\u3000y", "x y"},
      {std::string(70, 'a'), std::string(64, 'a')},
      // The cut leaves a trailing space, which then goes.
      {std::string(63, 'b') + " cccccc", std::string(63, 'b')},
      // 63 units and a surrogate pair: the pair goes whole.
      {std::string(63, 'c') + "\U0001D400x", std::string(63, 'c')},
      {"\U0001D400", "\U0001D400"},
      {"emoji \U0001F600 pc", "emoji pc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_device_name(c.host), c.name) << (c.host ? *c.host : "(none)");
  }
}

TEST(DeviceName, ValidityCollapsesAndBoundsInUtf16Units) {
  EXPECT_EQ(is_valid_device_name("  a   b "), "a b");
  EXPECT_FALSE(is_valid_device_name("   "));
  EXPECT_FALSE(is_valid_device_name("a#b"));
  EXPECT_TRUE(is_valid_device_name(std::string(64, 'z')));
  EXPECT_FALSE(is_valid_device_name(std::string(65, 'z')));
  // 32 surrogate pairs are 64 units; 33 are too many.
  std::string pairs;
  for (int i = 0; i < 32; ++i) pairs += "\U0001D400";
  EXPECT_TRUE(is_valid_device_name(pairs));
  EXPECT_FALSE(is_valid_device_name(pairs + "\U0001D400"));
}

TEST(DeviceName, CollapseWhitespace) {
  // U+0085, U+2028 and U+2029 are line and paragraph breaks that also count as whitespace.
  EXPECT_EQ(collapse_whitespace("\ufeff a \u2028\u2029 b \u0085"), "a b");
  EXPECT_EQ(collapse_whitespace(""), "");
}

}  // namespace
}  // namespace talvoro
