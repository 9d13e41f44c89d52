/*
 * Lists the capture devices, shows a live microphone level, plays a two-note tone and finds out
 * whether per-process loopback works. The slow parts run on detached threads that hold shared_ptr
 * copies of the stop flag, the levels and a running count, so this state lives as long as a thread
 * needs it. The microphone test and the tone each write their own level under one mutex and read
 * the other's, so both can send complete "audio:level" events. Teardown sets the stop flag first
 * and then waits for the running count to reach zero.
 */
#include "src/recording/devices.h"

#include "base/threads.h"

#include <cmath>
#include <thread>

#include "core/src/audio/packet_channel.h"
#include "src/recording/capture_threads.h"
#include "src/shell/event_emitter.h"

namespace talvoro {

// --- the loopback probe ---

struct LoopbackSupportCache::Shared {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  // Empty means no answer yet, which is different from a stored false.
  std::optional<bool> value;
};

LoopbackSupportCache::LoopbackSupportCache(platform::AudioPlatform& audio, std::chrono::milliseconds bound)
    : audio_(audio), bound_(bound), s_(std::make_shared<Shared>()) {}

LoopbackSupportCache::~LoopbackSupportCache() {
  // A probe thread still running holds only the shared state and the
  // platform, which outlives this cache; give it its bound to finish.
  std::unique_lock lock(s_->m);
  if (s_->started) s_->cv.wait_for(lock, bound_, [&] { return s_->value.has_value(); });
}

// The first caller starts the probe and then waits like the others. A timeout returns false
// without storing it: with a bound of 2 s and a probe of 3 s, a caller at 0 s gets false at 2 s,
// while one at 2.5 s gets the real answer at 3 s.
bool LoopbackSupportCache::supported() {
  std::unique_lock lock(s_->m);
  if (s_->value) return *s_->value;
  if (!s_->started) {
    s_->started = true;
    try {
      std::thread([s = s_, &audio = audio_] {
        bool ok = false;
        try {
          ok = audio.probe_process_loopback().ok();
        } catch (...) {
          // An exception leaving the thread would end the process, so it becomes a stored "no",
          // which also wakes the waiters.
          ok = false;
        }
        std::lock_guard l(s->m);
        s->value = ok;
        s->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // The lock has been held since `started` was set, so nobody is waiting yet and no notify is
      // needed. The stored false also answers later calls, with no second try.
      s_->value = false;
      return false;
    }
  }
  // Bounded: a sound server that hangs must not hold up a recording start.
  if (!s_->cv.wait_for(lock, bound_, [&] { return s_->value.has_value(); })) return false;
  return *s_->value;
}

// --- devices ---

OrderedJson audio_devices_to_json(const AudioDevicesResult& r) {
  OrderedJson mics = OrderedJson::array();
  for (const auto& m : r.mics) {
    OrderedJson o = OrderedJson::object();
    o["id"] = m.id;
    o["nama"] = m.nama;
    o["bawaan"] = m.bawaan;
    mics.push_back(std::move(o));
  }
  OrderedJson j = OrderedJson::object();
  j["mics"] = std::move(mics);
  j["process_loopback_supported"] = r.process_loopback_supported;
  j["izin"] = mic_permission_text(r.izin);
  return j;
}

// The two notes last 9600 and 12000 frames, 200 and 250 ms. Each fades in and out over 720 frames
// (15 ms), so neither the ends nor the change of pitch clicks. At frame 360 of a note the fade-in
// factor is 0.5.
std::vector<float> build_test_tone() {
  constexpr std::size_t kFrames = 21600;
  constexpr std::size_t kFirst = 9600;
  constexpr std::size_t kSecond = 12000;
  constexpr double kFade = 720.0;
  std::vector<float> out(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const bool first = i < kFirst;
    const double len = first ? kFirst : kSecond;
    const double m = first ? static_cast<double>(i) : static_cast<double>(i - kFirst);
    const double two_pi_f = first ? 2764.6016 : 3483.2095;
    const double fade_out = std::min(1.0, std::max(0.0, len - m) / kFade);
    const double fade_in = std::min(1.0, m / kFade);
    // The phase runs on `i`, not on the position in the note, so the second note need not start at
    // a zero crossing; its fade-in starts at 0 and hides that.
    const double v = std::sin((static_cast<double>(i) / 48000.0) * two_pi_f) * fade_out * fade_in * 0.22;
    out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
  }
  return out;
}

namespace {

float level_of_packet(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float x : samples) {
    const double v = x;
    sum += v * v;
  }
  const double r = std::sqrt(sum / static_cast<double>(samples.size()));
  // Keeps digital silence away from log10, which has no finite value at 0.
  if (r <= 1e-9) return 0.0f;
  const double db = 20.0 * std::log10(r);
  if (db <= -60.0) return 0.0f;
  if (db >= -6.0) return 1.0f;
  return static_cast<float>((db + 60.0) / 54.0);
}

Status render_test_tone(platform::AudioPlatform& audio) {
  auto stream = audio.open_render();
  if (!stream) return fail(stream.error());
  const auto tone = build_test_tone();
  const auto started = std::chrono::steady_clock::now();
  std::size_t done = 0;
  const std::size_t frames = tone.size() / 2;
  // The two-second limit ends the loop when the stream stops accepting frames.
  while (done < frames && std::chrono::steady_clock::now() - started < std::chrono::seconds(2)) {
    // `done` counts frames while the span counts interleaved stereo samples, hence the factor of
    // two.
    auto n = (*stream)->write(std::span<const float>(tone).subspan(done * 2), std::chrono::milliseconds(20));
    if (!n) return fail(n.error());
    done += *n;
    if (*n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The buffered end of the tone is heard before the stream goes.
  return (*stream)->drain(std::chrono::milliseconds(500));
}

}  // namespace

// Counts the detached threads. begin() runs before a thread is created, so wait_idle() cannot see
// zero while one is still starting up.
struct AudioDevices::Threads {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  void begin() {
    std::lock_guard l(m);
    ++running;
  }
  void end() {
    std::lock_guard l(m);
    --running;
    cv.notify_all();
  }
};

AudioDevices::AudioDevices(AudioDevicesDeps deps) : d_(std::move(deps)), threads_(std::make_shared<Threads>()) {}

AudioDevices::~AudioDevices() {
  stop_level_monitor();
  (void)wait_idle(std::chrono::milliseconds(3000));
}

bool AudioDevices::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock l(threads_->m);
  return threads_->cv.wait_for(l, bound, [&] { return threads_->running == 0; });
}

AudioDevicesResult AudioDevices::list_audio_devices_blocking() {
  AudioDevicesResult r;
  // The answer is also written back to the shared cell, which the level events read.
  r.izin = d_.mic_permission_status ? d_.mic_permission_status() : d_.permission.get();
  d_.permission.set(r.izin);
  if (auto devices = d_.audio.capture_devices()) {
    for (auto& dev : *devices) {
      r.mics.push_back({dev.id, dev.name.empty() ? std::string("Mikrofon Windows") : dev.name, dev.is_default});
    }
  }
  r.process_loopback_supported = d_.loopback.supported();
  return r;
}

bool AudioDevices::mic_test_running() {
  std::lock_guard l(slot_m_);
  return test_stop_ != nullptr;
}

void AudioDevices::stop_level_monitor() {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard l(slot_m_);
    flag = std::exchange(test_stop_, nullptr);
    // Recorded even when no test is running, so that a start asked for earlier is still dropped.
    // The max keeps the time from moving backwards.
    last_change_ = std::max(last_change_, std::chrono::steady_clock::now());
  }
  if (flag) flag->store(true);
}

void AudioDevices::start_mic_test(std::optional<std::string> mic, std::chrono::steady_clock::time_point asked) {
  // The running test's flag is swapped for the new one in one step: two
  // starts at once must not both find the slot empty and leave one test that
  // no stop can reach.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> previous;
  {
    std::lock_guard l(slot_m_);
    // A start asked for at 100 ms that runs at 150 ms, after a stop at 120 ms, returns here and
    // leaves the slot as it is.
    if (asked < last_change_) return;  // overtaken by a later stop or start
    last_change_ = asked;
    previous = std::exchange(test_stop_, stop);
  }
  if (previous) previous->store(true);
  // This may block for the probe's bound. The flag is already in the slot, so a stop arriving
  // meanwhile is seen by the new thread's first loop check.
  const bool whole_pc = !d_.loopback.supported();
  auto threads = threads_;
  threads->begin();
  try {
    std::thread([d = d_, mic = std::move(mic), stop, whole_pc, level_m = level_m_, level = level_, tone = tone_level_,
                 threads] {
      name_this_thread("talvoro-uji-mik");
      audio::PacketChannel channel;
      std::atomic<bool> capture_ended{false};
      std::optional<std::thread> capture;
      try {
        // The capture thread borrows this thread's locals by reference, so it must be joined
        // before they go. If it cannot be started, the loop still runs and reports level 0.
        capture.emplace([&] {
          audio::mic_capture_thread(d.audio, mic, *stop, channel);
          capture_ended.store(true);
        });
      } catch (const std::system_error&) {
      }
      float current = 0.0f;
      bool first = true;
      std::int64_t last_ms = 0;
      while (!stop->load()) {
        // Read before draining: once the capture has ended and its last
        // packets are drained, the microphone is gone (unplugged, server
        // lost) and its last level must not stay on the meter.
        const bool ended = capture_ended.load();
        bool drained = false;
        channel.drain([&](const platform::CapturePacket& p) {
          // The newest packet wins; a pass without packets keeps the previous level.
          current = level_of_packet(p.samples);
          drained = true;
        });
        if (ended && !drained) current = 0.0f;
        float peserta = 0.0f;
        {
          std::lock_guard l(*level_m);
          *level = current;
          peserta = *tone;
        }
        const std::int64_t now = d.time.steady_ms();
        // Limits events to one per 34 ms. With passes at 0, 25, 50, 75 and 100 ms, events go out
        // at 0, 50 and 100.
        if (first || now - last_ms >= 34) {
          first = false;
          last_ms = now;
          d.events.emit_all("audio:level",
                            audio_level_payload(current, peserta, whole_pc, mic_permission_text(d.permission.get())));
        }
        std::this_thread::sleep_for(d.test_pass);
      }
      if (capture) capture->join();
      channel.close_receiver();
      threads->end();
    }).detach();
  } catch (const std::system_error&) {
    // No thread exists to call end(), and a count left raised would make wait_idle() run into its
    // bound.
    threads->end();
  }
}

void AudioDevices::play_test_tone() {
  bool expected = false;
  // The atomic exchange lets one of several simultaneous callers through.
  if (!tone_playing_->compare_exchange_strong(expected, true)) return;
  const bool whole_pc = !d_.loopback.supported();
  auto threads = threads_;
  threads->begin();
  try {
    std::thread([d = d_, whole_pc, level_m = level_m_, level = level_, tone = tone_level_, playing = tone_playing_,
                 threads] {
      name_this_thread("talvoro-nada-uji");
      std::optional<std::thread> output;
      try {
        output.emplace([&] { (void)render_test_tone(d.audio); });
      } catch (const std::system_error&) {
      }
      // Fixed meter values, not measured ones. Six steps of the default 80 ms make 480 ms, just
      // over the tone's 450, and the final 0 leaves the shared tone level at rest.
      for (float peserta : {0.45f, 0.72f, 0.68f, 0.5f, 0.25f, 0.0f}) {
        float anda = 0.0f;
        {
          std::lock_guard l(*level_m);
          anda = *level;
          *tone = peserta;
        }
        d.events.emit_all("audio:level",
                          audio_level_payload(anda, peserta, whole_pc, mic_permission_text(d.permission.get())));
        std::this_thread::sleep_for(d.tone_step);
      }
      // Joined before `playing` is cleared, so a new tone cannot start while this one's stream is
      // still draining.
      if (output) output->join();
      playing->store(false);
      threads->end();
    }).detach();
  } catch (const std::system_error&) {
    tone_playing_->store(false);
    threads->end();
  }
}

}  // namespace talvoro
