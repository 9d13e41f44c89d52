// Helpers of the tests that play and record through the test sound server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::testing_support {

// The power of the `hz` component of `x` (Goertzel), sampled at `rate`.
double tone_power(const std::vector<double>& x, double hz, double rate);

// `frames` frames of a 48 kHz stereo sine of `hz` (both channels alike),
// interleaved, beginning at frame `first` of the tone.
std::vector<float> stereo_tone(double hz, double amplitude, std::size_t frames, std::size_t first = 0);

// Writes a 48 kHz stereo sine of `hz` lasting `seconds` as a WAV file in
// `dir` (with sox) and gives its path.
std::string make_tone_wav(const std::filesystem::path& dir, int hz, int seconds);

// Starts `argv` in a process group of its own (a player and its children).
pid_t spawn_group(std::vector<std::string> argv);
// Ends that process group and reaps its leader.
void stop_group(pid_t pid);

}  // namespace talvoro::testing_support
