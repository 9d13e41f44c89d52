#include "core/src/audio/resampler.h"

#include <algorithm>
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

// The mix is read in its three phases: phase r holds the mono samples 3n + r,
// and its padded position t holds sample 3(t - kPad) + r (zero outside the
// block). Tap i of output j reads sample 3j - 50 + i, so the taps come in
// groups of three: in group g, taps 3g and 3g + 1 read phases 1 and 2 at
// position j + g, tap 3g + 2 reads phase 0 at j + g + 1. Consecutive outputs
// read consecutive positions of one phase: they are summed side by side.
constexpr std::size_t kGroups = kTaps / 3;
static_assert(kTaps == 3 * kGroups);
constexpr std::size_t kPad = 17;  // 3 * 17 > 50 samples before the first input

// Outputs summed side by side, two to a 128-bit vector: twelve independent
// chains hide the adder's latency and still leave the weight and a product
// in the sixteen vector registers of plain x86-64. The compiler lowers the
// vector type to scalar code on targets without such registers.
using Pair = double __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 24;
constexpr std::size_t kPairs = kLanes / 2;

struct Taps {
  // weight[i] is the weight of input k = 3j - 50 + i, in ascending k.
  std::array<double, kTaps> weight{};
  // The same weights, each in both halves of a vector.
  std::array<Pair, kTaps> pair{};
  // Sums of weights in ascending k, with the same additions in the same order
  // as the formula makes where the block cuts the taps off: head_total[n] of the
  // first n taps, tail_total[s] of the taps from s on. head_total[kTaps] is the
  // total of an output whose taps all lie inside the block.
  std::array<double, kTaps + 1> head_total{};
  std::array<double, kTaps> tail_total{};

  Taps() {
    for (std::size_t i = 0; i < kTaps; ++i) {
      const double w = tap_weight(static_cast<double>(kMaxOffset - static_cast<int>(i)));
      weight[i] = w;
      pair[i] = Pair{w, w};
      head_total[i + 1] = head_total[i] + w;
    }
    for (std::size_t s = 0; s < kTaps; ++s) {
      for (std::size_t i = s; i < kTaps; ++i) tail_total[s] += weight[i];
    }
  }

  // The total of taps first..last (inside [0, kTaps)), ascending.
  double total(std::size_t first, std::size_t last) const {
    if (first == 0) return head_total[last + 1];
    if (last == kTaps - 1) return tail_total[first];
    double t = 0.0;  // a block shorter than the filter
    for (std::size_t i = first; i <= last; ++i) t += weight[i];
    return t;
  }
};

const Taps& taps() {
  static const Taps t;
  return t;
}

std::int16_t to_i16(float y) {
  const float upper = y > 1.0f ? 1.0f : y;
  const float clamped = upper < -1.0f ? -1.0f : upper;
  // Halves are rounded away from zero without a call to roundf: v + 0.5 is
  // exact in double wherever it decides the result, and the conversion truncates.
  const auto v = static_cast<double>(clamped * 32767.0f);
  const double r = v + (v < 0.0 ? -0.5 : 0.5);
  // NaN from a broken capture buffer would make the integer conversion undefined.
  return static_cast<std::int16_t>(static_cast<int>(std::isnan(r) ? 0.0 : r));
}

std::int16_t scaled(double sum, double total) {
  return to_i16(std::abs(total) > 1e-9 ? static_cast<float>(sum / total) : 0.0f);
}

using Doubles4 = double __attribute__((vector_size(32)));
using Bits4 = std::int64_t __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int __attribute__((vector_size(16)));
using Shorts4 = short __attribute__((vector_size(8)));

// scaled(sums[j], total) for n outputs, four at a time in vectors with the
// same steps as to_i16; a NaN becomes 0 before the conversion, and the half
// takes the sign of the value from its bits.
void scale_all(const double* sums, double total, std::int16_t* out, std::size_t n) {
  if (!(std::abs(total) > 1e-9)) {
    std::fill_n(out, n, std::int16_t{0});
    return;
  }
  const Floats4 one = Floats4{} + 1.0f;
  const Bits4 sign = Bits4{} + std::bit_cast<std::int64_t>(-0.0);
  const Bits4 half = Bits4{} + std::bit_cast<std::int64_t>(0.5);
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    Doubles4 sum;
    std::memcpy(&sum, sums + j, sizeof sum);
    const Floats4 y = __builtin_convertvector(sum / total, Floats4);
    const Floats4 upper = y > one ? one : y;
    const Floats4 clamped = upper < -one ? -one : upper;
    const Floats4 known = clamped == clamped ? clamped : Floats4{};
    const Doubles4 v = __builtin_convertvector(known * 32767.0f, Doubles4);
    const auto signed_half = reinterpret_cast<Doubles4>((reinterpret_cast<Bits4>(v) & sign) | half);
    const Shorts4 o = __builtin_convertvector(__builtin_convertvector(v + signed_half, Ints4), Shorts4);
    std::memcpy(out + j, &o, sizeof o);
  }
  for (; j < n; ++j) out[j] = scaled(sums[j], total);
}

