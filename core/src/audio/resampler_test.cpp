/*
 * Checks the sample conversions against results obtained without their code. Random blocks go
 * through both the resampler and direct_resample, a slow formula that shares no table or buffer
 * with it, so a change in summing order or rounding can show up as a differing sample. The other
 * tests use signals whose result can be worked out by hand: constants, cancelling channels, NaN,
 * tones, square waves and raw bytes. The random generators have fixed seeds, so a failing block
 * can be produced again.
 */
#include "core/src/audio/resampler.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

namespace talvoro::audio {
namespace {

// The conversion written out literally, weights recomputed for every tap: the
// oracle that the table-driven resampler must match bit for bit.
std::vector<std::int16_t> direct_resample(const std::vector<float>& x) {
  const std::size_t f = x.size() / 2;
  if (x.size() < 2) return {};
  std::vector<float> m(f);
  for (std::size_t i = 0; i < f; ++i) m[i] = (x[2 * i] + x[2 * i + 1]) * 0.5f;
  const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(f) * 0.3333333333333333));
  std::vector<std::int16_t> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Dividing by the rounded third still gives exactly 3j, so fc equals c and d is a whole
    // number. Output 10 is centred on input 30 and visits k from -20 to 81; the 20 negative
    // positions are skipped.
    const double c = static_cast<double>(j) / 0.3333333333333333;
    const auto fc = static_cast<std::int64_t>(std::floor(c));
    double sum = 0.0;
    double total = 0.0;
    for (std::int64_t k = fc - 50; k <= fc + 51; ++k) {
      // A skipped tap is missing from total as well as from sum, which keeps the gain at 1 where
      // the block cuts the filter off.
      if (k < 0 || k >= static_cast<std::int64_t>(f)) continue;
      const double d = c - static_cast<double>(k);
      double w = 0.0;
      // The last tap, k = fc + 51, has d = -51 and fails this test, so its weight stays zero.
      if (std::abs(d / 51.0) < 1.0) {
        w = 0.42 - 0.5 * std::cos(std::numbers::pi * (d / 51.0 + 1.0)) +
            0.08 * std::cos(2.0 * std::numbers::pi * (d / 51.0 + 1.0));
      }
      const double s = d * 0.31666666666666665;
      // At d = 0 the quotient would be 0 / 0; leaving the factor out stands for its limit, 1.
      if (std::abs(s) >= 1e-12) w *= std::sin(std::numbers::pi * s) / (std::numbers::pi * s);
      w *= 0.31666666666666665;
      sum += static_cast<double>(m[static_cast<std::size_t>(k)]) * w;
      total += w;
    }
    const float y = std::abs(total) > 1e-9 ? static_cast<float>(sum / total) : 0.0f;
    // fmax prefers a number to NaN and would turn NaN into -1 here, so this oracle holds for
    // finite input only.
    const float cl = std::fmin(1.0f, std::fmax(-1.0f, y));
    out[j] = static_cast<std::int16_t>(std::fmin(32767.0f, std::fmax(-32768.0f, std::round(cl * 32767.0f))));
  }
  return out;
}

// Sizes count floats, not frames: 204 is 102 frames, exactly one filter length, and 9601 is 4800
// frames plus a sample to ignore.
TEST(Resampler, MatchesTheDirectFormulaBitForBitOnRandomBlocks) {
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> amp(-1.3f, 1.3f);
  std::uniform_int_distribution<std::size_t> len(0, 12000);
  // Blocks shorter than the filter (cut off at both ends), frame counts of each
  // remainder by 3, output counts that fill the last group of outputs summed
  // side by side and ones that leave it short, and the recording's 4800 frames.
  std::vector<std::size_t> sizes = {0, 1, 2, 3, 6, 96, 101, 102, 144, 204, 205, 206, 288, 303,
                                    9598, 9600, 9601, 9602, 9604, 9606, 19200};
  for (int i = 0; i < 25; ++i) sizes.push_back(len(rng));
  for (const std::size_t n : sizes) {
    std::vector<float> x(n);
    for (auto& v : x) v = amp(rng);
    EXPECT_EQ(resample_to_16k_mono(x), direct_resample(x)) << "n=" << n;
  }
}

TEST(Resampler, ReusedBuffersGiveTheSameResult) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> amp(-1.0f, 1.0f);
  MonoResampler r;
  // The sizes shrink, reach zero and grow again, so values left in the buffers by a larger block
  // would show. Each span is compared before the next call invalidates it.
  for (const std::size_t n : {9600u, 200u, 9600u, 0u, 9600u}) {
    std::vector<float> x(n);
    for (auto& v : x) v = amp(rng);
    const auto out = r.process(x);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.end()), direct_resample(x));
  }
}

