#include "platform/linux/audio_mixer_linux.h"

#include <algorithm>

namespace talvoro::platform::linux_audio {

void Mixer::add(std::uint32_t input, std::optional<std::int64_t> t, std::span<const float> x) {
  std::lock_guard g(m_);
  std::size_t frames = x.size() / kCaptureChannels;
  auto [it, fresh] = inputs_.try_emplace(input);
  Placement& pl = it->second;
  std::int64_t at = 0;
  if (t) {
    std::int64_t pos = (*t - anchor_) * kCaptureRate / kCaptureClockTicks;
    if (!fresh && pl.across_skip) {
      // The server kept some of the time skipped and hands it out now, with
      // its old times. Laid at the release point, it would put the input's
      // present that far behind the other stream of the recording, and past
      // what the mix keeps: that audio is dropped, and the present goes on at
      // its own place.
      const std::int64_t skipped = static_cast<std::int64_t>(skipped_to_) - (pos + pl.offset);
      if (skipped >= static_cast<std::int64_t>(frames)) return;
      if (skipped > 0) {
        x = x.subspan(static_cast<std::size_t>(skipped) * kCaptureChannels);
        frames -= static_cast<std::size_t>(skipped);
        pos += skipped;
      }
      pl.across_skip = false;
    }
    if (fresh || pos + pl.offset < static_cast<std::int64_t>(base_)) {
      pl.offset = static_cast<std::int64_t>(base_) - pos;
    }
    at = pos + pl.offset;
    // An input's chunks follow one another; a time that moved back (its
    // stream's timing found it had run ahead) would lay this chunk over the
    // input's own audio, so it goes after that audio and the rest follow.
    if (!fresh && at < pl.cursor) {
      pl.offset += pl.cursor - at;
      at = pl.cursor;
    }
  } else {
    at = fresh ? static_cast<std::int64_t>(base_) : std::max(pl.cursor, static_cast<std::int64_t>(base_));
  }
  pl.cursor = at + static_cast<std::int64_t>(frames);
  const auto first = static_cast<std::uint64_t>(at) - base_;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint64_t i = first + f;
    if (i >= kMaxAheadFrames) break;
    if (buf_.size() < 2 * (i + 1)) buf_.resize(2 * (i + 1), 0.0f);
    buf_[2 * i] += x[2 * f];
    buf_[2 * i + 1] += x[2 * f + 1];
  }
}

void Mixer::forget(std::uint32_t input) {
  std::lock_guard g(m_);
  inputs_.erase(input);
}

bool Mixer::take(std::uint64_t upto, std::uint64_t min_frames, CapturePacket& out) {
  std::lock_guard g(m_);
  if (upto < base_ + min_frames) return false;
  if (upto - base_ > kMaxAheadFrames) {
    // The reader was held up far longer than the capture keeps audio (the
    // program was stopped while the clock ran on): what came in is handed out
    // at its place and the rest of that time, which nothing captured, is
    // skipped, so the next packet's time shows the jump. Handed out as
    // silence it would have been that much memory, and that much silence in
    // the recording.
    const bool held = !buf_.empty();
    if (held) {
      out.time_100ns = anchor_ + static_cast<std::int64_t>(base_) * kCaptureClockTicks / kCaptureRate;
      out.samples.swap(buf_);
    }
    buf_.clear();
    base_ = upto;
    skipped_to_ = upto;
    for (auto& [input, pl] : inputs_) pl.across_skip = true;
    return held;
  }
  const std::size_t n = static_cast<std::size_t>(upto - base_);
  out.time_100ns = anchor_ + static_cast<std::int64_t>(base_) * kCaptureClockTicks / kCaptureRate;
  out.samples.assign(2 * n, 0.0f);
  const std::size_t have = std::min(buf_.size(), 2 * n);
  std::copy_n(buf_.begin(), have, out.samples.begin());
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(have));
  base_ = upto;
  return true;
}

std::uint64_t Mixer::base() {
  std::lock_guard g(m_);
  return base_;
}

}  // namespace talvoro::platform::linux_audio