// The mono mix of one stereo frame; a 32-bit float, widened because every tap
// reads it as a double.
double mix(const float* frame) { return static_cast<double>((frame[0] + frame[1]) * 0.5f); }

Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The filter sums of the kLanes outputs from j0, each over its taps in
// ascending order starting from zero, as the formula adds them. Taps outside
// the block read the zero padding, and a product with zero leaves a sum as it
// is (the sum is never -0: it starts at +0, and rounding to nearest only -0
// plus -0 gives -0), so the sum equals the formula's over the taps inside.
// tap_src[i] is where tap i of output 0 reads; a table rather than three
// running pointers, so that the compiler keeps no loaded values across taps
// and the accumulators stay in registers.
void filter_lanes(const std::array<const double*, kTaps>& tap_src, std::size_t j0, const Taps& t, double* sums) {
  Pair acc[kPairs] = {};
  for (std::size_t i = 0; i < kTaps; ++i) {
    const double* src = tap_src[i] + j0;
    const Pair w = t.pair[i];
    for (std::size_t q = 0; q < kPairs; ++q) acc[q] += load_pair(src + 2 * q) * w;
  }
  std::memcpy(sums, acc, sizeof acc);
}

}  // namespace

std::span<const std::int16_t> MonoResampler::process(std::span<const float> in) {
  const std::size_t frames = in.size() / 2;
  const std::size_t n_out = static_cast<std::size_t>(std::floor(static_cast<double>(frames) * kRatio));
  out_.resize(n_out);
  if (n_out == 0) return out_;

  const std::size_t lanes_total = (n_out + kLanes - 1) / kLanes * kLanes;
  const std::size_t stride = lanes_total + kGroups;  // the last lane reads up to lanes_total - 1 + kGroups
  phases_.resize(3 * stride);
  sums_.resize(lanes_total);
  double* const p0 = phases_.data();
  double* const p1 = p0 + stride;
  double* const p2 = p1 + stride;
  for (std::size_t t = 0; t < kPad; ++t) p0[t] = p1[t] = p2[t] = 0.0;
  const std::size_t whole = std::min(frames / 3, stride - kPad);
  for (std::size_t n = 0; n < whole; ++n) {
    p0[kPad + n] = mix(&in[6 * n]);
    p1[kPad + n] = mix(&in[6 * n + 2]);
    p2[kPad + n] = mix(&in[6 * n + 4]);
  }
  for (std::size_t t = kPad + whole; t < stride; ++t) {
    const std::size_t k = 3 * (t - kPad);
    p0[t] = k < frames ? mix(&in[2 * k]) : 0.0;
    p1[t] = k + 1 < frames ? mix(&in[2 * k + 2]) : 0.0;
    p2[t] = k + 2 < frames ? mix(&in[2 * k + 4]) : 0.0;
  }

  const Taps& t = taps();
  std::array<const double*, kTaps> tap_src{};
  for (std::size_t g = 0; g < kGroups; ++g) {
    tap_src[3 * g] = p1 + g;
    tap_src[3 * g + 1] = p2 + g;
    tap_src[3 * g + 2] = p0 + g + 1;
  }
  for (std::size_t j0 = 0; j0 < lanes_total; j0 += kLanes) filter_lanes(tap_src, j0, t, sums_.data() + j0);

  // Each sum is divided by the total of its taps inside the block. Outputs
  // with j >= 17 (so 3j - 50 >= 0) up to the last with 3j + 51 < F have them all.
  const auto f = static_cast<std::int64_t>(frames);
  auto edge = [&](std::size_t j) {
    const std::int64_t first = 3 * static_cast<std::int64_t>(j) + kMinOffset + 1;  // 3j - 50
    const std::int64_t last = first + kTaps - 1;                                   // 3j + 51
    const auto from = static_cast<std::size_t>(first < 0 ? -first : 0);
    const auto to = static_cast<std::size_t>(last >= f ? f - 1 - first : kTaps - 1);
    out_[j] = scaled(sums_[j], t.total(from, to));
  };
  const std::size_t lo = std::min<std::size_t>(17, n_out);
  std::size_t hi = lo;
  if (f > 51) hi = std::max(lo, std::min(n_out, static_cast<std::size_t>((f - 52) / 3 + 1)));
  for (std::size_t j = 0; j < lo; ++j) edge(j);
  scale_all(sums_.data() + lo, t.head_total[kTaps], out_.data() + lo, hi - lo);
  for (std::size_t j = hi; j < n_out; ++j) edge(j);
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
