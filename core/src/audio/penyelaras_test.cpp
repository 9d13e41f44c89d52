#include "core/src/audio/penyelaras.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace talvoro::audio {
namespace {

constexpr std::int64_t kAnchor = 50'000'000'000;  // 5000 s on the capture clock
constexpr std::int64_t kMs = 10'000;              // 100-ns ticks per millisecond

// `frames` stereo frames whose samples are 1, 2, 3, ... so positions show.
std::vector<float> numbered(std::size_t frames, float first = 1.0f) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = first + static_cast<float>(i);
  return v;
}

struct PushCase {
  const char* name;
  std::int64_t offset_ms;     // packet time relative to where the stream expects it
  std::size_t frames;
  std::uint64_t silence;      // frames of silence inserted before it
  std::uint64_t dropped;      // leading frames of the packet dropped
  bool anchor_moves;
};

TEST(Penyelaras, PlacesTimedPacketsOnTheTimeline) {
  const PushCase cases[] = {
      {"on time", 0, 960, 0, 0, false},
      {"5 ms late is drift", 5, 960, 0, 0, false},
      {"10 ms late is still drift", 10, 960, 0, 0, false},
      {"50 ms late fills the gap", 50, 960, 2400, 0, false},
      {"9 ms early is drift", -9, 960, 0, 0, false},
      {"20 ms early repeats audio", -20, 960, 0, 960, false},
      {"15 ms early loses 720 frames", -15, 960, 0, 720, false},
      {"entirely in the past", -40, 960, 0, 960, false},
      {"10 s late is padded", 10'000, 480, 480'000, 0, false},
      {"11 s late moves the anchor", 11'000, 960, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Penyelaras p(2, 48000, kAnchor);
    p.push(kAnchor, numbered(4800));  // 100 ms already there
    const std::int64_t ts = kAnchor + 100 * kMs + c.offset_ms * kMs;
    p.push(ts, numbered(c.frames, 10000.0f));
    const std::uint64_t expect_written = 4800 + c.silence + (c.frames - c.dropped);
    EXPECT_EQ(p.frames_written(), expect_written);
    EXPECT_EQ(p.held_frames(), expect_written);
    const auto all = p.take_all();
    ASSERT_EQ(all.size(), 2 * expect_written);
    if (c.silence > 0) {
      EXPECT_EQ(all[2 * 4800], 0.0f);
      EXPECT_EQ(all[2 * (4800 + c.silence - 1)], 0.0f);
    }
    if (c.frames > c.dropped) {
      EXPECT_EQ(all[2 * (4800 + c.silence)], 10000.0f + static_cast<float>(c.dropped));
    }
    if (c.anchor_moves) {
      EXPECT_EQ(p.anchor(), ts - 4800 * 10'000'000LL / 48000);
    } else {
      EXPECT_EQ(p.anchor(), kAnchor);
    }
  }
}

TEST(Penyelaras, AfterTheAnchorMovesLaterPacketsFollowTheNewTimeline) {
  Penyelaras p(2, 48000, kAnchor);
  p.push(kAnchor, numbered(960));
  const std::int64_t jump = kAnchor + 20 * kMs + 60'000 * kMs;  // a minute later
  p.push(jump, numbered(960));
  p.push(jump + 20 * kMs, numbered(960));  // contiguous on the new timeline
  EXPECT_EQ(p.frames_written(), 3u * 960u);
}

TEST(Penyelaras, APacketBeforeTimeZeroLosesTheFramesBeforeIt) {
  Penyelaras p(2, 48000, kAnchor);
  p.push(kAnchor - 5 * kMs, numbered(960));  // 240 frames before zero
  EXPECT_EQ(p.frames_written(), 720u);
  EXPECT_EQ(p.take_all()[0], 241.0f);
  Penyelaras q(2, 48000, kAnchor);
  q.push(kAnchor - 30 * kMs, numbered(960));  // all of it before zero
  EXPECT_EQ(q.frames_written(), 0u);
}

// A stream whose source is gone keeps time: after a minute of silence the
// source found again continues on the same timeline, with no jump.
TEST(Penyelaras, PaddingUntilAMomentKeepsTheTimelineForTheStreamFoundAgain) {
  Penyelaras p(2, 48000, kAnchor);
  p.push(kAnchor, numbered(4800));
  p.pad_until(kAnchor + 50 * kMs);  // already written: nothing
  EXPECT_EQ(p.frames_written(), 4800u);
  p.pad_until(kAnchor - 10 * kMs);
  EXPECT_EQ(p.frames_written(), 4800u);
  for (int s = 1; s <= 60; ++s) p.pad_until(kAnchor + s * 1000 * kMs);
  EXPECT_EQ(p.frames_written(), 60u * 48000u);
  p.push(kAnchor + 60'005 * kMs, numbered(960, 7.0f));  // within the drift: appended as it is
  EXPECT_EQ(p.frames_written(), 60u * 48000u + 960u);
  EXPECT_EQ(p.anchor(), kAnchor);
  const auto all = p.take_all();
  EXPECT_EQ(all[2 * 4800], 0.0f);
  EXPECT_EQ(all[2 * 60 * 48000], 7.0f);
}

TEST(Penyelaras, UntimedPacketsAndPartialFramesAreAppended) {
  Penyelaras p(2, 48000, kAnchor);
  std::vector<float> odd = numbered(10);
  odd.push_back(99.0f);
  p.push(std::nullopt, odd);
  EXPECT_EQ(p.frames_written(), 10u);
  p.push(std::nullopt, std::vector<float>{1.0f});  // less than a frame
  EXPECT_EQ(p.frames_written(), 10u);
  p.pad_silence(0);
  EXPECT_EQ(p.frames_written(), 10u);
}

TEST(Penyelaras, BlocksAreAtMost4800FramesInOrderAndTheBufferIsReused) {
  Penyelaras p(2, 48000, kAnchor);
  std::vector<float> block;
  float next = 1.0f;
  for (int round = 0; round < 50; ++round) {
    p.append(numbered(3000, next));
    next += 3000;
    if (p.held_frames() >= 4800) {
      const float expect_first = static_cast<float>(p.frames_written() - p.held_frames() + 1);
      p.take_block_into(block);
      ASSERT_EQ(block.size(), 9600u);
      EXPECT_EQ(block[0], expect_first);
      EXPECT_EQ(block[9598], expect_first + 4799);
    }
  }
  const auto rest = p.take_block();
  EXPECT_LE(rest.size(), 9600u);
  EXPECT_EQ(p.take_all().size() + rest.size(), rest.size() + 2 * p.held_frames());
}

}  // namespace
}  // namespace talvoro::audio
