/*
 * Pins the edges of the identifier checks and of the time conversions in time_format.h. The table
 * tests print the input of a failing row, so it can be found at once. No test shares state with
 * another or needs a certain order.
 */
#include "core/src/base/ids.h"

#include <gtest/gtest.h>

#include "core/src/base/time_format.h"

namespace talvoro {
namespace {

// Apart from the short, long and empty rows, the rejected texts keep all 36 bytes, so the length
// test cannot hide a broken dash or digit test.
TEST(Ids, UuidShape) {
  const struct {
    const char* text;
    bool uuid;
  } cases[] = {
      {"00000000-0000-0000-0000-000000000000", true},
      {"ABCDEF01-2345-6789-ABCD-EF0123456789", true},
      {"aBcDeF01-2345-6789-abCD-ef0123456789", true},
      {"00000000-0000-0000-0000-00000000000", false},    // 35
      {"00000000-0000-0000-0000-0000000000000", false},  // 37
      {"000000000000-0000-0000-0000000000000", false},   // "-" missing at 8
      {"00000000-00000000-0000-0000000000000", false},   // missing at 13
      {"00000000-0000-00000000-0000000000000", false},   // missing at 18
      {"00000000-0000-0000-00000000000000000", false},   // missing at 23
      {"0000000-00000-0000-0000-000000000000", false},   // "-" at 7
      {"g0000000-0000-0000-0000-000000000000", false},
      {"{0000000-0000-0000-0000-00000000000}", false},
      {"00000000-0000-0000-0000-0000000000\xc3\xa9", false},  // 36 bytes, non-ASCII
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_shaped(c.text), c.uuid) << c.text;
}

TEST(Ids, IdentifierAlphabet) {
  EXPECT_FALSE(has_non_id_char(""));
  EXPECT_FALSE(has_non_id_char("rec-1767225600-0123456789ab"));
  EXPECT_FALSE(has_non_id_char("AZaz09-_"));
  for (const char* bad : {"a b", "a.b", "a+b", "a/b", "\xc3\xa9", "a\n", "..", "a\\b"}) {
    EXPECT_TRUE(has_non_id_char(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_file_id("rec-1-a"));
  EXPECT_FALSE(is_valid_file_id(""));
  // 65 is the first length refused and 64 the last one accepted.
  EXPECT_FALSE(is_valid_file_id(std::string(65, 'a')));
  EXPECT_TRUE(is_valid_file_id(std::string(64, 'a')));
  // Dots and slashes lie outside the alphabet, so an accepted id cannot lead to another folder.
  EXPECT_FALSE(is_valid_file_id("../index"));
}

TEST(Clock, EpochMillisecondsFromUnixTime) {
  EXPECT_EQ(epoch_ms_from_unix_time(0, 0), 0);
  EXPECT_EQ(epoch_ms_from_unix_time(0, 99'999'900), 99);  // 999,999 units of 100 ns
  EXPECT_EQ(epoch_ms_from_unix_time(1, 999'999'999), 1999);  // truncated, never rounded up
  // Half a second before the epoch: negative seconds give 0 whatever the nanoseconds are.
  EXPECT_EQ(epoch_ms_from_unix_time(-1, 500'000'000), 0);    // before 1970
  EXPECT_EQ(epoch_ms_from_unix_time(1'767'225'600, 123'456'789), 1'767'225'600'123);
}

// The row for -1 needs floor division: it falls in day -1 at 86,399,999 ms, which prints as
// 23:59:59.999. 2000 has a leap day because 400 divides it, and the year 10000 shows that four
// digits are only a minimum width.
TEST(Clock, Iso8601WithMilliseconds) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {1'767'225'599'999, "2025-12-31T23:59:59.999Z"},
      {1'709'164'800'000, "2024-02-29T00:00:00.000Z"},
      {-62'135'596'800'000, "0001-01-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_iso8601_ms(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace talvoro
