/*
 * Checks the sample ring, the replay after a reconnect and the back-off rules with fixed positions
 * and times. The ring and replay tests share filled(), whose 200 blocks end at 320000 and leave
 * 80000 as the oldest kept position. The policy tests pass the time in as a number, so nothing
 * waits.
 */
#include "core/src/live/pcm_backlog.h"

#include <numeric>

#include <gtest/gtest.h>

namespace talvoro {
namespace {

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t from) {
  std::vector<std::int16_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Blocks of 1600 samples from position 0 whose samples count up from 0.
PcmBacklog filled(std::size_t blocks) {
  PcmBacklog b;
  for (std::size_t i = 0; i < blocks; ++i) {
    // The first value of each block is brought below 32768 to fit a 16-bit sample; the ring test
    // reads back such a first value.
    auto v = ramp(1600, static_cast<std::int16_t>((i * 1600) % 32768));
    b.push(i * 1600, v);
  }
  return b;
}

TEST(PcmBacklog, KeepsTheLastFifteenSecondsOfOneRun) {
  PcmBacklog b = filled(200);  // 20 s
  EXPECT_EQ(b.size(), PcmBacklog::kLimit);
  EXPECT_EQ(b.end_position(), 320000u);
  EXPECT_EQ(b.oldest_position(), 80000u);
  auto tail = b.copy_from(318400);
  ASSERT_EQ(tail.size(), 1600u);
  EXPECT_EQ(tail.front(), static_cast<std::int16_t>(318400 % 32768));
  EXPECT_EQ(b.copy_from(0).size(), PcmBacklog::kLimit);
  // A position past the end is brought back to the end, which gives an empty copy and not an
  // error.
  EXPECT_TRUE(b.copy_from(400000).empty());
}

TEST(PcmBacklog, AGapStartsANewRun) {
  PcmBacklog b = filled(3);
  // Three blocks end at 4800, so a block at 9600 leaves a gap and the older samples go.
  b.push(9600, ramp(1600, 7));
  EXPECT_EQ(b.size(), 1600u);
  EXPECT_EQ(b.oldest_position(), 9600u);
  EXPECT_EQ(b.copy_from(0), ramp(1600, 7));
}

TEST(PcmBacklog, OneBlockLongerThanTheLimitKeepsItsEnd) {
  PcmBacklog b;
  b.push(0, ramp(100, 0));
  // This block continues the run at 100, so the end counts all its samples, 100 + 240005, although
  // only the last 240000 are kept.
  b.push(100, std::vector<std::int16_t>(PcmBacklog::kLimit + 5, 3));
  EXPECT_EQ(b.size(), PcmBacklog::kLimit);
  EXPECT_EQ(b.end_position(), PcmBacklog::kLimit + 105);
}

TEST(Replay, StartsOneSecondBeforeTheFinalisedPositionWhenStillKept) {
  const struct {
    std::optional<std::uint64_t> finalised;
    bool had_words;
    std::uint64_t start;
    std::uint64_t skip_ms;
    bool armed;
  } cases[] = {
      {std::nullopt, true, 80000, 0, false},  // nothing final: the whole backlog
      {300000, true, 284000, 1000, true},
      {300000, false, 284000, 1000, false},   // no recent words: nothing to compare with
      {90000, true, 80000, 625, true},        // one second before is gone already
      {500000, true, 320000, 0, false},       // beyond the end: only the time map
  };
  // A final position of 300000 starts at 284000, and the 16000 samples between are 1000 ms to
  // skip. For 90000 the start would be 74000, but 80000 is the oldest kept, so 10000 samples or
  // 625 ms are skipped.
  for (const auto& c : cases) {
    PcmBacklog b = filled(200);
    SonioxChannelState st(SttChannel::mic);
    st.finalised_recording_position = c.finalised;
    if (c.had_words) st.recent_words.push("halo");
    auto replay = begin_replay(st, b);
    EXPECT_EQ(replay.size(), 320000 - c.start) << c.finalised.value_or(0);
    EXPECT_EQ(st.skip_point, c.skip_ms) << c.finalised.value_or(0);
    EXPECT_EQ(st.dedupe_armed, c.armed) << c.finalised.value_or(0);
    if (c.skip_ms) {
      EXPECT_EQ(st.dedupe_window_end, c.skip_ms + 500);
    }
    if (!replay.empty()) {
      // The replay is the first audio of its connection, so its run starts at provider offset 0.
      EXPECT_EQ(st.time_map.runs(), (std::vector<ProviderTimeMap::Run>{{0, c.start}}));
      EXPECT_EQ(st.time_map.total_samples(), replay.size());
    } else {
      EXPECT_TRUE(st.time_map.runs().empty());
    }
  }
}

TEST(ReconnectPolicy, DelaysDoubleUpToTheCapAndTheFifthAttemptIsTheLast) {
  ReconnectPolicy mic;
  ReconnectPolicy peserta;
  const std::int64_t expected[] = {2000, 4000, 8000, 16000, 30000};
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto d = mic.decide(1000 * i, 2, 20, SttChannel::mic);
    ASSERT_FALSE(d.end);
    EXPECT_EQ(d.delay.count(), expected[i]);
    EXPECT_EQ(d.attempt, i + 1);
    EXPECT_EQ(peserta.decide(1000 * i, 2, 20, SttChannel::peserta).delay.count(), expected[i] + 450);
  }
  // The fifth delay would be 32000 and is capped at 30000; the sixth call is refused.
  EXPECT_EQ(mic.decide(6000, 2, 20, SttChannel::mic).end, LiveEndCode::max_attempts);
}

TEST(ReconnectPolicy, EndsByKeysBeforeTimeAndByTimeBeforeAttempts) {
  ReconnectPolicy p;
  EXPECT_EQ(p.decide(0, 20, 20, SttChannel::mic).end, LiveEndCode::key_limit_reached);
  // The refusal for keys returned before any window was opened. From 5000 the limit of 120000 ms
  // is reached at 125000, not at 124999.
  ASSERT_FALSE(p.decide(5000, 2, 20, SttChannel::mic).end);  // the window starts here
  ASSERT_FALSE(p.decide(124999, 2, 20, SttChannel::mic).end);
  EXPECT_EQ(p.decide(125000, 2, 20, SttChannel::mic).end, LiveEndCode::max_duration);
  // Refusals for time are not counted as attempts, so repeating them changes nothing.
  for (int i = 0; i < 3; ++i) (void)p.decide(125000, 2, 20, SttChannel::mic);
  EXPECT_EQ(p.decide(125000, 2, 20, SttChannel::mic).end, LiveEndCode::max_duration);
}

TEST(ReconnectPolicy, AGoodConnectionStartsTheRunAgain) {
  ReconnectPolicy p;
  (void)p.decide(0, 2, 20, SttChannel::mic);
  (void)p.decide(0, 2, 20, SttChannel::mic);
  p.connection_was_good();
  // Measured from the first failure at 0 this would be past the window, so only a reset can
  // explain the new attempt.
  auto d = p.decide(200000, 2, 20, SttChannel::mic);
  EXPECT_FALSE(d.end);
  EXPECT_EQ(d.delay.count(), 2000);
  EXPECT_EQ(d.attempt, 1u);
}

}  // namespace
}  // namespace talvoro
