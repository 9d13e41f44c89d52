/*
 * Checks parsing, ranking and the minimum test through the public functions alone. Ranking inputs
 * are built by parsing texts, so a parsing fault can also fail the ranking tests.
 */
#include "core/src/updater/version.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvoro::updater {
namespace {

struct ParseCase {
  const char* text;
  std::optional<ReleaseVersion> expected;
};

TEST(ParseVersion, ReadsTheAcceptedFormsAndRefusesTheRest) {
  const ReleaseVersion v140{1, 4, 0, std::nullopt};
  // Some refusals come about indirectly. "1.-4.0" splits at its dash into "1." and "4.0", leaving
  // two number parts, one of them empty. "+1.4.0" is cut at the plus, which leaves nothing to
  // parse.
  const std::vector<ParseCase> cases = {
      {"1.4.0", v140},
      {"v1.4.0", v140},
      {"  1.4.0\t\n", v140},
      {"vv1.4.0", v140},
      {"01.04.000", v140},
      {"1.4.0+build.9", v140},
      {"1.4.0-beta.2+x", ReleaseVersion{1, 4, 0, "beta.2"}},
      {"1.4.0-rc-1.x", ReleaseVersion{1, 4, 0, "rc-1.x"}},
      {"1.4.0-+meta", std::nullopt},
      {"18446744073709551615.0.1", ReleaseVersion{UINT64_MAX, 0, 1, std::nullopt}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.4", std::nullopt},
      {"1.4.0.1", std::nullopt},
      {"1.4.0-", std::nullopt},
      {"1.4.0-rc..1", std::nullopt},
      {"1.4.0-.rc", std::nullopt},
      {"1.4.0-rc.", std::nullopt},
      {"1.a.0", std::nullopt},
      {"1..0", std::nullopt},
      {"V1.4.0", std::nullopt},
      {"", std::nullopt},
      {"+1.4.0", std::nullopt},
      {"1.-4.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The order below agrees with npm's semver package (semver.compare over every
// pair of these canonical texts).
TEST(CompareVersions, OrdersByPrecedence) {
  // Each text must rank strictly above the one before it, because positions serve as the expected
  // result; two equal versions would fail. "beta.2" precedes "beta.11" since 2 < 11 as numbers,
  // and "0.a" precedes "1" since the first identifier decides before the count does.
  const std::vector<const char*> ascending = {
      "1.4.0-alpha", "1.4.0-alpha.1", "1.4.0-alpha.beta", "1.4.0-beta", "1.4.0-beta.2", "1.4.0-beta.11",
      "1.4.0-rc.1",  "1.4.0",         "1.9.9",            "1.10.0",     "2.0.0-0",      "2.0.0-0.a",
      "2.0.0-1",     "2.0.0-a-b",     "2.0.0",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto a = parse_version(ascending[i]);
      const auto b = parse_version(ascending[j]);
      // Ends the test before an empty result is dereferenced below.
      ASSERT_TRUE(a && b);
      // Comparing the indices gives the expected order for both directions of a pair, and equal
      // for a version against itself.
      EXPECT_EQ(compare_versions(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(CompareVersions, IgnoresBuildMetadataAndLeadingZeros) {
  EXPECT_EQ(compare_versions(*parse_version("1.4.0+build.9"), *parse_version("1.4.0")), std::strong_ordering::equal);
  // Uses compare_versions rather than ==, which would see "rc.01" and "rc.1" as different texts.
  EXPECT_EQ(compare_versions(*parse_version("1.4.0-rc.01"), *parse_version("1.4.0-rc.1")),
            std::strong_ordering::equal);
  // A numeric identifier too large for 64 bits counts as text, so above any number.
  EXPECT_EQ(compare_versions(*parse_version("1.0.0-99999999999999999999"), *parse_version("1.0.0-5")),
            std::strong_ordering::greater);
}

TEST(IsBelowMinimum, OnlyAGivenMinimumAboveTheRunningVersionCounts) {
  const auto running = *parse_version("1.9.0");
  EXPECT_TRUE(is_below_minimum(parse_version("2.0.0"), running));
  EXPECT_FALSE(is_below_minimum(parse_version("1.9.0"), running));
  // A pre-release minimum ranks below its own release, so the running 1.9.0 already satisfies it.
  EXPECT_FALSE(is_below_minimum(parse_version("1.9.0-rc.1"), running));
  EXPECT_FALSE(is_below_minimum(std::nullopt, running));
}

}  // namespace
}  // namespace talvoro::updater
