/*
 * Checks live_extra_seconds and apply_live_tick against tables of worked figures. The tick cases
 * start from a fresh snapshot, apply one tick and read both the snapshot, which is changed in
 * place, and the returned outcome. They pin the exact second at which warnings and limits switch.
 */
#include "core/src/live/live_tick.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace talvoro {
namespace {

TEST(LiveExtraSeconds, LiveCostsExtraOnlyAboveOneAndRoundsUp) {
  struct Case {
    std::uint64_t u;
    double m;
    std::uint64_t extra;
  };
  // The extra is the part above a multiplier of one, rounded up: 101 s at 1.5 gives 50.5, so 51,
  // and 7 s at 1.01 gives 0.07, so 1. NaN and minus infinity cost nothing, and a result too large
  // for 64 bits stays at the maximum.
  const Case cases[] = {
      {100, 1.5, 50}, {101, 1.5, 51},  {100, 1.0, 0}, {100, 0.5, 0},
      {0, 3.0, 0},    {7, 1.01, 1},    {100, std::nan(""), 0},
      {100, -std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<std::uint64_t>::max(), 3.0, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(live_extra_seconds(c.u, c.m), c.extra) << c.u << " x " << c.m;
}

LiveStateSnapshot recording(LiveStatus status = LiveStatus::live) {
  LiveStateSnapshot s = initial_live_state();
  s.status = status;
  s.recording_id = "rec-1";
  return s;
}

TEST(LiveTick, RecordingFiguresAgainstThePlanAndTheMonth) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> plan_max;
    std::optional<std::uint64_t> month;
    std::uint64_t d;
    double m;
    std::uint64_t earlier_live;  // u, from streams already ended
    std::optional<std::uint64_t> remaining;
    bool warning;
    bool max_reached;
  };
  // The smaller remainder counts. In the month budget row the plan leaves 400 - 100 = 300, and the
  // month leaves 600 - 100 - 50 extra = 450, so 300 is expected. Overshoot gives zero instead of
  // wrapping, and only the plan, not the month, sets max_reached.
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, 50, 1.0, 0, std::nullopt, false, false},
      {"plan only", 3600, std::nullopt, 100, 1.0, 0, 3500, false, false},
      {"plan at 300 left warns", 3600, std::nullopt, 3300, 1.0, 0, 300, true, false},
      {"plan at 301 left does not", 3600, std::nullopt, 3299, 1.0, 0, 301, false, false},
      {"month budget with live costing half extra", 400, 600, 100, 1.5, 100, 300, true, false},
      {"month only", std::nullopt, 600, 100, 1.5, 100, 450, false, false},
      {"month used up", std::nullopt, 100, 150, 1.0, 0, 0, true, false},
      {"plan reached", 3600, std::nullopt, 3600, 1.0, 0, 0, true, true},
      {"past the plan", 3600, 7200, 3700, 1.0, 5, 0, true, true},
  };
  for (const auto& c : cases) {
    LiveStateSnapshot s = recording(LiveStatus::off);
    s.quota_multiplier = c.m;
    s.live_used_seconds = c.earlier_live;
    LiveTickInput in{.plan_max = c.plan_max, .month_budget = c.month, .recording_seconds = c.d};
    const LiveTickOutcome out = apply_live_tick(s, in);
    EXPECT_EQ(s.remaining_seconds, c.remaining) << c.name;
    EXPECT_EQ(s.quota_warning, c.warning) << c.name;
    EXPECT_EQ(out.max_reached, c.max_reached) << c.name;
    EXPECT_EQ(out.live_used, c.earlier_live) << c.name << ": without an open session u is the state's";
  }
}

TEST(LiveTick, AtThePlanMaximumOnlyARecordingWithoutLiveIsExhausted) {
  LiveStateSnapshot without = recording(LiveStatus::off);
  apply_live_tick(without, {.plan_max = 3600, .recording_seconds = 3600});
  EXPECT_EQ(without.status, LiveStatus::quota_exhausted);

  // With the same plan figures a live recording keeps its status; only the remaining time and the
  // warning tell that the plan is used up.
  LiveStateSnapshot with = recording(LiveStatus::live);
  with.live_session_id = "ls-1";
  const auto out = apply_live_tick(with, {.plan_max = 3600, .recording_seconds = 3600, .live_open = true,
                                          .stream_seconds = 1});
  EXPECT_EQ(with.status, LiveStatus::live);
  EXPECT_EQ(with.remaining_seconds, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(with.quota_warning);
  EXPECT_EQ(out.live_used, 1u);
}

TEST(LiveTick, TheSessionBudgetWarnsBelow901AndIsUsedUpAtItsEnd) {
  struct Case {
    std::uint64_t s;
    std::optional<std::uint64_t> left;
    bool warning;
    bool used_up;
  };
  // The budget is set against the current stream alone, so the 40 s streamed before do not shorten
  // it: 1800 - 899 leaves 901 without a warning, 1800 - 900 leaves 900 with one. At zero the
  // warning gives way to live_used_up.
  const Case cases[] = {
      {0, 1800, false, false}, {899, 901, false, false}, {900, 900, true, false},
      {1799, 1, true, false},  {1800, 0, false, true},   {1900, 0, false, true},
  };
  for (const auto& c : cases) {
    LiveStateSnapshot snap = recording();
    snap.live_session_id = "ls-1";
    const auto out = apply_live_tick(
        snap, {.live_open = true, .stream_seconds = c.s, .live_budget = 1800, .streamed_total = 40});
    EXPECT_EQ(snap.live_remaining_seconds, c.left) << c.s;
    EXPECT_EQ(snap.live_quota_warning, c.warning) << c.s;
    EXPECT_EQ(out.live_used_up, c.used_up) << c.s;
    EXPECT_EQ(snap.live_used_seconds, 40 + c.s) << c.s;
  }
  LiveStateSnapshot no_budget = recording();
  // Old figures are put in first, so the test proves that they are cleared and not merely never
  // set.
  no_budget.live_remaining_seconds = 5;
  no_budget.live_quota_warning = true;
  const auto out = apply_live_tick(no_budget, {.live_open = true, .stream_seconds = 99999});
  EXPECT_EQ(no_budget.live_remaining_seconds, std::nullopt);
  EXPECT_FALSE(no_budget.live_quota_warning);
  EXPECT_FALSE(out.live_used_up) << "a session without a budget is never stopped for it";
}

}  // namespace
}  // namespace talvoro
