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

}  // namespace
}  // namespace talvoro::platform::linux_audio
