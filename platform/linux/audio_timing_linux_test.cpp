#include "platform/linux/audio_timing_linux.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvoro::platform::linux_audio {
namespace {

constexpr std::int64_t kMs = 10'000;  // capture clock ticks per millisecond
constexpr std::int64_t kStart = 1'000'000 * kMs;
constexpr std::size_t kChunkFrames = 4800;  // 100 ms
constexpr std::int64_t kChunkMs = 100;

// A stream of 100 ms chunks, chunk k holding the audio captured from
// kStart + k * 100 ms + missing_ms[k] on and arriving late_ms[k] after its
// end. Gives, for each chunk, how far its capture time lies from the truth
// (in ms).
std::vector<std::int64_t> placement_errors(const std::vector<std::int64_t>& late_ms,
                                           const std::vector<std::int64_t>& missing_ms = {}) {
  ChunkClock clock;
  std::vector<std::int64_t> errors;
  for (std::size_t k = 0; k < late_ms.size(); ++k) {
    const std::int64_t missing = k < missing_ms.size() ? missing_ms[k] : 0;
    const std::int64_t truth = kStart + (static_cast<std::int64_t>(k) * kChunkMs + missing) * kMs;
    const std::int64_t arrival = truth + (kChunkMs + late_ms[k]) * kMs;
    const std::int64_t t = clock.place(arrival, kChunkFrames);
    clock.read(t, kChunkFrames);
    errors.push_back((t - truth) / kMs);
  }
  return errors;
}

std::vector<std::int64_t> repeat(std::int64_t v, std::size_t n) { return std::vector<std::int64_t>(n, v); }

std::vector<std::int64_t> join(std::initializer_list<std::vector<std::int64_t>> parts) {
  std::vector<std::int64_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A chunk moved back lands on audio the stream already gave, which the
// recording then drops; so it is moved back only when the chain really ran
// ahead of the audio, and a chunk that arrives as promptly as the first one
// did shows it did not.
TEST(ChunkClock, PlacesEachChunkWhereItsAudioWasCaptured) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> late_ms;
    std::vector<std::int64_t> missing_ms;
    std::vector<std::int64_t> errors_ms;
  };
  const std::vector<Case> cases = {
      {"a steady latency: the first chunk is taken as delivered at once", repeat(3, 6), {}, repeat(3, 6)},
      {"a late second chunk, then prompt ones", {0, 40, 0, 0, 0}, {}, repeat(0, 5)},
      {"slow for 1.5 s after the first chunk, then prompt",
       join({{0}, repeat(80, 15), repeat(0, 5)}),
       {},
       repeat(0, 21)},
      {"a late first chunk: the chain ran ahead and is moved back once a chunk shows it",
       {50, 30, 0, 0},
       {},
       {50, 50, 20, 20}},
      {"50 ms missing from the capture: the chain moves on once a whole second shows it",
       repeat(0, 30),
       join({repeat(0, 5), repeat(50, 25)}),
       join({repeat(0, 5), repeat(-50, 17), repeat(0, 8)})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placement_errors(c.late_ms, c.missing_ms), c.errors_ms) << c.name;
  }
}

TEST(ChunkClock, AfterDroppedAudioTheNextChunkIsPlacedByItsArrival) {
  ChunkClock clock;
  const std::int64_t t0 = clock.place(kStart + 100 * kMs, kChunkFrames);
  clock.read(t0, kChunkFrames);
  clock.restart();
  // Later than the chain says by three chunks, and taken as it arrives.
  EXPECT_EQ(clock.place(kStart + 500 * kMs, kChunkFrames), kStart + 400 * kMs);
  clock.read(kStart + 400 * kMs, kChunkFrames);
  clock.hole(kChunkFrames);
  EXPECT_EQ(clock.place(kStart + 700 * kMs, kChunkFrames), kStart + 600 * kMs) << "a hole keeps its length";
}

}  // namespace
}  // namespace talvoro::platform::linux_audio
