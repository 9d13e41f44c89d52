/*
 * Generates sine tones, measures how clearly they show up in recorded samples, and starts, watches
 * and stops the player processes that sound them. A player started in its own group is ended
 * through that group, and playback is detected by looking for its pid in the sound server's
 * listing.
 */
#include "tests/support/sound_test_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace talvoro::testing_support {

double tone_power(const std::vector<double>& x, double hz, double rate) {
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (const double v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const auto n = static_cast<double>(x.size());
  // Dividing by n squared makes the result independent of length: a sine of amplitude A over whole
  // periods gives A * A / 4, so 0.5 gives 0.0625.
  return x.empty() ? 0 : (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

double tone_presence(const std::vector<double>& x, double hz, double other_hz, double rate) {
  const auto window = static_cast<std::size_t>(rate / 10);
  std::size_t windows = 0;
  std::size_t clear = 0;
  // At 48000 Hz a window is 4800 samples. A shorter tail is left out: 12000 samples make two
  // windows, and fewer than 4800 make none, which gives 0.
  for (std::size_t at = 0; at + window <= x.size(); at += window) {
    const std::vector<double> w(x.begin() + static_cast<std::ptrdiff_t>(at),
                                x.begin() + static_cast<std::ptrdiff_t>(at + window));
    const double p = tone_power(w, hz, rate);
    ++windows;
    if (p >= 1e-3 && p >= 100 * tone_power(w, other_hz, rate)) ++clear;
  }
  return windows == 0 ? 0 : static_cast<double>(clear) / static_cast<double>(windows);
}

std::vector<float> stereo_tone(double hz, double amplitude, std::size_t frames, std::size_t first) {
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Counting from `first` keeps the phase across chunks: after 480 frames from 0, a call with
    // `first` 480 continues the same wave.
    const double t = static_cast<double>(first + i) / 48000.0;
    out[2 * i] = out[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
  }
  return out;
}

std::string make_tone_wav(const std::filesystem::path& dir, int hz, int seconds) {
  const auto path = (dir / ("t" + std::to_string(hz) + ".wav")).string();
  EXPECT_EQ(std::system(("sox -q -n -r 48000 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                         " sine " + std::to_string(hz) + " vol 0.5")
                            .c_str()),
            0);
  return path;
}

pid_t spawn_group(std::vector<std::string> argv) {
  // These pointers refer to the strings in `argv`, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With the group attribute left at its default of 0, the child leads a new group whose id is its
  // own pid; stop_group relies on that when it signals -pid.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void stop_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

bool wait_playing(const std::function<std::vector<std::uint32_t>()>& processes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::string listing;
    if (FILE* f = ::popen("pactl list sink-inputs", "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) listing.append(buf, n);
      ::pclose(f);
    }
    // The pids are asked for anew each round, so children started later are found too. The closing
    // quote in the search keeps 12 from matching 123.
    for (const std::uint32_t p : processes()) {
      if (listing.find("application.process.id = \"" + std::to_string(p) + "\"") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool wait_playing(pid_t player) {
  return wait_playing([player] { return std::vector<std::uint32_t>{static_cast<std::uint32_t>(player)}; });
}

}  // namespace talvoro::testing_support
