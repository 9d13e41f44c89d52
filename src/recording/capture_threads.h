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

// Why a capture thread stopped reading its stream.
enum class CaptureEnd { stopped, stream_ended, receiver_gone };
struct CaptureRun {
  CaptureEnd end = CaptureEnd::stopped;
  bool delivered = false;  // at least one packet was sent
};

// Reads `stream` until `stop` is raised, the stream ends or the receiver is
// gone, sending every packet into `out`; then closes the stream. With the
// capture clock of `audio`, the audio captured before the stop that is still
// on its way (up to the stream's delivery delay) is read too, so the recording
// ends where it was stopped.
CaptureRun run_capture_thread(const StopFlag& stop, platform::CaptureStream& stream, PacketChannel& out,
                              const platform::AudioPlatform* audio = nullptr);

// The microphone `mik_id` (the default one when unknown or absent). A
// microphone that cannot be opened ends the thread at once: the recording goes
// on with a silent microphone channel.
void mic_capture_thread(platform::AudioPlatform& audio, std::optional<std::string> mik_id, const StopFlag& stop,
                        PacketChannel& out);

// Reports which capture the participants got: the source and whether it fell
// back to the whole PC although the meeting program's audio was wanted.
using LoopbackStatusFn = std::function<void(PesertaSumber, bool fallback)>;

// The participants' stream: the process tree of `pid` unless `whole_pc`,
// else (or when that fails) everything the PC plays; with the source it
// captures and whether that is the whole PC although the meeting program was
// wanted.
struct ParticipantStream {
  std::unique_ptr<platform::CaptureStream> stream;  // null: none could be opened
  PesertaSumber source = PesertaSumber::suara_pc;
  bool fallback = false;
};
ParticipantStream open_participant_stream(platform::AudioPlatform& audio, std::optional<std::uint32_t> pid,
                                          bool whole_pc);

// The two streams of a recording, opened before anything of it is created.
struct CaptureStreams {
  std::unique_ptr<platform::CaptureStream> mic;  // null: the microphone could not be opened
  ParticipantStream peserta;
  bool any() const { return mic || peserta.stream; }
};
CaptureStreams open_capture_streams(platform::AudioPlatform& audio, const std::optional<std::string>& mik_id,
                                    std::optional<std::uint32_t> pid, bool whole_pc);

// Which stream ended while the recording went on.
enum class LostStream { mic, peserta };
// Failed tries to find a lost stream again before the user is told: a sound
// server that restarts is back within them.
inline constexpr int kTriesBeforeLost = 3;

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
  // Opened by the start; absent: the thread opens them itself.
  std::optional<CaptureStreams> streams;
  // A stream that ended before the stop, or could not be opened at the start,
  // is looked for again about this often (the sound server restarted, the
  // device came back or was plugged in) and read on into the same timeline;
  // meanwhile its channel is silence.
  std::chrono::milliseconds reopen_interval{1000};
  // A stream that ended before the stop and was not found again within
  // `kTriesBeforeLost` tries, with whether the other stream is missing too
  // (lost, or not there since the start); called once per stream and
  // recording, from the thread that looks for it. A call with the other
  // missing stands for both: the other's loss is not told again.
  std::function<void(LostStream, bool other_missing)> on_stream_lost;
  // The longest wait between two passes: one runs once each stream short of
  // a block has delivered one, and at least this often, so a stream that
  // stops delivering is padded.
  std::chrono::milliseconds pass_interval{100};
};

struct RecordingOutcome {
  // The first failure to write the file; a recording with one is truncated.
  std::optional<Error> write_error;
  std::uint64_t frames = 0;  // 48 kHz frames per channel handled in blocks
};

// The recording thread: reads the streams that give ready notices itself and
// starts a capture thread for each other one (and for each stream lost before
// the stop or missing at the start, which that thread looks for), runs the
// pipeline whenever a block pair can be cut (at least every `pass_interval`)
// until the stop flag is raised, then reads what was captured before the
// stop, closes the streams, writes what is left and finishes the file, so the
// file is complete when this returns.
RecordingOutcome capture_pipeline_thread(RecordingThreadArgs args);

}  // namespace talvoro::audio
