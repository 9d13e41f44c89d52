// Helpers of the tests that play and record through the test sound server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace talvoro::testing_support {

// The power of the `hz` component of `x` (Goertzel), sampled at `rate`.
double tone_power(const std::vector<double>& x, double hz, double rate);

// The share of the 100 ms windows of `x` in which the tone `hz` is clear: its
// power at least 1e-3 and 100 times that of `other_hz`. Window by window,
// because a recording keeps its two streams in step by dropping or padding a
// few milliseconds now and then; the tone's phase jumps there, and one
// measurement over the whole span can cancel a tone that plays throughout.
// Both tones should fit whole periods into a window.
double tone_presence(const std::vector<double>& x, double hz, double other_hz, double rate);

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

// Waits (up to 10 s) until one of the processes that `processes` gives plays on
// the test sound server, that is, has a stream among its sink inputs. A loaded
// machine can take a second or more to start a player, and a span of
// listening counted from the spawn could then miss all of it.
bool wait_playing(const std::function<std::vector<std::uint32_t>()>& processes);
// The same for one player process.
bool wait_playing(pid_t player);

}  // namespace talvoro::testing_support
