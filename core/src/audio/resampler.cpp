#include "core/src/audio/resampler.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace talvoro::audio {
namespace {

constexpr double kRatio = 0.3333333333333333;  // 16 kHz / 48 kHz
constexpr double kScale = 0.31666666666666665;  // 0.95 of the ratio: the cut-off
constexpr int kHalfWidth = 51;
// Output j sits exactly on input 3j, so a tap's weight depends only on its
// offset d = 3j - k, which runs from 50 (k = 3j - 50) down to -51 (k = 3j + 51).
constexpr int kMinOffset = -kHalfWidth;
constexpr int kMaxOffset = kHalfWidth - 1;
constexpr int kTaps = kMaxOffset - kMinOffset + 1;

double tap_weight(double d) {
  const double x = d / kHalfWidth;
  double w = 0.0;
  if (std::abs(x) < 1.0) {
    w = 0.42 - 0.5 * std::cos(std::numbers::pi * (x + 1.0)) +
        0.08 * std::cos(2.0 * std::numbers::pi * (x + 1.0));
  }
  const double s = d * kScale;
  if (std::abs(s) >= 1e-12) w *= std::sin(std::numbers::pi * s) / (std::numbers::pi * s);
  return w * kScale;
}

struct Taps {
  // weight[i] is the weight of input k = 3j - 50 + i, in ascending k.
  std::array<double, kTaps> weight{};
  // Sum of all weights in ascending k: the total of every output whose taps all
  // lie inside the block (same additions in the same order as at the edges).
  double interior_total = 0.0;

  Taps() {
    for (int i = 0; i < kTaps; ++i) {
      weight[static_cast<std::size_t>(i)] = tap_weight(static_cast<double>(kMaxOffset - i));
      interior_total += weight[static_cast<std::size_t>(i)];
    }
  }
};

const Taps& taps() {
  static const Taps t;
  return t;
}

std::int16_t to_i16(float y) {
  // NaN from a broken capture buffer would make the integer conversion undefined.
  if (std::isnan(y)) return 0;
  const float clamped = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
  const float r = std::round(clamped * 32767.0f);  // halves away from zero
  return static_cast<std::int16_t>(r < -32768.0f ? -32768.0f : (r > 32767.0f ? 32767.0f : r));
}

}  // namespace

std::span<const std::int16_t> MonoResampler::process(std::span<const float> in) {
  const std::size_t frames = in.size() / 2;
  const std::size_t n_out = static_cast<std::size_t>(std::floor(static_cast<double>(frames) * kRatio));
  mono_.resize(frames);
  out_.resize(n_out);
  if (in.size() < 2) return {};
  // The mix is a 32-bit float; it is kept widened because every tap reads it as a double.
  for (std::size_t i = 0; i < frames; ++i) mono_[i] = static_cast<double>((in[2 * i] + in[2 * i + 1]) * 0.5f);

  const Taps& t = taps();
  const auto f = static_cast<std::int64_t>(frames);
  const double* m = mono_.data();
  auto edge = [&](std::size_t j) {
    const std::int64_t first = 3 * static_cast<std::int64_t>(j) + kMinOffset + 1;  // 3j - 50
    const std::int64_t last = first + kTaps - 1;                                   // 3j + 51
    const std::int64_t lo = first < 0 ? 0 : first;
    const std::int64_t hi = last >= f ? f - 1 : last;
    double sum = 0.0;
    double total = 0.0;
    for (std::int64_t k = lo; k <= hi; ++k) {
      const double w = t.weight[static_cast<std::size_t>(k - first)];
      sum += m[k] * w;
      total += w;
    }
    out_[j] = to_i16(std::abs(total) > 1e-9 ? static_cast<float>(sum / total) : 0.0f);
  };

  // Outputs whose taps all lie inside the block: j from 17 (3j - 50 >= 0) up to
  // the last with 3j + 51 < F.
  const std::size_t lo = std::min<std::size_t>(17, n_out);
  std::size_t hi = lo;
  if (f > 51) hi = std::max(lo, std::min(n_out, static_cast<std::size_t>((f - 52) / 3 + 1)));
  for (std::size_t j = 0; j < lo; ++j) edge(j);

  // Eight outputs at a time, each summed over its taps in ascending order as
  // the formula does (so the result is bit-identical), but as eight
  // independent chains the processor can overlap.
  constexpr std::size_t kLanes = 8;
  const double* w = t.weight.data();
  const bool inv_ok = std::abs(t.interior_total) > 1e-9;
  std::size_t j = lo;
  for (; j + kLanes <= hi; j += kLanes) {
    double acc[kLanes] = {};
    const double* src = m + (3 * j - 50);
    for (int i = 0; i < kTaps; ++i) {
      const double wi = w[i];
      for (std::size_t q = 0; q < kLanes; ++q) acc[q] += src[3 * q + static_cast<std::size_t>(i)] * wi;
    }
    for (std::size_t q = 0; q < kLanes; ++q) {
      out_[j + q] = to_i16(inv_ok ? static_cast<float>(acc[q] / t.interior_total) : 0.0f);
    }
  }
  for (; j < hi; ++j) {
    double sum = 0.0;
    const double* src = m + (3 * j - 50);
    for (int i = 0; i < kTaps; ++i) sum += src[i] * w[i];
    out_[j] = to_i16(inv_ok ? static_cast<float>(sum / t.interior_total) : 0.0f);
  }
  for (j = hi; j < n_out; ++j) edge(j);
  return out_;
}

std::vector<std::int16_t> resample_to_16k_mono(std::span<const float> interleaved) {
  MonoResampler r;
  const auto out = r.process(interleaved);
  return {out.begin(), out.end()};
}

float level_from_pcm(std::span<const std::int16_t> s) {
  if (s.empty()) return 0.0f;
  float acc = 0.0f;
  for (const std::int16_t v : s) {
    const float x = static_cast<float>(v) / 32768.0f;
    acc += x * x;
  }
  const float rms = std::sqrt(acc / static_cast<float>(s.size()));
  if (rms <= 1e-9f) return 0.0f;
  const float db = 20.0f * std::log10(rms);
  if (db <= -60.0f) return 0.0f;
  if (db >= -6.0f) return 1.0f;
  return (db + 60.0f) / 54.0f;
}

std::vector<float> pcm_bytes_to_samples(std::span<const std::byte> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes.data() + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

}  // namespace talvoro::audio
