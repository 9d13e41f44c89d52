#include "core/src/audio/capture_pipeline.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/support/fake_audio_sinks.h"

namespace talvoro::audio {
namespace {

using platform::CapturePacket;
using testing_support::RecordingEncoderSink;
using testing_support::RecordingLevelSink;
using testing_support::RecordingLiveSink;

constexpr std::int64_t kStart = 123'456'789'000;
constexpr std::int64_t kMs = 10'000;

// A stereo sine at 48 kHz; the phase follows the absolute frame number so
// packets joined end to end form one continuous tone.
CapturePacket tone_packet(std::int64_t first_frame, std::size_t frames, double amp, bool timed = true) {
  CapturePacket p;
  if (timed) p.time_100ns = kStart + first_frame * 10'000'000 / 48000;
  p.samples.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + static_cast<std::int64_t>(i)) / 48000.0;
    p.samples[2 * i] = p.samples[2 * i + 1] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 440 * t));
  }
  return p;
}

// Virtual time: 20 ms passes; each stream delivers 10 ms packets as a capture
// thread would; the test decides which stream runs and when pauses happen.
struct Harness {
  RecordingEncoderSink enc;
  RecordingLiveSink live;
  RecordingLevelSink level;
  CapturePipeline pipe{kStart, enc, live, level};
  std::int64_t now_ms = 1'767'225'600'000;
  std::int64_t mic_frame = 0, peserta_frame = 0;

  void pass(bool mic_on, bool peserta_on, bool paused = false, double mic_amp = 0.5, double peserta_amp = 0.1) {
    for (int k = 0; k < 2; ++k) {
      if (mic_on) {
        pipe.push_mic(tone_packet(mic_frame, 480, mic_amp));
        mic_frame += 480;
      }
      if (peserta_on) {
        pipe.push_peserta(tone_packet(peserta_frame, 480, peserta_amp));
        peserta_frame += 480;
      }
    }
    pipe.run_pass(paused, now_ms);
    now_ms += 20;
  }
  void seconds(double s, bool mic_on, bool peserta_on, bool paused = false) {
    for (int i = 0; i < static_cast<int>(std::lround(s * 50)); ++i) pass(mic_on, peserta_on, paused);
  }
};

TEST(CapturePipeline, BothStreamsGiveOnePairPer100msInOrder) {
  Harness h;
  h.seconds(1.0, true, true);
  EXPECT_EQ(h.pipe.frames_taken(), 48000u);
  ASSERT_EQ(h.live.blocks.size(), 10u);
  for (std::size_t i = 0; i < h.live.blocks.size(); ++i) {
    EXPECT_EQ(h.live.blocks[i].offset, 1600 * i);
    EXPECT_EQ(h.live.blocks[i].mic, 1600u);
    EXPECT_EQ(h.live.blocks[i].peserta, 1600u);
  }
  EXPECT_EQ(h.enc.mic.size(), 16000u);
  EXPECT_EQ(h.enc.peserta.size(), 16000u);
  EXPECT_EQ(h.pipe.live_offset(), 16000u);
  // Microphone on channel 0 (amplitude 0.5), participants on channel 1 (0.1).
  const auto levels = h.level.snapshot();
  EXPECT_NEAR(levels.back().anda, level_from_pcm(std::vector<std::int16_t>(h.enc.mic.end() - 1600, h.enc.mic.end())), 1e-6);
  EXPECT_GT(levels.back().anda, levels.back().peserta);
  EXPECT_GT(levels.back().peserta, 0.0f);
}

