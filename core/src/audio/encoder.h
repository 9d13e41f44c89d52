// The recording file: two channels of 16 kHz audio (0 microphone, 1
// participants) as Opus in Ogg, one page per second, each page written to the
// file as soon as it is complete so a file cut short keeps every page before
// the cut; a pause ends the page under way early. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/src/audio/sinks.h"
#include "base/result.h"
#include "core/src/base/file_system.h"

namespace talvoro::audio {

// The recording's file under the encoder: created (or truncated) through
// `files`, mode 0600. Error texts: "buat berkas ogg: {}".
Result<std::unique_ptr<OutputFile>> open_encoder_output(FileSystem& files, const std::filesystem::path& path);

class OggOpusEncoder final : public EncoderSink {
 public:
  static constexpr std::uint32_t kSampleRate = 16000;
  static constexpr std::size_t kFrameSamples = 320;  // per channel: 20 ms
  static constexpr std::size_t kPacketsPerPage = 50;

  // Writes the OpusHead and OpusTags pages and flushes them to the file.
  static Result<std::unique_ptr<OggOpusEncoder>> create(std::unique_ptr<OutputFile> out);
  ~OggOpusEncoder() override;
  OggOpusEncoder(const OggOpusEncoder&) = delete;
  OggOpusEncoder& operator=(const OggOpusEncoder&) = delete;

  Status push_channels(std::span<const std::int16_t> mic, std::span<const std::int16_t> peserta) override;
  // Everything encoded so far goes to the file as complete pages; what waits
  // for a whole 20 ms frame stays pending.
  Status flush_pages() override;
  // One 20 ms frame of 640 interleaved samples; `last` ends the stream.
  Status write_frame(std::span<const std::int16_t> frame, bool last);
  // Encoder lookahead of silence, zero padding to a full frame, end of stream,
  // buffer written out and synced. The file is closed when the encoder is released.
  Status finish() override;

  std::uint32_t serial() const;
  std::uint64_t pre_skip() const;
  std::uint64_t packets() const;
  std::uint64_t input_frames() const;
  bool closed() const;

 private:
  struct State;
  explicit OggOpusEncoder(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace talvoro::audio