// Six floats are three frames, and 3 times the rounded third rounds to exactly 1.0, so floor gives
// one sample and not zero.
TEST(Resampler, OutputLengthIsAThirdOfTheFrames) {
  struct Case { std::size_t floats; std::size_t samples; };
  for (const Case c : {Case{9600, 1600}, Case{9602, 1600}, Case{4, 0}, Case{9601, 1600}, Case{1, 0}, Case{6, 1}}) {
    EXPECT_EQ(resample_to_16k_mono(std::vector<float>(c.floats, 0.1f)).size(), c.samples) << c.floats;
  }
}

// 0.5 * 32767 is 16383.5, and the half is rounded away from zero to 16384.
TEST(Resampler, ConstantHalfScaleGives16384EverywhereIncludingTheEdges) {
  const auto out = resample_to_16k_mono(std::vector<float>(9600, 0.5f));
  ASSERT_EQ(out.size(), 1600u);
  for (const auto v : out) ASSERT_EQ(v, 16384);
}

// Clamping to [-1, 1] comes before scaling by 32767, so the lowest output is -32767, not -32768.
TEST(Resampler, OppositeChannelsCancelAndOverloadClampsSymmetrically) {
  std::vector<float> cancel(9600);
  for (std::size_t i = 0; i < cancel.size(); i += 2) { cancel[i] = 1.0f; cancel[i + 1] = -1.0f; }
  for (const auto v : resample_to_16k_mono(cancel)) ASSERT_EQ(v, 0);
  for (const auto v : resample_to_16k_mono(std::vector<float>(9600, 1.5f))) ASSERT_EQ(v, 32767);
  for (const auto v : resample_to_16k_mono(std::vector<float>(9600, -1.5f))) ASSERT_EQ(v, -32767);
}

// With 4800 frames, outputs 17 to 1582 are scaled by the vector code and the rest one by one, so
// both NaN replacements are exercised.
TEST(Resampler, NotANumberBecomesSilenceInsteadOfUndefinedConversion) {
  const auto out = resample_to_16k_mono(std::vector<float>(9600, std::nanf("")));
  for (const auto v : out) ASSERT_EQ(v, 0);
}

// Unfiltered, 12 kHz would fold back to 4 kHz at the 16 kHz output rate, well inside the speech
// band.
TEST(Resampler, PassesSpeechBandAndRejectsAboveTheOutputNyquist) {
  auto tone_rms = [](double hz) {
    std::vector<float> x(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i) {
      x[2 * i] = x[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 48000.0));
    }
    const auto y = resample_to_16k_mono(x);
    double acc = 0;
    // Leaves out 200 outputs at each end, where the block cuts the filter off; the divisor below
    // subtracts the same 400.
    for (std::size_t i = 200; i + 200 < y.size(); ++i) acc += (y[i] / 32767.0) * (y[i] / 32767.0);
    return std::sqrt(acc / static_cast<double>(y.size() - 400));
  };
  EXPECT_NEAR(tone_rms(1000), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_LT(tone_rms(12000), 0.005);
}

TEST(LevelMeter, MapsDecibelsLinearlyBetweenMinus60AndMinus6) {
  EXPECT_EQ(level_from_pcm({}), 0.0f);
  EXPECT_EQ(level_from_pcm(std::vector<std::int16_t>(1600, 0)), 0.0f);
  std::vector<std::int16_t> square(1600);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i % 2) ? 32767 : -32768;
  EXPECT_EQ(level_from_pcm(square), 1.0f);
  std::vector<std::int16_t> quiet(1600);
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    quiet[i] = static_cast<std::int16_t>(std::lround(0.01 * 32767 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0)));
  }
  // Amplitude 0.01 has an RMS of about 0.00707, or -43 dBFS, and (-43 + 60) / 54 is about 0.31.
  EXPECT_NEAR(level_from_pcm(quiet), 0.31f, 0.01f);
  EXPECT_EQ(level_from_pcm(std::vector<std::int16_t>(1600, 1)), 0.0f);  // about -90 dBFS
}

TEST(PcmBytes, CopiesLittleEndianFloatsAndIgnoresTrailingBytes) {
  const float a = 0.25f, b = -1.5f;
  // Eleven bytes hold two floats and three filler bytes, which must not produce a third sample.
  std::vector<std::byte> bytes(11, std::byte{0x7f});
  std::memcpy(bytes.data(), &a, 4);
  std::memcpy(bytes.data() + 4, &b, 4);
  const auto out = pcm_bytes_to_samples(bytes);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
}

}  // namespace
}  // namespace talvoro::audio
