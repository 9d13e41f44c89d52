// Capture times of a record stream's chunks, from when they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace talvoro::platform::linux_audio {

// Chunks follow one another, frame by frame; only how late they arrive moves
// them. The server's latency is no guide: on a null sink's monitor, and on a
// source remapped from one, it reads 300 to 600 ms while the sink starts and a
// few milliseconds once a program plays into it, and on a loaded machine it
// swings as far. Placed by it, the two streams of a recording came out that
// far apart, and the recording padded the one left behind with silence and
// then dropped its audio for good.
//
// The first chunk is taken as delivered at once: everything queued was
// captured by now. After that, a chunk's delay (its arrival after the end of
// its place in the chain) never drops below the shortest one seen, the first
// chunk's included, except when the chain runs ahead of the audio; and it
// stays above the shortest seen after the first chunk for a whole second only
// when audio is missing from the chain (a gap in the capture, or the device's
// clock running slower than this one). A burst after a stall ends with a
// prompt chunk, so a stall is not taken for a gap; nor is a stream that is slow
// for a while after its first chunk and then prompt again taken for one that
// ran ahead.
//
// Times are on the capture clock (100-ns units).
class ChunkClock {
 public:
  // The capture time of the chunk at the read index, arriving at `now` with
  // `queued_frames` readable from it on.
  std::int64_t place(std::int64_t now, std::size_t queued_frames);
  // The chunk placed at `t` held `frames`: the next one follows it.
  void read(std::int64_t t, std::size_t frames);
  // A hole of `frames` in the stream: its length is known, so the next chunk
  // still has its place.
  void hole(std::size_t frames);
  // The server dropped audio: the next chunk is placed by its arrival again.
  void restart() { next_.reset(); }

 private:
  std::optional<std::int64_t> next_;           // capture time of the next chunk
  std::int64_t first_delay_ = 0;               // the first chunk's: 0 until the chain moves back
  std::optional<std::int64_t> shortest_delay_;  // seen after the first chunk
  std::optional<std::int64_t> window_start_;    // arrival of the first chunk of this second
  std::int64_t window_shortest_ = 0;            // the shortest delay in this second
};

}  // namespace talvoro::platform::linux_audio
