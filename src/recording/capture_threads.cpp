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
std::optional<std::thread> try_start(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

void run_capture_thread(const StopFlag& stop, platform::CaptureStream& stream, PacketChannel& out) {
  platform::CapturePacket packet;
  while (!stop.load(std::memory_order_relaxed)) {
    const auto st = stream.read(packet, kReadWait);
    if (st == platform::ReadStatus::ended) break;
    if (st == platform::ReadStatus::timed_out) continue;
    if (!out.send(std::move(packet))) break;
    packet.time_100ns.reset();
    packet.samples = out.take_buffer();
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

void participant_capture_thread(platform::AudioPlatform& audio, std::optional<std::uint32_t> pid, bool whole_pc,
                                const StopFlag& stop, PacketChannel& out, PesertaSumberCell& cell,
                                const LoopbackStatusFn& on_status) {
  auto report = [&](PesertaSumber s, bool fallback) {
    cell.set(s);
    if (on_status) on_status(s, fallback);
  };
  std::unique_ptr<platform::CaptureStream> stream;
  bool fallback = false;
  if (pid && !whole_pc) {
    auto per_process = audio.open_process_loopback(*pid);
    if (per_process) {
      report(PesertaSumber::aplikasi, false);
      run_capture_thread(stop, **per_process, out);
      return;
    }
    fallback = true;
  }
  auto system = audio.open_system_loopback();
  if (!system) {
    // The meeting program's audio was wanted and the PC's sound is not there either.
    report(PesertaSumber::suara_pc, !whole_pc);
    return;
  }
  report(PesertaSumber::suara_pc, fallback);
  run_capture_thread(stop, **system, out);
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

  auto mic_thread = try_start([&audio, mik = a.mik_id, &stop, mic_channel] {
    name_this_thread("talvoro-mik");
    mic_capture_thread(audio, mik, stop, *mic_channel);
  });
  auto cell = a.peserta_cell;
  auto peserta_thread = try_start([&audio, pid = a.pid, whole = a.whole_pc, &stop, peserta_channel, cell,
                                   status = a.on_loopback_status] {
    name_this_thread("talvoro-loopback");
    participant_capture_thread(audio, pid, whole, stop, *peserta_channel, *cell, status);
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
