/*
 * Turns each packet's timestamp into a frame position relative to the anchor and compares it with
 * the number of frames written so far, which decides whether the packet is padded, trimmed,
 * re-anchored or simply appended. That number keeps growing when blocks are taken from the front,
 * so positions stay absolute, while `begin_` and `held_` track the samples still in memory.
 * Nothing here locks, so calls that change one object must not overlap with others on it.
 */
#include "core/src/audio/penyelaras.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace talvoro::audio {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

__extension__ using Int128 = __int128;

// (a * b) / c in 128 bits, truncated toward zero.
std::int64_t mul_div(std::int64_t a, std::int64_t b, std::int64_t c) {
  // At 48 kHz a 64-bit product would overflow after about 222 days of ticks. For example, 50 ms is
  // 500,000 ticks, and 500,000 * 48,000 / 10,000,000 gives 2400 frames.
  return static_cast<std::int64_t>(static_cast<Int128>(a) * b / c);
}

}  // namespace

Penyelaras::Penyelaras(std::uint64_t channels, std::uint32_t sample_rate, std::int64_t anchor)
    : channels_(channels), anchor_(anchor), sample_rate_(sample_rate) {
  assert(channels > 0 && sample_rate > 0);
  // Two blocks and a few packets: the usual high-water mark.
  buf_.reserve(static_cast<std::size_t>(3 * kBlockFrames * channels));
}

void Penyelaras::make_room(std::size_t samples) {
  if (begin_ + held_ + samples <= buf_.size()) return;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, held_ * sizeof(float));
    begin_ = 0;
  }
  // Growing to the full capacity uses memory already reserved without reallocating, and spares
  // later calls a resize until that space is full.
  if (held_ + samples > buf_.size()) buf_.resize(std::max(held_ + samples, buf_.capacity()));
}

void Penyelaras::append(std::span<const float> samples) {
  const std::size_t n = samples.size() - samples.size() % channels_;
  if (n == 0) return;
  make_room(n);
  std::memcpy(buf_.data() + begin_ + held_, samples.data(), n * sizeof(float));
  held_ += n;
  frames_written_ += n / channels_;
}

void Penyelaras::pad_silence(std::uint64_t frames) {
  if (frames == 0) return;
  const auto n = static_cast<std::size_t>(frames * channels_);
  make_room(n);
  std::fill_n(buf_.data() + begin_ + held_, n, 0.0f);
  held_ += n;
  frames_written_ += frames;
}

void Penyelaras::pad_until(std::int64_t time_100ns) {
  const std::int64_t pos = mul_div(time_100ns - anchor_, sample_rate_, kTicksPerSecond);
  if (pos > static_cast<std::int64_t>(frames_written_)) pad_silence(static_cast<std::uint64_t>(pos) - frames_written_);
}

bool Penyelaras::skips(std::int64_t time_100ns) const {
  const std::int64_t pos = mul_div(time_100ns - anchor_, sample_rate_, kTicksPerSecond);
  return pos - static_cast<std::int64_t>(frames_written_) > kMaxGapSeconds * static_cast<std::int64_t>(sample_rate_);
}

std::int64_t Penyelaras::anchor_for(std::int64_t time_100ns, std::uint64_t frame) const {
  const std::int64_t a = time_100ns - mul_div(static_cast<std::int64_t>(frame), kTicksPerSecond, sample_rate_);
  return a < 0 ? 0 : a;
}

void Penyelaras::push(std::optional<std::int64_t> ts, std::span<const float> samples) {
  std::uint64_t frames = samples.size() / channels_;
  if (frames == 0) return;
  samples = samples.first(static_cast<std::size_t>(frames * channels_));
  if (!ts) {
    append(samples);
    return;
  }
  const std::int64_t rate = sample_rate_;
  std::int64_t pos = mul_div(*ts - anchor_, rate, kTicksPerSecond);
  // A packet 5 ms before the anchor at 48 kHz has position -240: its first 240 frames go and the
  // rest is treated as starting at 0, where the overlap check below still applies.
  if (pos < 0) {
    const std::uint64_t drop = std::min(static_cast<std::uint64_t>(-pos), frames);
    frames -= drop;
    if (frames == 0) return;
    samples = samples.subspan(static_cast<std::size_t>(drop * channels_));
    pos = 0;
  }
  const auto written = static_cast<std::int64_t>(frames_written_);
  // 10 ms, or 480 frames at 48 kHz. Beyond it the whole offset is corrected, not just the excess:
  // with 4800 frames written, a packet at 4080 loses 720 frames.
  const std::int64_t tol = rate / 100;
  if (pos > written + tol) {
    const std::int64_t gap = pos - written;
    if (gap <= kMaxGapSeconds * rate) {
      pad_silence(static_cast<std::uint64_t>(gap));
    } else {
      // A jump this long is a clock or device hiccup, not audio worth 10 s of
      // silence: the timeline continues here.
      anchor_ = anchor_for(*ts, frames_written_);
    }
    append(samples);
  } else if (pos + tol < written) {
    const std::uint64_t drop = std::min(static_cast<std::uint64_t>(written - pos), frames);
    append(samples.subspan(static_cast<std::size_t>(drop * channels_)));
  } else {
    append(samples);
  }
}

// `samples` must not exceed `held_`, or the unsigned subtraction wraps. Resetting `begin_` once
// the buffer is empty saves a later move.
void Penyelaras::take_front(std::size_t samples, float* dst) {
  std::memcpy(dst, buf_.data() + begin_, samples * sizeof(float));
  begin_ += samples;
  held_ -= samples;
  if (held_ == 0) begin_ = 0;
}

void Penyelaras::take_block_into(std::vector<float>& out) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(held_frames(), kBlockFrames) * channels_);
  out.resize(n);
  if (n > 0) take_front(n, out.data());
}

std::vector<float> Penyelaras::take_block() {
  std::vector<float> out;
  take_block_into(out);
  return out;
}

std::vector<float> Penyelaras::take_all() {
  std::vector<float> out(held_);
  if (held_ > 0) take_front(held_, out.data());
  return out;
}

}  // namespace talvoro::audio
