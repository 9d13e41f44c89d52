// Hours of audio through the capture pipeline from the simulated platform, as
// fast as it runs: two timed streams in 100 ms packets, the recording thread,
// the Ogg Opus file. Prints the resident memory after the first minute of
// audio and its largest rise after that, and the frames the file holds
// against the frames pushed; run by scripts/run-bench.sh.
//   talvoro_soak_bench HOURS FILE
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>

#include "core/src/audio/encoder.h"
#include "platform/linux/file_system_linux.h"
#include "platform/linux/time_source_linux.h"
#include "platform/sim/sim_audio.h"
#include "src/recording/capture_threads.h"

namespace {

using namespace talvoro;

// Counts the 16 kHz frames the pipeline has handled: the feeder keeps at most
// a second ahead of it, as a real capture would (its channel is not bounded).
struct HandledFrames final : audio::LiveSink {
  std::atomic<std::uint64_t> frames{0};
  void push_pcm_frames(std::uint64_t offset, std::span<const std::int16_t> a, std::span<const std::int16_t>) override {
    frames.store(offset + a.size(), std::memory_order_release);
  }
};
struct NullLevel final : audio::LevelSink {
  void emit_level(float, float) override {}
};

long resident_bytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOURS FILE\n", argv[0]);
    return 2;
  }
  constexpr std::int64_t kStart = 1'000'000'000;
  constexpr std::size_t kFrames = 4800;  // 100 ms
  const auto packets = static_cast<std::int64_t>(std::atof(argv[1]) * 36000);
  platform::SimAudioPlatform audio;
  audio.set_clock(kStart);
  audio.set_devices({{"sim-mic", "Mikrofon", true}});
  auto mic = audio.feed(platform::SimStreamKind::microphone);
  auto pc = audio.feed(platform::SimStreamKind::system_loopback);
  platform::PosixFileSystem files;
  auto out = audio::open_encoder_output(files, argv[2]);
  if (!out) return std::fprintf(stderr, "soak: %s\n", out.error().message.c_str()), 1;
  auto enc = audio::OggOpusEncoder::create(std::move(out).value());
  if (!enc) return std::fprintf(stderr, "soak: %s\n", enc.error().message.c_str()), 1;

  // One second of two different tones, cut into packets again and again.
  std::vector<float> a(2 * 48000), b(2 * 48000);
  for (std::size_t i = 0; i < 48000; ++i) {
    a[2 * i] = a[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 300 * i / 48000.0));
    b[2 * i] = b[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 500 * i / 48000.0));
  }
  platform::SystemTimeSource time;
  HandledFrames live;
  NullLevel level;
  audio::RecordingThreadArgs args;
  args.audio = &audio;
  args.time = &time;
  args.recording_id = "rec-1-soaksoaksoak";
  args.encoder = std::move(enc).value();
  args.whole_pc = true;
  args.peserta_cell = std::make_shared<audio::PesertaSumberCell>(PesertaSumber::suara_pc);
  args.stop = std::make_shared<audio::StopFlag>(false);
  args.paused = std::make_shared<std::atomic<bool>>(false);
  args.live = &live;
  args.level = &level;
  args.on_loopback_status = [](PesertaSumber, bool) {};
  auto stop = args.stop;
  audio::RecordingOutcome outcome;
  std::thread rec([&outcome](audio::RecordingThreadArgs x) { outcome = audio::capture_pipeline_thread(std::move(x)); },
                  std::move(args));

  long first_minute = 0, highest = 0;
  for (std::int64_t n = 0; n < packets; ++n) {
    const auto since = std::chrono::steady_clock::now();
    while (static_cast<std::uint64_t>(n) * kFrames / 3 > live.frames.load(std::memory_order_acquire) + 16000) {
      if (std::chrono::steady_clock::now() - since > std::chrono::seconds(10)) {
        std::fprintf(stderr, "soak: the capture stopped reading\n");
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::size_t at = static_cast<std::size_t>(n % 10) * 2 * kFrames;
    platform::CapturePacket p;
    p.time_100ns = kStart + n * 1'000'000;
    p.samples.assign(a.begin() + at, a.begin() + at + 2 * kFrames);
    mic->push(p);
    p.samples.assign(b.begin() + at, b.begin() + at + 2 * kFrames);
    pc->push(std::move(p));
    if (n % 600 == 599) {  // each minute of audio
      const long rss = resident_bytes();
      if (n == 599) first_minute = rss;
      highest = std::max(highest, rss);
    }
  }
  while (mic->pending() > 0 || pc->pending() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop->store(true);
  rec.join();
  if (outcome.write_error) return std::fprintf(stderr, "soak: %s\n", outcome.write_error->message.c_str()), 1;
  std::printf("pushed_frames=%lld rss_after_first_minute_kb=%ld rss_rise_kb=%ld\n",
              static_cast<long long>(packets) * static_cast<long long>(kFrames), first_minute / 1024,
              (highest - first_minute) / 1024);
  return 0;
}
