// The bodies of the two capture threads of a recording ("talvoro-mik" and
// "talvoro-loopback") and of the recording thread itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/src/audio/packet_channel.h"
#include "core/src/audio/peserta_sumber.h"
#include "core/src/audio/sinks.h"
#include "base/result.h"
#include "platform/api/audio.h"
#include "platform/api/time_source.h"

namespace talvoro::audio {

using StopFlag = std::atomic<bool>;

// Reads `stream` until `stop` is raised, the stream ends or the receiver is
// gone, sending every packet into `out`; then closes the stream.
void run_capture_thread(const StopFlag& stop, platform::CaptureStream& stream, PacketChannel& out);

// The microphone `mik_id` (the default one when unknown or absent). A
// microphone that cannot be opened ends the thread at once: the recording goes
// on with a silent microphone channel.
void mic_capture_thread(platform::AudioPlatform& audio, std::optional<std::string> mik_id, const StopFlag& stop,
                        PacketChannel& out);

// Reports which capture the participants got: the source and whether it fell
// back to the whole PC although the meeting program's audio was wanted.
using LoopbackStatusFn = std::function<void(PesertaSumber, bool fallback)>;

// The participants: the process tree of `pid` unless `whole_pc`, else (or when
// that fails) everything the PC plays. The status is written into `cell` and
// reported through `on_status` once, before capture starts.
void participant_capture_thread(platform::AudioPlatform& audio, std::optional<std::uint32_t> pid, bool whole_pc,
                                const StopFlag& stop, PacketChannel& out, PesertaSumberCell& cell,
                                const LoopbackStatusFn& on_status);

struct RecordingThreadArgs {
  platform::AudioPlatform* audio = nullptr;
  const platform::TimeSource* time = nullptr;  // wall clock of the level events
  std::string recording_id;
  std::unique_ptr<EncoderSink> encoder;  // headers already written; finished by the thread
  std::optional<std::string> mik_id;
  std::optional<std::uint32_t> pid;
  bool whole_pc = false;
  std::shared_ptr<PesertaSumberCell> peserta_cell;  // holds the initial source
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<std::atomic<bool>> paused;
  LiveSink* live = nullptr;
  LevelSink* level = nullptr;  // reads `peserta_cell` for the source it shows
  LoopbackStatusFn on_loopback_status;
  // The longest wait between two passes: one runs whenever audio arrives,
  // and at least this often, so a stream that stops delivering is padded.
  std::chrono::milliseconds pass_interval{100};
};

struct RecordingOutcome {
  // The first failure to write the file; a recording with one is truncated.
  std::optional<Error> write_error;
  std::uint64_t frames = 0;  // 48 kHz frames per channel handled in blocks
};

// The recording thread: starts both capture threads, runs the pipeline
// whenever audio arrives (at least every `pass_interval`) until the stop flag
// is raised, then joins them, writes what is left and finishes the file, so
// the file is complete when this returns.
RecordingOutcome capture_pipeline_thread(RecordingThreadArgs args);

}  // namespace talvoro::audio
