// The audio services that need no recording: the microphone list with the
// PC's capture abilities, the microphone test and the test tone, and the
// once-per-run probe of per-process loopback. Levels reach the pages through
// the same "audio:level" event as during a recording.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/base/events.h"
#include "core/src/base/json.h"
#include "core/src/detection/mic_permission.h"
#include "platform/api/audio.h"
#include "platform/api/time_source.h"

namespace talvoro {

// Whether per-process loopback works here, probed once per run on a thread
// of its own. Concurrent callers share the one probe; nobody waits longer
// than `bound` for it (a probe still running then counts as "no" and its
// late answer is kept for later callers).
class LoopbackSupportCache {
 public:
  LoopbackSupportCache(platform::AudioPlatform& audio, std::chrono::milliseconds bound);
  ~LoopbackSupportCache();
  bool supported();

 private:
  struct Shared;
  platform::AudioPlatform& audio_;
  std::chrono::milliseconds bound_;
  std::shared_ptr<Shared> s_;
};

struct MicInfo {
  std::string id;
  std::string nama;
  bool bawaan = false;
};

struct AudioDevicesResult {
  std::vector<MicInfo> mics;
  bool process_loopback_supported = false;
  MicPermission izin = MicPermission::diizinkan;
};
OrderedJson audio_devices_to_json(const AudioDevicesResult& r);

// The test tone: 450 ms of 48 kHz stereo float, 440 Hz then 554.37 Hz.
std::vector<float> build_test_tone();

struct AudioDevicesDeps {
  platform::AudioPlatform& audio;
  const platform::TimeSource& time;  // wall clock of the level events
  EventSink& events;
  MicPermissionCell& permission;
  LoopbackSupportCache& loopback;
  std::function<MicPermission()> mic_permission_status;  // empty: the cell's value
  std::chrono::milliseconds test_pass{25};
  std::chrono::milliseconds tone_step{80};
};

class AudioDevices {
 public:
  explicit AudioDevices(AudioDevicesDeps deps);
  // Ends a running test and waits for a playing tone.
  ~AudioDevices();

  // Blocking; device errors only shorten the list.
  AudioDevicesResult list_audio_devices_blocking();
  // Restarts the microphone test on `mic` (absent: the default microphone).
  // `asked`: when the start was asked for. A start that only comes to run
  // after a later stop or start (it waits for the blocking pool, while a stop
  // is answered at once) does nothing.
  void start_mic_test(std::optional<std::string> mic,
                      std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now());
  // Ends the running microphone test, if any, and every start asked before.
  void stop_level_monitor();
  // Starts the tone unless one is playing.
  void play_test_tone();

  bool tone_playing() const { return tone_playing_->load(); }
  bool mic_test_running();
  // Waits (real time) until the started test and tone threads have ended.
  bool wait_idle(std::chrono::milliseconds bound);

 private:
  struct Threads;
  AudioDevicesDeps d_;
  std::mutex slot_m_;
  std::shared_ptr<std::atomic<bool>> test_stop_;
  std::chrono::steady_clock::time_point last_change_{};  // under slot_m_: of the latest start or stop
  std::shared_ptr<std::mutex> level_m_ = std::make_shared<std::mutex>();
  std::shared_ptr<float> level_ = std::make_shared<float>(0.0f);
  // The test tone's level while it plays, 0 otherwise: both threads emit
  // both levels, so neither meter drops to 0 between the other's events.
  std::shared_ptr<float> tone_level_ = std::make_shared<float>(0.0f);
  std::shared_ptr<std::atomic<bool>> tone_playing_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Threads> threads_;
};

}  // namespace talvoro
