#include "src/recording/capture_threads.h"

#include "base/threads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/src/audio/capture_pipeline.h"

namespace talvoro::audio {
namespace {

constexpr std::chrono::milliseconds kReadWait{100};
// A stream that is gone keeps time up to this long before now: a stream found
// again hands out its first audio about a fragment after it was captured, and
// the gap up to it is padded when it comes.
constexpr std::int64_t kGoneLag100ns = 300 * 10'000;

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

// After the stop: reads from `stream` what it captured before `stop_at` and
// still holds, until `until`, handing each packet to `take` (which moves
// `reached` on, or returns false to stop reading).
template <class Take>
void read_what_is_on_its_way(platform::CaptureStream& stream, platform::CapturePacket& packet,
                             const std::optional<std::int64_t>& reached, std::int64_t stop_at,
                             std::chrono::steady_clock::time_point until, Take take) {
  while (reached && *reached < stop_at) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (stream.read(packet, left) != platform::ReadStatus::packet || !take()) break;
  }
}

}  // namespace

CaptureRun run_capture_thread(const StopFlag& stop, platform::CaptureStream& stream, PacketChannel& out,
                              const platform::AudioPlatform* audio) {
  platform::CapturePacket packet;
  std::optional<std::int64_t> reached;  // the end of the audio sent so far
  bool receiver_gone = false;
  bool ended = false;
  bool delivered = false;
  auto send = [&] {
    reached = packet_end(packet);
    if (!out.send(std::move(packet))) return false;
    delivered = true;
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
    read_what_is_on_its_way(stream, packet, reached, audio->capture_clock_now(), std::chrono::steady_clock::now() + delay,
                            send);
  }
  stream.close();
  out.doorbell().ring(Doorbell::kAny);  // the recording thread sees the end at once
  if (receiver_gone) return {CaptureEnd::receiver_gone, delivered};
  return {ended ? CaptureEnd::stream_ended : CaptureEnd::stopped, delivered};
}

void mic_capture_thread(platform::AudioPlatform& audio, std::optional<std::string> mik_id, const StopFlag& stop,
                        PacketChannel& out) {
  auto stream = audio.open_microphone(mik_id);
  if (!stream) return;
  (void)run_capture_thread(stop, **stream, out);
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

// Opens a stream of the same source again; null while it cannot be found.
using OpenAgainFn = std::function<std::unique_ptr<platform::CaptureStream>()>;

// Waits `d` in short steps; false when the stop came first.
bool wait_unless_stopped(const StopFlag& stop, std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.load()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds{20}));
  }
  return false;
}

// A capture thread's body: reads `stream` (none: it is already gone) into
// `out`, and when it ends before the stop looks for its source again every
// `retry`, reading what it finds on into the same channel; `gone` is set while
// nothing is read, so the recording thread keeps the stream's time. A source
// still missing after kTriesBeforeLost tries (opens that failed, streams found
// that ended with nothing read) is told through `on_lost` (the caller tells
// the user once). A source that was not there at the start (`was_there`
// false) is looked for the same way, and told only once it has been found and
// lost again.
void capture_and_find_again(const platform::AudioPlatform& audio, const StopFlag& stop,
                            std::unique_ptr<platform::CaptureStream> stream, bool was_there,
                            const OpenAgainFn& open_again, PacketChannel& out, std::atomic<bool>& gone,
                            const std::function<void()>& on_lost, std::chrono::milliseconds retry) {
  int tries = 0;
  auto failed_try = [&] {
    if (was_there && ++tries == kTriesBeforeLost && on_lost) on_lost();
  };
  bool found_again = false;
  for (;;) {
    if (stream) {
      const CaptureRun run = run_capture_thread(stop, *stream, out, &audio);
      stream.reset();
      if (run.end != CaptureEnd::stream_ended || stop.load()) return;
      if (run.delivered) {
        tries = 0;
      } else if (found_again) {
        failed_try();
      }
    }
    gone.store(true);
    if (!wait_unless_stopped(stop, retry)) return;
    {
      // A server that came back but does not answer must not hold up the stop.
      const platform::GiveUpOpensWhen give_up(stop);
      stream = open_again();
    }
    found_again = stream != nullptr;
    if (found_again) {
      was_there = true;
      gone.store(false);
    } else {
      failed_try();
    }
  }
}
}  // namespace

