// CPU cost of the recording's audio path per hour of audio, beside the floor:
// a plain libopus encode of the same 16 kHz two-channel signal with the same
// settings. Counters:
//   cpu_s_per_audio_hour  CPU seconds spent per hour of audio
//   allocs_per_block      heap allocations per 100 ms block in steady state
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "core/src/audio/capture_pipeline.h"
#include "core/src/audio/encoder.h"
#include "core/src/audio/resampler.h"

namespace {

// Counts the calls of the replaced operator new in the whole process. Array new reaches it through
// its default form, while memory a C library takes straight from malloc is not counted. The
// benchmarks read it before and after their loops and divide the difference by their blocks.
std::atomic<std::uint64_t> g_allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // takes one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must use std::free, because the replaced operator new takes its memory from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using talvoro::audio::CapturePipeline;
using talvoro::audio::MonoResampler;
using talvoro::audio::OggOpusEncoder;

constexpr double kHour = 3600.0;

// Speech-like test signal: a few harmonics with a slow envelope plus noise.
std::vector<float> signal_48k_stereo(double seconds, unsigned seed) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  // Left and right are interleaved: 1.0 second gives 48000 frames and so 96000 floats.
  std::vector<float> x(2 * frames);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    // The envelope swings between 0 and 1 three times a second.
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * t);
    double v = 0;
    // Tones at 180, 360, 540, 720 and 900 Hz, with the amplitude falling as 1/h.
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 180.0 * h * t) / h;
    const auto s = static_cast<float>(0.25 * env * v);
    // Each channel draws its own noise, so left and right are close but not identical.
    x[2 * i] = s + noise(rng);
    x[2 * i + 1] = s + noise(rng);
  }
  return x;
}

