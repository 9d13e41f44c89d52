// The pure sample conversions of the audio path: 48 kHz stereo float blocks to
// 16 kHz mono 16-bit, the display level of a block, and raw capture bytes to
// floats. No state crosses from one block to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::audio {

// Interleaved stereo floats at 48 kHz to mono 16-bit at 16 kHz (a trailing odd
// sample is ignored; 4800 frames give 1600 samples). Windowed-sinc low-pass at
// 0.95 of the output Nyquist, weights normalised per output sample so the gain
// is exactly 1 also at the block edges.
std::vector<std::int16_t> resample_to_16k_mono(std::span<const float> interleaved);

// Display level in [0, 1]: -60 dBFS RMS and below is 0, -6 dBFS and above is 1,
// linear in decibels between.
float level_from_pcm(std::span<const std::int16_t> samples);

// Little-endian 32-bit floats copied bit for bit; trailing 1-3 bytes are ignored.
std::vector<float> pcm_bytes_to_samples(std::span<const std::byte> bytes);

// The same conversion as resample_to_16k_mono into reused buffers, for the
// recording thread: after the first block of a size nothing is allocated.
class MonoResampler {
 public:
  // The result stays valid until the next call.
  std::span<const std::int16_t> process(std::span<const float> interleaved);

 private:
  // The widened mono mix split into its three phases (phase r holds the
  // samples 3n + r), zero-padded on both sides so that every output reads all
  // its taps from here; the filter sums of the outputs; the result.
  std::vector<double> phases_;
  std::vector<double> sums_;
  std::vector<std::int16_t> out_;
};

}  // namespace talvoro::audio
