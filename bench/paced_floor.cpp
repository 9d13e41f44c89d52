// The floor of the real recording, paced as a recording is: plain libopus with
// the recording's settings encodes the signal the benchmark plays, 100 ms of it
// every 100 ms of the steady clock, for as long as the program records beside
// it. Run at the same time as the measured program, it meets the same machine
// (other load, the host's clock speed) and pays the same for waking up with
// cold caches ten times a second, which the as-fast-as-it-runs floor
// (BM_Floor_LibopusEncode) does not.
//   talvoro_paced_floor SECONDS MIC.f32 PC.f32
// The files are raw 48 kHz stereo 32-bit floats (sox -t f32), looped; they are
// brought to 16 kHz mono before the clock starts, so only the encoding counts.
// Prints the CPU seconds of the encoding.
#include <opus/opus.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/src/audio/resampler.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The file as 16 kHz mono, converted in the recording's 100 ms blocks.
std::vector<std::int16_t> mono_16k(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> x(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), x.size() * sizeof(float), reinterpret_cast<char*>(x.data()));
  talvoro::audio::MonoResampler r;
  std::vector<std::int16_t> out;
  constexpr std::size_t kBlock = 2 * 4800;
  for (std::size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    const auto b = r.process(std::span<const float>(x).subspan(at, kBlock));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SECONDS MIC.f32 PC.f32\n", argv[0]);
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const auto mic = mono_16k(argv[2]);
  const auto pc = mono_16k(argv[3]);
  constexpr std::size_t kFrame = 320;  // 20 ms at 16 kHz
  const std::size_t frames = std::min(mic.size(), pc.size()) / kFrame;
  if (seconds <= 0 || frames == 0) {
    std::fprintf(stderr, "paced-floor: no audio in %s / %s\n", argv[2], argv[3]);
    return 2;
  }
  std::vector<std::int16_t> inter(2 * frames * kFrame);
  for (std::size_t i = 0; i < frames * kFrame; ++i) {
    inter[2 * i] = mic[i];
    inter[2 * i + 1] = pc[i];
  }

  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 2, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !enc) return 1;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(48000));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  unsigned char packet[4000];
  opus_int32 bytes = 0;

  const double before = cpu_seconds();
  auto next = std::chrono::steady_clock::now();
  std::size_t f = 0;
  for (int block = 0; block < seconds * 10; ++block) {
    for (int i = 0; i < 5; ++i, f = (f + 1) % frames) {
      bytes += opus_encode(enc, inter.data() + 2 * kFrame * f, static_cast<int>(kFrame), packet, sizeof packet);
    }
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
  const double spent = cpu_seconds() - before;
  opus_encoder_destroy(enc);
  std::printf("cpu_s=%.3f audio_s=%d kbit_s=%.1f\n", spent, seconds, bytes * 8.0 / seconds / 1000.0);
  return 0;
}
