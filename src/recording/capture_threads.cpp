#include "src/recording/capture_threads.h"

#include "base/threads.h"

#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/src/audio/capture_pipeline.h"

namespace talvoro::audio {
namespace {

constexpr std::chrono::milliseconds kReadWait{100};

// A thread that could not be started is simply left out: its channel stays
// empty and the pipeline pads that stream with silence.
template <class Body>
std::optional<std::thread> try_start(Body body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Where the packet's audio ends on the capture clock; none when it has no time.
std::optional<std::int64_t> packet_end(const platform::CapturePacket& p) {
  if (!p.time_100ns) return std::nullopt;
  const auto frames = static_cast<std::int64_t>(p.samples.size() / platform::kCaptureChannels);
  return *p.time_100ns + frames * 10'000'000 / platform::kCaptureRate;
}

}  // namespace

void run_capture_thread(const StopFlag& stop, platform::CaptureStream& stream, PacketChannel& out,
                        const platform::AudioPlatform* audio) {
  platform::CapturePacket packet;
  std::optional<std::int64_t> reached;  // the end of the audio sent so far
  bool receiver_gone = false;
  bool ended = false;
  auto send = [&] {
    reached = packet_end(packet);
    if (!out.send(std::move(packet))) return false;
    packet.time_100ns.reset();
    packet.samples = out.take_buffer();
    return true;
  };
  while (!stop.load(std::memory_order_relaxed)) {
    const auto st = stream.read(packet, kReadWait);
    if (st == platform::ReadStatus::ended) {
      ended = true;
      break;
    }
    if (st == platform::ReadStatus::timed_out) continue;
    if (!send()) {
      receiver_gone = true;
      break;
    }
  }
  // The stop: the server still holds what was captured since its last
  // fragment, and with whole 100 ms fragments that is a noticeable piece of
  // the last words.
  const auto delay = stream.delivery_delay();
  if (audio && reached && !ended && !receiver_gone && delay.count() > 0) {
    const std::int64_t stop_at = audio->capture_clock_now();
    const auto until = std::chrono::steady_clock::now() + delay;
    while (reached && *reached < stop_at) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (stream.read(packet, left) != platform::ReadStatus::packet || !send()) break;
    }
  }
  stream.close();
  out.doorbell().ring();  // the recording thread sees the end at once
}

void mic_capture_thread(platform::AudioPlatform& audio, std::optional<std::string> mik_id, const StopFlag& stop,
                        PacketChannel& out) {
  auto stream = audio.open_microphone(mik_id);
  if (!stream) return;
  run_capture_thread(stop, **stream, out);
}

ParticipantStream open_participant_stream(platform::AudioPlatform& audio, std::optional<std::uint32_t> pid,
                                          bool whole_pc) {
  ParticipantStream out;
  if (pid && !whole_pc) {
    if (auto per_process = audio.open_process_loopback(*pid)) {
      out.stream = std::move(*per_process);
      out.source = PesertaSumber::aplikasi;
      return out;
    }
    out.fallback = true;
  }
  if (auto system = audio.open_system_loopback()) {
    out.stream = std::move(*system);
  } else {
    // The meeting program's audio was wanted and the PC's sound is not there either.
    out.fallback = !whole_pc;
  }
  return out;
}

CaptureStreams open_capture_streams(platform::AudioPlatform& audio, const std::optional<std::string>& mik_id,
                                    std::optional<std::uint32_t> pid, bool whole_pc) {
  CaptureStreams s;
  if (auto mic = audio.open_microphone(mik_id)) s.mic = std::move(*mic);
  s.peserta = open_participant_stream(audio, pid, whole_pc);
  return s;
}

namespace {
void report_source(const ParticipantStream& p, PesertaSumberCell& cell, const LoopbackStatusFn& on_status) {
  cell.set(p.source);
  if (on_status) on_status(p.source, p.fallback);
}

// Reads `stream` into `out`; an end before the stop is reported once.
void capture_until_stopped(const platform::AudioPlatform& audio, const StopFlag& stop,
                           std::unique_ptr<platform::CaptureStream> stream, PacketChannel& out,
                           const std::function<void()>& on_lost) {
  if (!stream) return;
  run_capture_thread(stop, *stream, out, &audio);
  if (!stop.load() && on_lost) on_lost();
}
}  // namespace

void participant_capture_thread(platform::AudioPlatform& audio, std::optional<std::uint32_t> pid, bool whole_pc,
                                const StopFlag& stop, PacketChannel& out, PesertaSumberCell& cell,
                                const LoopbackStatusFn& on_status) {
  ParticipantStream p = open_participant_stream(audio, pid, whole_pc);
  report_source(p, cell, on_status);
  if (p.stream) run_capture_thread(stop, *p.stream, out, &audio);
}

RecordingOutcome capture_pipeline_thread(RecordingThreadArgs a) {
  auto& audio = *a.audio;
  const std::int64_t start = audio.capture_clock_now();
  // One doorbell for both channels: the recording thread sleeps until either
  // stream delivers.
  auto doorbell = std::make_shared<Doorbell>();
  auto mic_channel = std::make_shared<PacketChannel>(doorbell);
  auto peserta_channel = std::make_shared<PacketChannel>(doorbell);
  const auto& stop = *a.stop;

  if (!a.streams) a.streams = open_capture_streams(audio, a.mik_id, a.pid, a.whole_pc);
  // The participants' source is known before capture starts.
  report_source(a.streams->peserta, *a.peserta_cell, a.on_loopback_status);
  auto lost = [&a](LostStream which) {
    return [&a, which] {
      if (a.on_stream_lost) a.on_stream_lost(which);
    };
  };
  auto mic_thread = try_start([&audio, &stop, mic_channel, stream = std::move(a.streams->mic),
                               on_lost = lost(LostStream::mic)]() mutable {
    name_this_thread("talvoro-mik");
    capture_until_stopped(audio, stop, std::move(stream), *mic_channel, on_lost);
  });
  auto peserta_thread = try_start([&audio, &stop, peserta_channel, stream = std::move(a.streams->peserta.stream),
                                   on_lost = lost(LostStream::peserta)]() mutable {
    name_this_thread("talvoro-loopback");
    capture_until_stopped(audio, stop, std::move(stream), *peserta_channel, on_lost);
  });

  CapturePipeline pipe(start, *a.encoder, *a.live, *a.level);
  auto drain = [&] {
    mic_channel->drain([&](const platform::CapturePacket& p) { pipe.push_mic(p); });
    peserta_channel->drain([&](const platform::CapturePacket& p) { pipe.push_peserta(p); });
  };
  while (!stop.load()) {
    drain();
    pipe.run_pass(a.paused->load(), a.time->now_epoch_ms());
    if (stop.load()) break;
    doorbell->wait(a.pass_interval);
  }

  if (mic_thread) mic_thread->join();
  if (peserta_thread) peserta_thread->join();
  drain();
  mic_channel->close_receiver();
  peserta_channel->close_receiver();
  pipe.finish(a.paused->load());
  RecordingOutcome outcome{pipe.write_error(), pipe.frames_taken()};
  a.encoder.reset();  // closes the file
  return outcome;
}

}  // namespace talvoro::audio
