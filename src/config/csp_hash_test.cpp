/*
 * Checks the form of the hash against a known SHA-256 value, and that scripts differing only in
 * their line ends get the same hash.
 */
#include "src/config/csp_hash.h"

#include <gtest/gtest.h>

namespace talvoro::config {
namespace {

TEST(ScriptHash, IsTheBase64Sha256InPolicyForm) {
  // SHA-256("abc") = ba7816bf...; its Base64 is the well-known value below.
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 8 characters of prefix, 44 of Base64 and the closing quote make 53, even for an empty script.
  EXPECT_EQ(script_hash("").size(), 53u);
}

TEST(ScriptHash, IsStableAcrossLineEnds) {
  const std::string lf = "const a = 1;\nconst b = 2;\n\nexport { a, b };\n";
  const std::string crlf = "const a = 1;\r\nconst b = 2;\r\n\r\nexport { a, b };\r\n";
  const std::string cr = "const a = 1;\rconst b = 2;\r\rexport { a, b };\r";
  // Here "\r\n\r" is a CRLF followed by a lone CR, so it counts as two line ends.
  const std::string mixed = "const a = 1;\r\nconst b = 2;\r\n\rexport { a, b };\n";
  EXPECT_EQ(script_hash(crlf), script_hash(lf));
  EXPECT_EQ(script_hash(cr), script_hash(lf));
  EXPECT_EQ(script_hash(mixed), script_hash(lf));
  // Other white space still counts: one added space changes the hash.
  EXPECT_NE(script_hash(lf + " "), script_hash(lf));
}

TEST(ScriptHash, NormalizesEachLineEndOnce) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"\r", "\n"}, {"\r\n", "\n"}, {"\n\r", "\n\n"}, {"\r\r\n", "\n\n"}, {"a\r\n\r\nb", "a\n\nb"},
      {"no ends", "no ends"},
  };
  // "\n\r" gives two line ends, as only a CR directly before an LF forms a pair.
  for (const auto& c : cases) EXPECT_EQ(normalize_line_ends(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace talvoro::config