TEST(CapturePipeline, ASilentStreamIsPaddedOnceTheOtherIsTwoBlocksAhead) {
  struct Case {
    const char* name;
    bool mic_on, peserta_on;
  };
  for (const Case c : {Case{"no participants", true, false}, Case{"no microphone", false, true}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.seconds(0.1, c.mic_on, c.peserta_on);
    EXPECT_EQ(h.pipe.frames_taken(), 0u);  // one block held, the other stream might still come
    h.seconds(0.1, c.mic_on, c.peserta_on);
    EXPECT_EQ(h.pipe.frames_taken(), 4800u);  // 100 ms later than with both streams
    h.seconds(0.8, c.mic_on, c.peserta_on);
    EXPECT_EQ(h.pipe.frames_taken(), 9u * 4800u);
    const auto& silent = c.mic_on ? h.enc.peserta : h.enc.mic;
    const auto& live = c.mic_on ? h.enc.mic : h.enc.peserta;
    for (const auto v : silent) ASSERT_EQ(v, 0);
    EXPECT_EQ(silent.size(), live.size());
    h.pipe.finish(false);
    EXPECT_EQ(h.enc.mic.size(), 16000u);
    EXPECT_EQ(h.enc.peserta.size(), 16000u);
  }
}

TEST(CapturePipeline, GapsAndOverlapsInOneStreamKeepBothChannelsInStep) {
  Harness h;
  h.seconds(0.5, true, true);
  // The participants' device hiccups: 60 ms missing, then a packet that
  // repeats 20 ms already delivered.
  h.peserta_frame += 2880;
  h.seconds(0.5, true, true);
  h.pipe.push_peserta(tone_packet(h.peserta_frame - 960, 960, 0.1));
  h.seconds(1.0, true, true);
  h.pipe.finish(false);
  EXPECT_EQ(h.enc.mic.size(), h.enc.peserta.size());
  EXPECT_EQ(h.pipe.mic().frames_written(), h.pipe.peserta().frames_written());
  // The participants' timeline holds 2 s of audio plus the 60 ms gap, filled
  // with silence; the repeated 20 ms were not written twice.
  EXPECT_EQ(h.pipe.peserta().frames_written(), 96000u + 2880u);
}

// The program held up for longer than a gap is filled (stopped, heavy
// swapping) while the clock ran on: each stream then hands out what it
// had, what the server kept of the hold-up (with its old times), and the
// present, in whichever order its capture delivers them. Afterwards both
// channels go on in step, each with its own audio, and no stretch as long as
// the hold-up is written as silence.
TEST(CapturePipeline, AfterALongHoldUpBothChannelsGoOnInStepWithTheirAudio) {
  constexpr std::int64_t kSecond = 48000;
  struct Case {
    const char* name;
    std::int64_t held_up_s;
    std::int64_t mic_kept_s;  // what the server kept of the microphone's hold-up
    bool peserta_first;       // the participants' present reaches the pipeline first
    std::int64_t peserta_later_ms = 0;  // its first packet timed after the microphone's present
  };
  for (const Case c : {Case{"the participants' present first, the microphone's kept audio after it", 20, 11, true},
                       Case{"the microphone's kept audio and present first", 20, 11, false},
                       Case{"the microphone's first, the participants' timed a little later", 20, 11, false, 100},
                       Case{"an hour, nothing kept", 3600, 0, true},
                       Case{"an hour, the microphone's kept audio first", 3600, 11, false}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.seconds(1.0, true, true);
    const std::int64_t present = h.mic_frame + c.held_up_s * kSecond;
    auto mic_catches_up = [&] {
      for (std::int64_t f = 0; f < c.mic_kept_s * kSecond; f += 480) {
        h.pipe.push_mic(tone_packet(h.mic_frame + f, 480, 0.5));
      }
      h.mic_frame = present;
      h.pipe.push_mic(tone_packet(h.mic_frame, 480, 0.5));
      h.mic_frame += 480;
    };
    h.peserta_frame = present + c.peserta_later_ms * 48;
    if (c.peserta_first) {
      h.pass(false, true);
      mic_catches_up();
    } else {
      mic_catches_up();
      h.pipe.push_peserta(tone_packet(h.peserta_frame, 480, 0.1));
      h.peserta_frame += 480;
    }
    h.pipe.run_pass(false, h.now_ms += 20);
    while (h.mic_frame < h.peserta_frame) h.pass(true, false);
    while (h.peserta_frame < h.mic_frame) h.pass(false, true);
    h.seconds(2.0, true, true);
    h.pipe.finish(false);

    EXPECT_EQ(h.pipe.mic().anchor(), h.pipe.peserta().anchor());
    if (!c.peserta_first && c.held_up_s - c.mic_kept_s <= Penyelaras::kMaxGapSeconds) {
      // The microphone reached the present through what the server kept of
      // it: the timeline is the clock's, and none of its audio is dropped.
      EXPECT_EQ(h.pipe.mic().frames_written(), static_cast<std::uint64_t>(h.mic_frame));
    }
    // At most the audio handed out and one gap filled with silence.
    EXPECT_LE(h.enc.mic.size(), static_cast<std::size_t>((3 + c.mic_kept_s + Penyelaras::kMaxGapSeconds) * 16000));
    ASSERT_EQ(h.enc.mic.size(), h.enc.peserta.size());
    // The last second: the same 440 Hz tone on both channels, at 0.5 and at
    // 0.1, so in step the microphone's samples are five times the others'.
    const std::size_t n = h.enc.mic.size();
    double peak = 0, worst = 0;
    for (std::size_t i = n - 16000; i < n - 1600; ++i) {
      peak = std::max(peak, std::abs(static_cast<double>(h.enc.peserta[i])));
      worst = std::max(worst, std::abs(h.enc.mic[i] - 5.0 * h.enc.peserta[i]));
    }
    EXPECT_GT(peak, 0.09 * 32767) << "the participants' audio is in the file";
    EXPECT_LT(worst, 0.01 * 32767) << "and in step with the microphone's";
  }
}

// A stream that is gone for now keeps time with silence; kept across a long
// hold-up, it skips the hold-up with the other stream instead of writing its
// length of silence, and the other stream's present is heard.
TEST(CapturePipeline, AStreamGoneForNowSkipsALongHoldUpWithTheOther) {
  constexpr std::int64_t kSecond = 48000;
  auto time_of = [](std::int64_t frame) { return kStart + frame * 10'000'000 / 48000; };
  for (const bool kept_first : {true, false}) {
    SCOPED_TRACE(kept_first ? "time kept before the participants' present" : "after it");
    Harness h;
    h.seconds(1.0, true, true);
    auto pass_without_mic = [&] {
      h.pass(false, true);
      h.pipe.keep_mic_until(time_of(h.peserta_frame));
    };
    for (int i = 0; i < 25; ++i) pass_without_mic();
    h.peserta_frame += 60 * kSecond;
    if (kept_first) h.pipe.keep_mic_until(time_of(h.peserta_frame));
    for (int i = 0; i < 100; ++i) pass_without_mic();
    h.pipe.finish(false);

    EXPECT_EQ(h.pipe.mic().anchor(), h.pipe.peserta().anchor());
    EXPECT_LE(h.enc.peserta.size(), static_cast<std::size_t>((3 + Penyelaras::kMaxGapSeconds) * 16000));
    ASSERT_EQ(h.enc.mic.size(), h.enc.peserta.size());
    const std::size_t n = h.enc.peserta.size();
    double peak = 0;
    for (std::size_t i = n - 16000; i < n - 1600; ++i) {
      peak = std::max(peak, std::abs(static_cast<double>(h.enc.peserta[i])));
    }
    EXPECT_GT(peak, 0.09 * 32767) << "the participants' audio is in the file";
  }
}

TEST(CapturePipeline, PacketsWithoutTimesFollowOneAnother) {
  Harness h;
  for (int i = 0; i < 50; ++i) {
    h.pipe.push_mic(tone_packet(i * 960, 960, 0.5, false));
    h.pipe.push_peserta(tone_packet(i * 960, 960, 0.1, false));
    h.pipe.run_pass(false, h.now_ms += 20);
  }
  EXPECT_EQ(h.pipe.frames_taken(), 48000u);
}

TEST(CapturePipeline, PausedPairsAreDroppedAndTheFileContinuesSeamlessly) {
  Harness h;
  h.seconds(1.0, true, true);
  h.seconds(3.0, true, true, /*paused=*/true);
  const auto paused_levels = h.level.snapshot();
  EXPECT_EQ(paused_levels.back().anda, 0.0f);
  EXPECT_EQ(paused_levels.back().peserta, 0.0f);
  EXPECT_NEAR(static_cast<double>(h.pipe.pairs_dropped()), 30.0, 1.0);
  h.seconds(1.0, true, true);
  h.pipe.finish(false);
  // Only the recorded runs: live offsets continue without a jump.
  for (std::size_t i = 0; i < h.live.blocks.size(); ++i) EXPECT_EQ(h.live.blocks[i].offset, 1600 * i);
  EXPECT_NEAR(static_cast<double>(h.enc.mic.size()), 2.0 * 16000, 1600.0);
  EXPECT_EQ(h.enc.finishes, 1);
}

TEST(CapturePipeline, APauseWritesOutTheFileOnceAsItBegins) {
  Harness h;
  h.seconds(1.3, true, true);
  EXPECT_EQ(h.enc.flushes, 0) << "pages are written at their own ends while recording";
  h.pass(true, true, /*paused=*/true);
  ASSERT_EQ(h.enc.flushes, 1);
  EXPECT_EQ(h.enc.flushed_at.back(), h.enc.mic.size()) << "after everything recorded before the pause";
  EXPECT_GE(h.enc.mic.size(), 16000u * 13 / 10 - 1600);
  h.seconds(2.0, true, true, /*paused=*/true);
  EXPECT_EQ(h.enc.flushes, 1) << "once per pause";
  h.seconds(0.5, true, true);
  h.seconds(0.1, true, true, /*paused=*/true);
  ASSERT_EQ(h.enc.flushes, 2);
  EXPECT_EQ(h.enc.flushed_at.back(), h.enc.mic.size());
  h.pipe.finish(/*paused=*/true);
  EXPECT_EQ(h.enc.flushes, 2);
  EXPECT_FALSE(h.pipe.write_error().has_value());
}

TEST(CapturePipeline, AFailedFlushAtAPauseIsRecorded) {
  Harness h;
  h.seconds(0.5, true, true);
  h.enc.fail_flush = true;
  h.seconds(0.1, true, true, /*paused=*/true);
  ASSERT_TRUE(h.pipe.write_error().has_value());
  EXPECT_EQ(h.pipe.write_error()->message, "flush halaman ogg: disk penuh");
}

TEST(CapturePipeline, StoppingWhilePausedWritesNoneOfThePausedAudio) {
  Harness h;
  h.seconds(1.0, true, true);
  const std::size_t before = h.enc.mic.size();
  const std::size_t live_before = h.live.blocks.size();
  h.seconds(0.55, true, true, /*paused=*/true);
  ASSERT_GT(h.pipe.mic().held_frames(), 0u);  // audio of the pause still in the aligners
  h.pipe.finish(/*paused=*/true);
  EXPECT_EQ(h.enc.mic.size(), before);
  EXPECT_EQ(h.live.blocks.size(), live_before);
  EXPECT_EQ(h.enc.finishes, 1);
}

TEST(CapturePipeline, UnequalEndsArePaddedSoBothChannelsEndTogether) {
  Harness h;
  h.seconds(1.0, true, true);
  for (int i = 0; i < 7; ++i) h.pipe.push_mic(tone_packet((h.mic_frame += 480) - 480, 480, 0.5));
  h.pipe.finish(false);
  EXPECT_EQ(h.enc.mic.size(), h.enc.peserta.size());
  EXPECT_EQ(h.enc.mic.size(), 16000u + 7 * 160);
  EXPECT_EQ(h.live.blocks.back().offset, 16000u);
  EXPECT_EQ(h.pipe.live_offset(), 16000u + 7 * 160);
  EXPECT_EQ(h.enc.finishes, 1);
}

TEST(CapturePipeline, TheLevelGoesOutOnTheFirstPassAndThenEvery34msOrMore) {
  Harness h;
  h.pipe.run_pass(false, h.now_ms);  // nothing captured yet
  ASSERT_EQ(h.level.snapshot().size(), 1u);
  EXPECT_EQ(h.level.snapshot()[0].anda, 0.0f);
  struct Step {
    std::int64_t advance_ms;
    std::size_t total;
  };
  for (const Step s : {Step{20, 1}, Step{13, 1}, Step{1, 2}, Step{33, 2}, Step{40, 3}, Step{-500, 3}}) {
    h.now_ms += s.advance_ms;
    h.pipe.run_pass(false, h.now_ms);
    EXPECT_EQ(h.level.snapshot().size(), s.total) << s.advance_ms;
  }
}

TEST(CapturePipeline, AWriteFailureIsRecordedWhileTheRecordingGoesOn) {
  Harness h;
  h.enc.fail_pushes = 1;
  h.seconds(1.0, true, true);
  ASSERT_TRUE(h.pipe.write_error().has_value());
  EXPECT_EQ(h.pipe.write_error()->message, "flush halaman ogg: disk penuh");
  EXPECT_EQ(h.enc.pushes, 10);
  EXPECT_EQ(h.live.blocks.size(), 10u);  // live transcription still got every block
  h.pipe.finish(false);
  EXPECT_EQ(h.pipe.write_error()->message, "flush halaman ogg: disk penuh");  // the first failure is kept
}

TEST(CapturePipeline, AFailedFinishIsRecorded) {
  Harness h;
  h.seconds(0.2, true, true);
  EXPECT_FALSE(h.pipe.write_error().has_value());
  h.enc.fail_finish = true;
  h.pipe.finish(false);
  ASSERT_TRUE(h.pipe.write_error().has_value());
  EXPECT_EQ(h.pipe.write_error()->message, "flush ogg: disk penuh");
}

}  // namespace
}  // namespace talvoro::audio
