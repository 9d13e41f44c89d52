/*
 * Checks the label limit, and the id, label and times of moments built at one fixed clock value.
 */
#include "core/src/live/live_moment.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LiveMoment, LabelsAreCountedInCharactersNotBytes) {
  EXPECT_TRUE(moment_label_fits(std::nullopt));
  // This character takes two bytes, so 160 of them are 320 bytes and still fit.
  EXPECT_TRUE(moment_label_fits(repeat("\xc3\xa9", 160)));
  EXPECT_FALSE(moment_label_fits(repeat("\xc3\xa9", 161)));
  EXPECT_TRUE(moment_label_fits(repeat("a", 160)));
}

TEST(LiveMoment, IdsLabelsAndTimes) {
  struct Case {
    std::size_t n;
    std::optional<std::string> label;
    const char* id;
    const char* want_label;
  };
  // The last label is U+3000, a blank outside ASCII; it must be trimmed away too for the numbered
  // name to appear.
  const Case cases[] = {
      {1, "  Keputusan anggaran \n", "mom-1767225600123-1", "Keputusan anggaran"},
      {2, std::nullopt, "mom-1767225600123-2", "Momen #2"},
      {3, "   ", "mom-1767225600123-3", "Momen #3"},
      {4, "\xe3\x80\x80", "mom-1767225600123-4", "Momen #4"},
  };
  for (const auto& c : cases) {
    const LiveMoment m = make_live_moment(c.n, 1767225600123, 95, c.label);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.label, c.want_label);
    EXPECT_EQ(m.timestamp_s, 95u);
    // The 123 milliseconds must survive in the text.
    EXPECT_EQ(m.created_at, "2026-01-01T00:00:00.123Z");
  }
}

}  // namespace
}  // namespace talvoro
