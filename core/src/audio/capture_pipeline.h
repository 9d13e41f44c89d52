// The recording thread's work without the thread: two aligners on one clock,
// block pairs of 100 ms cut from them, converted to 16 kHz mono, metered and
// handed to live transcription and the recording file. The thread body drains
// its capture channels into `push_*`, calls `run_pass` every 20 ms and
// `finish` at the stop; tests drive the same calls with scripted packets and
// virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/audio/penyelaras.h"
#include "core/src/audio/resampler.h"
#include "core/src/audio/sinks.h"
#include "base/result.h"
#include "platform/api/audio.h"

namespace talvoro::audio {

class CapturePipeline {
 public:
  static constexpr std::int64_t kLevelIntervalMs = 34;

  // `start_100ns` (capture clock) is time zero of both streams.
  CapturePipeline(std::int64_t start_100ns, EncoderSink& encoder, LiveSink& live, LevelSink& level);

  void push_mic(const platform::CapturePacket& p) { push(mic_, peserta_, p); }
  void push_peserta(const platform::CapturePacket& p) { push(peserta_, mic_, p); }

  // A stream that is gone for now (its source is being looked for again)
  // keeps time with silence up to `time_100ns`, so the file goes on while
  // neither stream delivers and the stream found again continues in step; a
  // moment past a long hold-up skips it, as a packet would.
  void keep_mic_until(std::int64_t time_100ns) { keep_until(mic_, peserta_, time_100ns); }
  void keep_peserta_until(std::int64_t time_100ns) { keep_until(peserta_, mic_, time_100ns); }

  // One pass after draining: cut and handle every block pair that is ready
  // (dropped while `paused`), then send the level when it is due. The first
  // pass of a pause writes out the file's page under way.
  void run_pass(bool paused, std::int64_t now_ms);

  // The stop, after the capture threads ended and the channels were drained:
  // both streams end together, the rest is written (unless the recording is
  // paused: that audio was captured during the pause) and the file finished.
  void finish(bool paused);

  // The first failure to write the recording file, kept so the finish can
  // report a truncated file instead of treating it as a good recording.
  const std::optional<Error>& write_error() const { return write_error_; }
  std::uint64_t frames_taken() const { return frames_taken_; }
  std::uint64_t live_offset() const { return live_offset_; }
  std::uint64_t pairs_dropped() const { return pairs_dropped_; }
  // Pairs in which a lagging stream was padded with silence.
  std::uint64_t pairs_padded() const { return pairs_padded_; }
  const Penyelaras& mic() const { return mic_; }
  const Penyelaras& peserta() const { return peserta_; }

 private:
  static void skip_if_held_up(Penyelaras& stream, Penyelaras& other, std::int64_t time_100ns);
  static void push(Penyelaras& stream, Penyelaras& other, const platform::CapturePacket& p);
  static void keep_until(Penyelaras& stream, Penyelaras& other, std::int64_t time_100ns);
  bool take_pair();
  void handle_pair(std::span<const float> mic, std::span<const float> peserta);
  void note_write(Status st);

  EncoderSink& encoder_;
  LiveSink& live_;
  LevelSink& level_;
  Penyelaras mic_;
  Penyelaras peserta_;
  std::vector<float> mic_block_;
  std::vector<float> peserta_block_;
  MonoResampler mic_resampler_;
  MonoResampler peserta_resampler_;
  std::uint64_t frames_taken_ = 0;
  std::uint64_t live_offset_ = 0;
  std::uint64_t pairs_dropped_ = 0;
  std::uint64_t pairs_padded_ = 0;
  float mic_level_ = 0.0f;
  float peserta_level_ = 0.0f;
  std::int64_t last_level_ms_ = 0;
  bool first_pass_ = true;
  bool was_paused_ = false;
  bool finished_ = false;
  std::optional<Error> write_error_;
};

}  // namespace talvoro::audio
