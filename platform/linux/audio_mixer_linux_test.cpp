#include "platform/linux/audio_mixer_linux.h"

#include <vector>

#include <gtest/gtest.h>

namespace talvoro::platform::linux_audio {
namespace {

constexpr std::int64_t kAnchor = 50'000'000'000;

// The capture time of timeline frame `frame`.
std::int64_t at_frame(std::int64_t frame) { return kAnchor + frame * 10'000'000 / 48000; }

std::vector<float> chunk(std::size_t frames, float v) { return std::vector<float>(2 * frames, v); }

std::vector<float> take_all(Mixer& m, std::uint64_t upto) {
  CapturePacket p;
  EXPECT_TRUE(m.take(upto, 1, p));
  return p.samples;
}

// A record stream can move its capture times back (its timing found it ran
// ahead) although its chunks follow one another without a gap: the input's
// next chunk then goes after the audio it already gave, not onto it.
TEST(ProcessMixer, AChunkTimedIntoItsInputsOwnAudioFollowsItInsteadOfAddingToIt) {
  Mixer m(kAnchor);
  m.add(7, at_frame(0), chunk(1440, 0.25f));
  m.add(7, at_frame(1440 - 960), chunk(1440, 0.25f));  // 20 ms earlier than it follows
  m.add(7, at_frame(2880 - 960), chunk(1440, 0.25f));  // and on from there
  const auto out = take_all(m, 4320);
  ASSERT_EQ(out.size(), 2u * 4320);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.25f) << "frame " << i / 2;
}

TEST(ProcessMixer, InputsThatPlayAtOnceAreAdded) {
  Mixer m(kAnchor);
  m.add(7, at_frame(0), chunk(960, 0.25f));
  m.add(8, at_frame(0), chunk(960, 0.5f));
  const auto out = take_all(m, 960);
  ASSERT_EQ(out.size(), 2u * 960);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.75f) << "frame " << i / 2;
}

// A reader that was held up (the program stopped, the machine stalled while
// its clock ran on) finds the release point far ahead. Up to the aligner's
// limit that time is handed out as silence; beyond it, the audio that came in
// is handed out and the time no input filled is skipped, so the packet after
// it carries the jump instead of minutes of silence.
TEST(ProcessMixer, AReaderHeldUpLongSkipsTheTimeNothingFilled) {
  constexpr std::uint64_t kSecond = 48000;
  struct Case {
    const char* name;
    std::uint64_t held_up;        // frames the release point moved meanwhile
    std::uint64_t handed_frames;  // in the first packet after it
  };
  for (const Case c : {Case{"five seconds", 5 * kSecond, 5 * kSecond}, Case{"ten seconds", 10 * kSecond, 10 * kSecond},
                       Case{"a minute", 60 * kSecond, 960}}) {
    SCOPED_TRACE(c.name);
    Mixer m(kAnchor);
    m.add(7, at_frame(0), chunk(960, 0.25f));
    CapturePacket p;
    ASSERT_TRUE(m.take(c.held_up, 1, p));
    EXPECT_EQ(p.time_100ns, at_frame(0));
    ASSERT_EQ(p.samples.size(), 2 * c.handed_frames);
    EXPECT_EQ(p.samples.front(), 0.25f);
    EXPECT_EQ(m.base(), c.held_up) << "the timeline goes on from the release point";

    m.add(7, at_frame(static_cast<std::int64_t>(c.held_up)), chunk(960, 0.5f));
    CapturePacket next;
    ASSERT_TRUE(m.take(c.held_up + 960, 1, next));
    EXPECT_EQ(next.time_100ns, at_frame(static_cast<std::int64_t>(c.held_up)));
    ASSERT_EQ(next.samples.size(), 2u * 960);
    EXPECT_EQ(next.samples.front(), 0.5f);
  }
}

// Held up with nothing come in, nothing is handed out: the next packet starts
// at the release point.
TEST(ProcessMixer, AReaderHeldUpLongWithNothingInHandsOutNoSilence) {
  Mixer m(kAnchor);
  CapturePacket p;
  EXPECT_FALSE(m.take(60 * 48000, 960, p));
  EXPECT_TRUE(p.samples.empty());
  EXPECT_EQ(m.base(), 60u * 48000);
  ASSERT_TRUE(m.take(60 * 48000 + 960, 960, p));
  EXPECT_EQ(p.time_100ns, at_frame(60 * 48000));
  EXPECT_EQ(p.samples.size(), 2u * 960);
}

// After such a skip the server hands out what it kept of the time skipped,
// with its old times, and then the present. An input that was there across
// the skip drops the first and keeps the present at its own place: laid at
// the release point, the kept audio would have pushed the present past the
// ten seconds the mix keeps, and lost it for good. An input that comes after
// the skip is placed at the release point as any new one.
TEST(ProcessMixer, AfterASkipAnInputsAudioFromTheTimeSkippedIsDroppedAndItsPresentKeepsItsPlace) {
  constexpr std::int64_t kSkipTo = 20 * 48000;
  struct Case {
    const char* name;
    std::int64_t present_at;  // the first chunk of the present, 960 frames
    std::size_t kept_frames;  // of the kept audio before it, at frame 960 on
  };
  for (const Case c : {Case{"ten seconds kept, then the present", kSkipTo, 10 * 48000},
                       Case{"nothing kept", kSkipTo, 0},
                       Case{"a chunk across the skip keeps its part after it", kSkipTo - 480, 0}}) {
    SCOPED_TRACE(c.name);
    Mixer m(kAnchor);
    m.add(7, at_frame(0), chunk(960, 0.25f));
    CapturePacket p;
    ASSERT_TRUE(m.take(960, 1, p));
    m.take(kSkipTo, 1, p);  // held up: nothing held, the timeline skips
    ASSERT_EQ(m.base(), static_cast<std::uint64_t>(kSkipTo));
    for (std::size_t f = 0; f < c.kept_frames; f += 1440) {
      m.add(7, at_frame(960 + static_cast<std::int64_t>(f)), chunk(1440, 0.125f));
    }
    m.add(7, at_frame(c.present_at), chunk(960, 0.5f));
    m.add(7, at_frame(c.present_at + 960), chunk(960, 0.5f));
    m.add(8, at_frame(960), chunk(960, 0.25f));  // a new input with an old time
    CapturePacket next;
    ASSERT_TRUE(m.take(kSkipTo + 1920, 1, next));
    EXPECT_EQ(next.time_100ns, at_frame(kSkipTo));
    ASSERT_EQ(next.samples.size(), 2u * 1920);
    const std::int64_t present_end = c.present_at + 1920 - kSkipTo;
    for (std::int64_t f = 0; f < 1920; ++f) {
      const float own = f < present_end ? 0.5f : 0.0f;
      const float added = f < 960 ? 0.25f : 0.0f;
      ASSERT_EQ(next.samples[2 * static_cast<std::size_t>(f)], own + added) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace talvoro::platform::linux_audio
