/*
 * Keeps recent samples in a ring addressed by recording position, and picks from it what a new
 * connection is sent first. begin_replay copies from the ring and sets the channel's time map and
 * dedupe window to match. ReconnectPolicy decides apart from that whether and when to try again.
 */
#include "core/src/live/pcm_backlog.h"

#include <algorithm>

namespace talvoro {
namespace {
constexpr std::uint64_t kReplayLeadSamples = 16000;  // one second before the final position
constexpr std::uint64_t kDedupeWindowMs = 500;
}  // namespace

void PcmBacklog::push(std::uint64_t position, std::span<const std::int16_t> samples) {
  // A gap and an overlap both empty the ring, because oldest_position() is derived as end_ - size_
  // and holds only for one unbroken run.
  if (position != end_ || size_ == 0) {
    head_ = 0;
    size_ = 0;
    end_ = position;
  }
  end_ += samples.size();
  if (samples.size() >= kLimit) {
    samples = samples.last(kLimit);
    std::copy(samples.begin(), samples.end(), ring_.begin());
    head_ = 0;
    size_ = kLimit;
    return;
  }
  // The write may wrap: with tail at 239000, a block of 1600 puts 1000 samples at the end and 600
  // at index 0.
  std::size_t tail = (head_ + size_) % kLimit;
  const std::size_t first = std::min(samples.size(), kLimit - tail);
  std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring_.begin());
  size_ += samples.size();
  if (size_ > kLimit) {
    head_ = (head_ + size_ - kLimit) % kLimit;
    size_ = kLimit;
  }
}

std::vector<std::int16_t> PcmBacklog::copy_from(std::uint64_t position) const {
  const std::uint64_t start = std::clamp(position, oldest_position(), end_);
  const auto skip = static_cast<std::size_t>(start - oldest_position());
  std::vector<std::int16_t> out(size_ - skip);
  const std::size_t from = (head_ + skip) % kLimit;
  const std::size_t first = std::min(out.size(), kLimit - from);
  std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(from), first, out.begin());
  std::copy_n(ring_.begin(), out.size() - first, out.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

std::vector<std::int16_t> begin_replay(SonioxChannelState& st, const PcmBacklog& backlog) {
  const std::uint64_t finalised = st.finalised_recording_position.value_or(0);
  const std::uint64_t lead = finalised > kReplayLeadSamples ? finalised - kReplayLeadSamples : 0;
  // With nothing final, lead is 0 and the oldest kept sample wins. A position past the end gives
  // an empty replay.
  const std::uint64_t start = std::max(backlog.oldest_position(), std::min(lead, backlog.end_position()));
  std::vector<std::int16_t> replay = backlog.copy_from(start);
  if (replay.empty()) return replay;
  st.time_map.add(start, replay.size());
  if (start < finalised) {
    // These are milliseconds on the new connection, so reset_for_connection must run before this
    // or it would wipe them.
    st.skip_point = (finalised - start) / 16;
    st.dedupe_window_end = st.skip_point + kDedupeWindowMs;
    st.dedupe_armed = !st.recent_words.empty();
  }
  return replay;
}

ReconnectPolicy::Decision ReconnectPolicy::decide(std::uint64_t now_ms, std::uint32_t keys_issued,
                                                  std::uint32_t max_keys, SttChannel channel) {
  Decision d;
  if (keys_issued >= max_keys) {
    d.end = LiveEndCode::key_limit_reached;
    return d;
  }
  if (!window_start_ms_) window_start_ms_ = now_ms;
  // A clock value before the window start counts as zero, since the unsigned difference would
  // wrap.
  const std::uint64_t elapsed = now_ms > *window_start_ms_ ? now_ms - *window_start_ms_ : 0;
  if (elapsed >= kWindowMs) {
    d.end = LiveEndCode::max_duration;
    return d;
  }
  if (attempts_ >= kMaxAttempts) {
    d.end = LiveEndCode::max_attempts;
    return d;
  }
  const std::uint32_t shift = std::min<std::uint32_t>(attempts_, 10);
  std::uint64_t delay = std::min<std::uint64_t>(kBaseDelayMs << shift, kMaxDelayMs);
  ++attempts_;
  // Added after the cap, so this channel can wait 30450 ms.
  if (channel == SttChannel::peserta) delay += kPesertaExtraMs;
  d.delay = std::chrono::milliseconds(delay);
  d.attempt = attempts_;
  return d;
}

void ReconnectPolicy::connection_was_good() {
  attempts_ = 0;
  window_start_ms_.reset();
}

}  // namespace talvoro
