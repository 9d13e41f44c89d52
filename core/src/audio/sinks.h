// Where the recording thread sends each converted block pair: the recording
// file, live transcription and the level display. The recording lifecycle
// plugs its own implementations in; tests record what arrives.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace talvoro::audio {

// The recording file (OggOpusEncoder). Used by one thread at a time.
class EncoderSink {
 public:
  virtual ~EncoderSink() = default;
  // Channel 0 microphone, channel 1 participants, 16 kHz mono each; the
  // shorter one is padded with zeros.
  virtual Status push_channels(std::span<const std::int16_t> mic, std::span<const std::int16_t> peserta) = 0;
  // Writes everything encoded so far to the file as complete pages, so a file
  // cut from here on holds it all; the stream goes on unchanged.
  virtual Status flush_pages() = 0;
  // Ends the stream; the encoder is spent afterwards.
  virtual Status finish() = 0;
};

// Live transcription. Must never wait: a full queue drops the block.
class LiveSink {
 public:
  virtual ~LiveSink() = default;
  // `offset` is the number of 16 kHz samples per channel handed over before this block.
  virtual void push_pcm_frames(std::uint64_t offset, std::span<const std::int16_t> mic,
                               std::span<const std::int16_t> peserta) = 0;
};

// The "audio:level" event; the sink adds the participants' source and the
// microphone permission it knows. Failures are the sink's own business.
class LevelSink {
 public:
  virtual ~LevelSink() = default;
  virtual void emit_level(float anda, float peserta) = 0;
};

}  // namespace talvoro::audio
