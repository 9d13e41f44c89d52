/*
 * Encodes short synthetic tones with the real Opus encoder into an in-memory string, then passes
 * whole and truncated copies of those bytes to the duration and audio-page queries. A crash is
 * imitated in two ways: by leaving the encoder unfinished, or by cutting bytes off the end so that
 * the last page is incomplete. Input with no OpusHead covers the third outcome, an empty optional.
 */
#include "core/src/audio/ogg_duration.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/audio/encoder.h"

namespace talvoro::audio {
namespace {

// The string is shared because the encoder takes over this object, while the test still has to
// read the bytes afterwards.
class StringOutput final : public OutputFile {
 public:
  explicit StringOutput(std::shared_ptr<std::string> s) : s_(std::move(s)) {}
  Status write(std::span<const std::byte> data) override {
    s_->append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  Status sync() override { return {}; }

 private:
  std::shared_ptr<std::string> s_;
};

// A recording file of `seconds` of a quiet tone; finished unless `cut`.
std::string recorded(double seconds, bool finish) {
  auto bytes = std::make_shared<std::string>();
  auto enc = OggOpusEncoder::create(std::make_unique<StringOutput>(bytes));
  EXPECT_TRUE(enc.ok());
  const auto samples = static_cast<std::size_t>(seconds * OggOpusEncoder::kSampleRate);
  std::vector<std::int16_t> mic(samples), peserta(samples);
  for (std::size_t i = 0; i < samples; ++i) mic[i] = static_cast<std::int16_t>((i % 40) * 100);
  EXPECT_TRUE((*enc)->push_channels(mic, peserta).ok());
  if (finish) {
    EXPECT_TRUE((*enc)->finish().ok());
  }
  // The copy is made before `enc` is destroyed, so without `finish` the result holds just what the
  // encoder had written by then.
  return *bytes;
}

TEST(OggDuration, TheLastCompletePageGivesTheSeconds) {
  EXPECT_EQ(ogg_opus_duration_seconds(recorded(7.5, true)), 7u);
  // Too short for a whole second, yet the answer is 0 and not an empty optional, since the
  // OpusHead is there.
  EXPECT_EQ(ogg_opus_duration_seconds(recorded(0.2, true)), 0u);
  // Cut off by a crash: the pages written so far (one a second) count.
  const std::string cut = recorded(12.4, false);
  const auto seconds = ogg_opus_duration_seconds(cut);
  ASSERT_TRUE(seconds);
  EXPECT_GE(*seconds, 11u);
  EXPECT_LE(*seconds, 12u);
  // Half of the last page lost: the page before it still counts.
  const std::string torn = cut.substr(0, cut.size() - 200);
  const auto torn_seconds = ogg_opus_duration_seconds(torn);
  ASSERT_TRUE(torn_seconds);
  // With one page a second, losing the end of the last page costs exactly one second.
  EXPECT_EQ(*torn_seconds + 1, *seconds);
}

TEST(OggDuration, AFileWithoutOpusHeadHasNoDuration) {
  EXPECT_EQ(ogg_opus_duration_seconds(""), std::nullopt);
  EXPECT_EQ(ogg_opus_duration_seconds(std::string(4000, 'x')), std::nullopt);
  EXPECT_EQ(ogg_opus_has_audio_pages(""), std::nullopt);
  EXPECT_EQ(ogg_opus_has_audio_pages(std::string(4000, 'x')), std::nullopt);
}

TEST(OggDuration, OnlyAPageAfterTheHeadersIsAudio) {
  // Cut before its first second: 25 packets waited for their page.
  const std::string headers_only = recorded(0.5, false);
  const std::string past_a_second = recorded(1.5, false);
  const std::string short_but_finished = recorded(0.2, true);
  const std::string nothing_pushed_but_finished = recorded(0, true);
  EXPECT_EQ(ogg_opus_has_audio_pages(headers_only), false);
  EXPECT_EQ(ogg_opus_has_audio_pages(headers_only.substr(0, headers_only.size() - 10)), false)
      << "the OpusTags page torn";
  EXPECT_EQ(ogg_opus_has_audio_pages(past_a_second), true);
  // Only the two header pages stay complete here, and a count of 2 is not above the threshold for
  // audio.
  EXPECT_EQ(ogg_opus_has_audio_pages(past_a_second.substr(0, past_a_second.size() - 10)), false)
      << "its one audio page torn";
  EXPECT_EQ(ogg_opus_has_audio_pages(short_but_finished), true);
  EXPECT_EQ(ogg_opus_has_audio_pages(nothing_pushed_but_finished), true) << "the finish writes a last page";
}

}  // namespace
}  // namespace talvoro::audio