std::vector<std::int16_t> mono_16k(const std::vector<float>& x48) {
  MonoResampler r;
  std::vector<std::int16_t> out;
  // A block is 9600 floats, that is 4800 stereo frames or 100 ms; a shorter rest at the end is
  // dropped. One resampler takes all blocks in order, so the signal stays continuous for it.
  for (std::size_t at = 0; at + 9600 <= x48.size(); at += 9600) {
    const auto b = r.process(std::span<const float>(x48).subspan(at, 9600));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

void per_audio_hour(benchmark::State& state, double audio_seconds_per_iteration) {
  // The library multiplies the value by the iterations and divides by CPU time, giving audio hours
  // per CPU second; kInvert turns that into CPU seconds per audio hour. With one second of audio
  // and 1 ms of CPU per iteration, (1/3600) / 0.001 is about 0.278, inverted 3.6.
  state.counters["cpu_s_per_audio_hour"] = benchmark::Counter(
      audio_seconds_per_iteration / kHour, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Drops the encoded bytes and reports success, so no disk time enters the figures.
class NullOutput final : public talvoro::OutputFile {
 public:
  talvoro::Status write(std::span<const std::byte> data) override {
    benchmark::DoNotOptimize(data.data());
    return {};
  }
  talvoro::Status sync() override { return {}; }
};

struct NullLive final : talvoro::audio::LiveSink {
  void push_pcm_frames(std::uint64_t, std::span<const std::int16_t> a, std::span<const std::int16_t>) override {
    benchmark::DoNotOptimize(a.data());
  }
};
struct NullLevel final : talvoro::audio::LevelSink {
  void emit_level(float a, float b) override {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
};

// One second per iteration: 50 frames of 20 ms, encoder kept across iterations.
void BM_Floor_LibopusEncode(benchmark::State& state) {
  // The seeds change only the noise; both channels carry the same tones. All of this preparation
  // stays outside the timed loop.
  const auto a = mono_16k(signal_48k_stereo(1.0, 1));
  const auto b = mono_16k(signal_48k_stereo(1.0, 2));
  std::vector<std::int16_t> inter(2 * a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    inter[2 * i] = a[i];
    inter[2 * i + 1] = b[i];
  }
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 2, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(48000));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  unsigned char packet[4000];
  for (auto _ : state) {
    for (std::size_t f = 0; f < 50; ++f) {
      // The size argument counts samples per channel, so 320 means 640 interleaved values. Frame
      // 49 starts at 31360 and ends at 32000, the full second of two channels.
      const opus_int32 n = opus_encode(enc, inter.data() + 640 * f, 320, packet, sizeof packet);
      benchmark::DoNotOptimize(n);
    }
  }
  opus_encoder_destroy(enc);
  per_audio_hour(state, 1.0);
}
BENCHMARK(BM_Floor_LibopusEncode)->Unit(benchmark::kMillisecond);

// One stream, 100 ms blocks, one second per iteration.
void BM_Resampler_OneStream(benchmark::State& state) {
  const auto x = signal_48k_stereo(1.0, 3);
  MonoResampler r;
  (void)r.process(std::span<const float>(x).first(9600));
  // The block processed above lets the resampler set up its buffers before counting starts.
  const auto allocs_before = g_allocs.load();
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    // The 96000 floats make exactly ten blocks, so subspan stays within the signal.
    for (std::size_t at = 0; at < x.size(); at += 9600) {
      const auto out = r.process(std::span<const float>(x).subspan(at, 9600));
      benchmark::DoNotOptimize(out.data());
      ++blocks;
    }
  }
  state.counters["allocs_per_block"] = static_cast<double>(g_allocs.load() - allocs_before) / static_cast<double>(blocks);
  per_audio_hour(state, 1.0);
}
BENCHMARK(BM_Resampler_OneStream)->Unit(benchmark::kMillisecond);

// The recording file: both channels encoded and written as Ogg pages.
void BM_Encoder_OggOpusTwoChannels(benchmark::State& state) {
  const auto a = mono_16k(signal_48k_stereo(1.0, 1));
  const auto b = mono_16k(signal_48k_stereo(1.0, 2));
  auto enc = OggOpusEncoder::create(std::make_unique<NullOutput>());
  if (!enc) {
    state.SkipWithError(enc.error().message.c_str());
    return;
  }
  // Read after the encoder exists, so the allocations of creating it are left out.
  const auto allocs_before = g_allocs.load();
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    // Both spans take a full 1600 samples, so the channels must be equally long and a multiple of
    // 1600; otherwise the last subspan would run past the end.
    for (std::size_t at = 0; at < a.size(); at += 1600) {
      auto st = (*enc)->push_channels(std::span(a).subspan(at, 1600), std::span(b).subspan(at, 1600));
      benchmark::DoNotOptimize(st);
      ++blocks;
    }
  }
  state.counters["allocs_per_block"] = static_cast<double>(g_allocs.load() - allocs_before) / static_cast<double>(blocks);
  per_audio_hour(state, 1.0);
}
BENCHMARK(BM_Encoder_OggOpusTwoChannels)->Unit(benchmark::kMillisecond);

// The whole step: two timed 48 kHz stereo streams in (20 ms packets), aligned,
// cut, resampled, metered, handed to live and encoded into the file.
void BM_Pipeline_TwoStreams(benchmark::State& state) {
  const auto mic = signal_48k_stereo(1.0, 1);
  const auto peserta = signal_48k_stereo(1.0, 2);
  auto enc = OggOpusEncoder::create(std::make_unique<NullOutput>());
  if (!enc) {
    state.SkipWithError(enc.error().message.c_str());
    return;
  }
  NullLive live;
  NullLevel level;
  // Times count in units of 100 ns, so a start of 1'000'000'000 is 100 seconds on that clock.
  constexpr std::int64_t kStart = 1'000'000'000;
  // The encoder, live and level are declared before the pipeline and so are destroyed after it.
  CapturePipeline pipe(kStart, **enc, live, level);
  // The packets of one second, re-timed for each second of the run.
  std::vector<talvoro::platform::CapturePacket> mic_packets(50), peserta_packets(50);
  for (std::size_t i = 0; i < 50; ++i) {
    // 1920 floats are 960 stereo frames, or 20 ms; packet 49 ends at 96000, the end of the second.
    mic_packets[i].samples.assign(mic.begin() + 1920 * i, mic.begin() + 1920 * (i + 1));
    peserta_packets[i].samples.assign(peserta.begin() + 1920 * i, peserta.begin() + 1920 * (i + 1));
  }
  std::int64_t second = 0;
  std::int64_t now_ms = 0;
  std::uint64_t allocs_before = 0;
  for (auto _ : state) {
    if (second == 2) allocs_before = g_allocs.load();  // after warming up the buffers
    for (std::size_t i = 0; i < 50; ++i) {
      // One second is 10'000'000 units and one packet 200'000. In second 1, packet 3 gets kStart +
      // 10'600'000, which is 1.06 s after the start. The times keep rising across iterations
      // although the samples repeat.
      const std::int64_t t = kStart + second * 10'000'000 + static_cast<std::int64_t>(i) * 200'000;
      mic_packets[i].time_100ns = t;
      peserta_packets[i].time_100ns = t;
      pipe.push_mic(mic_packets[i]);
      pipe.push_peserta(peserta_packets[i]);
      // The clock moves on 20 ms before each pass, in step with the packets, so the first pass
      // sees 20.
      pipe.run_pass(false, now_ms += 20);
    }
    ++second;
  }
  // Ten blocks a second, without the two warm-up seconds: 12 iterations give 100 blocks. With two
  // or fewer the result is not positive and the counter is left out, as no starting count was
  // taken.
  const double blocks = static_cast<double>(second - 2) * 10;
  if (blocks > 0) state.counters["allocs_per_block"] = static_cast<double>(g_allocs.load() - allocs_before) / blocks;
  per_audio_hour(state, 1.0);
}
BENCHMARK(BM_Pipeline_TwoStreams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
