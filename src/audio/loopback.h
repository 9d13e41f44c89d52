// Whether this PC can capture one process tree's sound, asked once per run.
#pragma once

#include <mutex>
#include <optional>

#include "platform/api/audio.h"

namespace talvoro::audio {

class ProcessLoopbackSupport {
 public:
  explicit ProcessLoopbackSupport(platform::AudioPlatform& audio) : audio_(audio) {}

  // The first call probes on a thread of its own; concurrent callers wait for
  // that one probe, later calls read the cached answer. A probe that cannot
  // run, fails or throws counts as unsupported.
  bool get();

 private:
  platform::AudioPlatform& audio_;
  std::mutex m_;
  std::optional<bool> cached_;
};

}  // namespace talvoro::audio