namespace {

// A stream the recording thread reads itself: the stream rings the doorbell
// once a block is readable, so no capture thread relays its packets (each
// relay is one more thread woken per fragment).
struct DirectStream {
  std::unique_ptr<platform::CaptureStream> stream;  // null once handed to a thread that looks for it again
  bool peserta = false;
  bool ended = false;
  std::optional<std::int64_t> reached;  // the end of the audio read so far
};

void push_to(CapturePipeline& pipe, DirectStream& d, const platform::CapturePacket& p) {
  d.reached = packet_end(p);
  if (d.peserta) {
    pipe.push_peserta(p);
  } else {
    pipe.push_mic(p);
  }
}

// Everything readable now.
void read_ready(CapturePipeline& pipe, DirectStream& d, platform::CapturePacket& packet) {
  if (d.ended || !d.stream) return;
  for (;;) {
    const auto st = d.stream->read(packet, std::chrono::milliseconds{0});
    if (st == platform::ReadStatus::packet) {
      push_to(pipe, d, packet);
      continue;
    }
    if (st == platform::ReadStatus::ended) d.ended = true;
    return;
  }
}

// At the stop, as a capture thread does: the audio captured before it that is
// still on its way (up to each stream's delivery delay), then the close.
void finish_direct(const platform::AudioPlatform& audio, CapturePipeline& pipe, std::vector<DirectStream>& direct,
                   platform::CapturePacket& packet) {
  const std::int64_t stop_at = audio.capture_clock_now();
  const auto stopped = std::chrono::steady_clock::now();
  for (auto& d : direct) {
    if (!d.stream) continue;
    if (!d.ended) {
      read_what_is_on_its_way(*d.stream, packet, d.reached, stop_at, stopped + d.stream->delivery_delay(), [&] {
        push_to(pipe, d, packet);
        return true;
      });
    }
    d.stream->close();
  }
}

}  // namespace

