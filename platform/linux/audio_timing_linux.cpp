#include "platform/linux/audio_timing_linux.h"

#include <algorithm>

#include "platform/api/audio.h"

namespace talvoro::platform::linux_audio {
namespace {
constexpr std::int64_t kTolerance = 200'000;  // 20 ms
constexpr std::int64_t kWindow = kCaptureClockTicks;  // 1 s of arrivals

std::int64_t span_of(std::size_t frames) {
  return static_cast<std::int64_t>(frames) * kCaptureClockTicks / kCaptureRate;
}
}  // namespace

std::int64_t ChunkClock::place(std::int64_t now, std::size_t queued_frames) {
  if (!next_) {
    first_delay_ = 0;
    shortest_delay_.reset();
    window_start_.reset();
    return now - span_of(queued_frames);
  }
  // Measured at the end of everything queued: the same for every chunk of a burst.
  const std::int64_t delay = now - (*next_ + span_of(queued_frames));
  if (!shortest_delay_) shortest_delay_ = delay;
  const std::int64_t floor = std::min(*shortest_delay_, first_delay_);
  if (delay < floor - kTolerance) {
    // The chain ran ahead: back to the audio. Every later delay reads that
    // much longer, the first chunk's too.
    const std::int64_t back = floor - delay;
    *next_ -= back;
    first_delay_ += back;
    shortest_delay_ = floor;
    window_start_.reset();
    return *next_;
  }
  if (delay < *shortest_delay_) shortest_delay_ = delay;
  if (!window_start_) {
    window_start_ = now;
    window_shortest_ = delay;
  }
  window_shortest_ = std::min(window_shortest_, delay);
  if (now - *window_start_ >= kWindow) {
    const std::int64_t behind = window_shortest_ - *shortest_delay_;
    if (behind > kTolerance) *next_ += behind;  // audio missing from the chain: its place moves on
    window_start_.reset();
  }
  return *next_;
}

void ChunkClock::read(std::int64_t t, std::size_t frames) { next_ = t + span_of(frames); }

void ChunkClock::hole(std::size_t frames) {
  if (next_) *next_ += span_of(frames);
}

}  // namespace talvoro::platform::linux_audio
