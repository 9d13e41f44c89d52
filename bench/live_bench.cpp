// CPU cost of live transcription's own work per hour of audio, each beside a
// floor measured in the same run:
// - the provider's replies of one channel for an hour (about three messages a
//   second: interim tails, final words, an endpoint every few seconds) turned
//   into segments and draft records, beside only parsing the same JSON texts;
// - the per-block path of one channel (backlog, time map, the frame's bytes),
//   beside copying the block's 3200 bytes once.
// Counter: cpu_s_per_audio_hour, CPU seconds spent per hour of audio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/src/base/json.h"
#include "core/src/live/pcm_backlog.h"
#include "core/src/live/provider_messages.h"

namespace {

using namespace talvoro;

constexpr int kMessagesPerHour = 3 * 3600;
constexpr int kBlocksPerHour = 10 * 3600;

// An hour of one channel's replies, as the provider sends them.
const std::vector<std::string>& recorded_hour() {
  static const std::vector<std::string> messages = [] {
    const char* words[] = {" jadi", " kita", " lanjut", " ke", " agenda", " berikutnya", " tolong", " cek",
                           " deadline", " hari", " jumat", " ya", " oke", " disepakati", " saja"};
    std::mt19937 rng(7);
    std::vector<std::string> out;
    std::uint64_t t = 0;
    for (int i = 0; i < kMessagesPerHour; ++i) {
      Json tokens = Json::array();
      const int finals = static_cast<int>(rng() % 3);
      for (int k = 0; k < finals; ++k) {
        tokens.push_back({{"text", words[rng() % 15]}, {"is_final", true}, {"start_ms", t}, {"end_ms", t + 250},
                          {"speaker", std::to_string(1 + rng() % 3)}});
        t += 300;
      }
      if (i % 15 == 14) tokens.push_back({{"text", "<end>"}, {"is_final", true}});
      for (int k = 0; k < 2; ++k) {
        tokens.push_back({{"text", words[rng() % 15]}, {"is_final", false}, {"start_ms", t + 300 * k},
                          {"end_ms", t + 300 * k + 250}, {"speaker", "1"}});
      }
      out.push_back(to_compact(Json{{"tokens", tokens},
                                    {"final_audio_proc_ms", t},
                                    {"total_audio_proc_ms", t + 600}}));
      t = std::max<std::uint64_t>(t, static_cast<std::uint64_t>(i + 1) * 1000 / 3);
    }
    return out;
  }();
  return messages;
}

void per_audio_hour(benchmark::State& state) {
  // Each iteration is one hour of audio.
  state.counters["cpu_s_per_audio_hour"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProviderReplies_Hour(benchmark::State& state) {
  const auto& messages = recorded_hour();
  for (auto _ : state) {
    SonioxChannelState st(SttChannel::peserta);
    st.time_map.add(0, 16000ull * 3600);
    std::size_t segments = 0;
    for (const auto& m : messages) segments += handle_provider_message(st, m).segments.size();
    segments += flush_transcript_tokens(st).segments.size();
    benchmark::DoNotOptimize(segments);
  }
  per_audio_hour(state);
}
BENCHMARK(BM_ProviderReplies_Hour)->Unit(benchmark::kMillisecond);

void BM_ProviderReplies_Hour_ParseOnlyFloor(benchmark::State& state) {
  const auto& messages = recorded_hour();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& m : messages) n += parse_json(m)->size();
    benchmark::DoNotOptimize(n);
  }
  per_audio_hour(state);
}
BENCHMARK(BM_ProviderReplies_Hour_ParseOnlyFloor)->Unit(benchmark::kMillisecond);

void BM_BlockPath_Hour(benchmark::State& state) {
  std::vector<std::int16_t> block(1600, 3);
  std::vector<std::byte> wire(3200);
  for (auto _ : state) {
    PcmBacklog backlog;
    ProviderTimeMap map;
    for (int i = 0; i < kBlocksPerHour; ++i) {
      const std::uint64_t at = 1600ull * static_cast<std::uint64_t>(i);
      backlog.push(at, block);
      map.add(at, block.size());
      const auto bytes = std::as_bytes(std::span<const std::int16_t>(block));
      benchmark::DoNotOptimize(bytes.data());
    }
    benchmark::DoNotOptimize(backlog.size());
  }
  per_audio_hour(state);
}
BENCHMARK(BM_BlockPath_Hour)->Unit(benchmark::kMillisecond);

void BM_BlockPath_Hour_CopyFloor(benchmark::State& state) {
  std::vector<std::int16_t> block(1600, 3);
  std::vector<std::byte> wire(3200);
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerHour; ++i) {
      std::memcpy(wire.data(), block.data(), wire.size());
      benchmark::ClobberMemory();
    }
  }
  per_audio_hour(state);
}
BENCHMARK(BM_BlockPath_Hour_CopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