RecordingOutcome capture_pipeline_thread(RecordingThreadArgs a) {
  auto& audio = *a.audio;
  const std::int64_t start = audio.capture_clock_now();
  // One doorbell for both streams: the recording thread sleeps until a stream
  // it waits for has a block's worth.
  auto doorbell = std::make_shared<Doorbell>();
  auto mic_channel = std::make_shared<PacketChannel>(doorbell, Doorbell::kMic);
  auto peserta_channel = std::make_shared<PacketChannel>(doorbell, Doorbell::kPeserta);
  const auto& stop = *a.stop;

  if (!a.streams) a.streams = open_capture_streams(audio, a.mik_id, a.pid, a.whole_pc);
  // The participants' source is known before capture starts.
  report_source(a.streams->peserta, *a.peserta_cell, a.on_loopback_status);
  // A stream lost midway is looked for as at the start: the microphone by its
  // id (else the default), the participants by the meeting program's process
  // (else the whole PC), reporting the source found.
  const OpenAgainFn mic_again = [&audio, &a]() -> std::unique_ptr<platform::CaptureStream> {
    auto s = audio.open_microphone(a.mik_id);
    return s ? std::move(*s) : nullptr;
  };
  const OpenAgainFn peserta_again = [&audio, &a]() -> std::unique_ptr<platform::CaptureStream> {
    ParticipantStream p = open_participant_stream(audio, a.pid, a.whole_pc);
    if (p.stream) report_source(p, *a.peserta_cell, a.on_loopback_status);
    return std::move(p.stream);
  };
  // A stream that could not be opened is gone from the start.
  std::atomic<bool> mic_gone{!a.streams->mic};
  std::atomic<bool> peserta_gone{!a.streams->peserta.stream};
  // A loss is told once per stream. One told while the other stream is
  // missing too says so, and stands for the other's loss as well.
  std::mutex told_m;
  bool mic_told = false;
  bool peserta_told = false;
  const std::function<void(LostStream)> tell_lost = [&](LostStream which) {
    const bool peserta = which == LostStream::peserta;
    const bool other_missing = (peserta ? mic_gone : peserta_gone).load();
    {
      std::lock_guard g(told_m);
      bool& told = peserta ? peserta_told : mic_told;
      if (told) return;
      told = true;
      if (other_missing) (peserta ? mic_told : peserta_told) = true;
    }
    if (a.on_stream_lost) a.on_stream_lost(which, other_missing);
  };
  // A capture thread reads a stream that gives no ready notices, and looks for
  // any stream again once it is lost or while it has not been found.
  auto start_thread = [&](std::unique_ptr<platform::CaptureStream> stream, LostStream which, bool was_there) {
    const bool peserta = which == LostStream::peserta;
    return try_start([&audio, &stop, &a, &tell_lost, which, was_there,
                      channel = peserta ? peserta_channel : mic_channel,
                      again = &(peserta ? peserta_again : mic_again), gone = &(peserta ? peserta_gone : mic_gone),
                      stream = std::move(stream)]() mutable {
      name_this_thread(which == LostStream::peserta ? "talvoro-loopback" : "talvoro-mik");
      capture_and_find_again(audio, stop, std::move(stream), was_there, *again, *channel, *gone,
                             [&tell_lost, which] { tell_lost(which); }, a.reopen_interval);
    });
  };
  // Each stream is read here when it gives ready notices, else by a capture
  // thread of its own.
  std::vector<DirectStream> direct;
  auto start_reading = [&](std::unique_ptr<platform::CaptureStream> stream,
                           LostStream which) -> std::optional<std::thread> {
    if (!stream) return start_thread(nullptr, which, /*was_there=*/false);
    const unsigned bit = which == LostStream::peserta ? Doorbell::kPeserta : Doorbell::kMic;
    if (stream->notify_when_ready([doorbell, bit] { doorbell->ring(bit); }, PacketChannel::kRingFrames)) {
      direct.push_back({std::move(stream), which == LostStream::peserta});
      return std::nullopt;
    }
    return start_thread(std::move(stream), which, /*was_there=*/true);
  };
  auto mic_thread = start_reading(std::move(a.streams->mic), LostStream::mic);
  auto peserta_thread = start_reading(std::move(a.streams->peserta.stream), LostStream::peserta);

  CapturePipeline pipe(start, *a.encoder, *a.live, *a.level);
  platform::CapturePacket packet;
  auto drain = [&] {
    for (auto& d : direct) read_ready(pipe, d, packet);
    mic_channel->drain([&](const platform::CapturePacket& p) { pipe.push_mic(p); });
    peserta_channel->drain([&](const platform::CapturePacket& p) { pipe.push_peserta(p); });
  };
  // A wait is for every stream short of a block: a pair needs them all, and
  // the ring of one that holds a block would only take it further ahead. So
  // with both streams delivering the thread wakes once per block pair, even
  // when their fragments come one right after the other. A silent stream is
  // padded once the bound has passed; after a pass that padded, any ring of
  // the other paces the passes again. A stream read here that has ended is
  // not waited for.
  auto reading = [&](bool peserta) {
    if ((peserta ? peserta_gone : mic_gone).load()) return false;
    for (const auto& d : direct) {
      if (d.peserta == peserta && d.stream) return !d.ended;
    }
    return (peserta ? peserta_thread : mic_thread).has_value();
  };
  // A stream read here that ended before the stop: a thread looks for it again.
  auto hand_over_the_lost = [&] {
    for (auto& d : direct) {
      if (!d.ended || !d.stream || stop.load()) continue;
      d.stream->close();
      d.stream.reset();
      auto& thread = d.peserta ? peserta_thread : mic_thread;
      thread = start_thread(nullptr, d.peserta ? LostStream::peserta : LostStream::mic, /*was_there=*/true);
    }
  };
  // A stream that is gone keeps time, so the file goes on (silence) even when
  // neither stream delivers.
  auto keep_time_of_the_gone = [&] {
    const bool mic = mic_gone.load();
    const bool peserta = peserta_gone.load();
    if (!mic && !peserta) return;
    const std::int64_t until = audio.capture_clock_now() - kGoneLag100ns;
    if (mic) pipe.keep_mic_until(until);
    if (peserta) pipe.keep_peserta_until(until);
  };
  auto wait_for_work = [&](bool padded) {
    unsigned short_of_a_block = 0;
    if (reading(false) && pipe.mic().held_frames() < Penyelaras::kBlockFrames) {
      short_of_a_block |= Doorbell::kMic;
    }
    if (reading(true) && pipe.peserta().held_frames() < Penyelaras::kBlockFrames) {
      short_of_a_block |= Doorbell::kPeserta;
    }
    if (padded || short_of_a_block == 0) {
      doorbell->wait(a.pass_interval);
    } else {
      doorbell->wait(a.pass_interval, short_of_a_block, Doorbell::Until::every);
    }
  };
  while (!stop.load()) {
    drain();
    hand_over_the_lost();
    keep_time_of_the_gone();
    const std::uint64_t padded_before = pipe.pairs_padded();
    pipe.run_pass(a.paused->load(), a.time->steady_ms());
    if (stop.load()) break;
    wait_for_work(pipe.pairs_padded() != padded_before);
  }

  drain();
  finish_direct(audio, pipe, direct, packet);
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
