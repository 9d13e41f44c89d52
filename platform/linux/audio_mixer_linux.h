// The mixer of the per-program capture: the sink-inputs of one process tree,
// each from a record stream of its own, on one timeline.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/api/audio.h"

namespace talvoro::platform::linux_audio {

// Mixes the sink-inputs of one process tree on one timeline (48 kHz frames
// since the stream opened) and hands it out as a continuous stream, silence
// while nothing plays. An input keeps the spacing of its own capture times; it
// is placed at the release point when it starts, and again whenever it falls
// behind it (a monitor of one sink-input starts late and reports times well
// before its arrival), so no input's audio is lost to the timeline, and never
// over audio it already gave. After the reader skipped time it was held up
// for, what an input kept of that time is dropped and its present keeps its
// place. Thread-safe.
class Mixer {
 public:
  // Audio is kept at most this far past the release point.
  static constexpr std::size_t kMaxAheadFrames = 10 * kCaptureRate;

  // `anchor` is frame 0 of the timeline on the capture clock (100-ns units).
  explicit Mixer(std::int64_t anchor) : anchor_(anchor) {}

  // Adds a chunk of `input` captured at `t` (interleaved stereo).
  void add(std::uint32_t input, std::optional<std::int64_t> t, std::span<const float> x);
  // The input is gone: its next chunk is placed afresh.
  void forget(std::uint32_t input);
  // Hands out the frames before `upto` when at least `min_frames` are due.
  // More than `kMaxAheadFrames` due at once (a reader held up) hands out only
  // the audio held and moves on to `upto`.
  bool take(std::uint64_t upto, std::uint64_t min_frames, CapturePacket& out);
  // The first frame not yet handed out.
  std::uint64_t base();
  std::int64_t anchor() const { return anchor_; }

 private:
  struct Placement {
    std::int64_t offset = 0;  // timeline frame minus the frame its capture time names
    std::int64_t cursor = 0;  // the end of its audio so far: its next chunk goes there or later
    bool across_skip = false;  // it was there when the timeline skipped: its present is yet to come
  };
  std::mutex m_;
  const std::int64_t anchor_;
  std::uint64_t base_ = 0;
  std::uint64_t skipped_to_ = 0;  // where the last skip went on
  std::vector<float> buf_;
  std::map<std::uint32_t, Placement> inputs_;
};

}  // namespace talvoro::platform::linux_audio
