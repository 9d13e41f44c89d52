/*
 * Holds the mutex through the probe and its join, so callers that waited find the cached answer.
 */
#include "src/audio/loopback.h"

#include <exception>
#include <thread>

namespace talvoro::audio {

bool ProcessLoopbackSupport::get() {
  std::lock_guard lock(m_);
  if (cached_) return *cached_;
  bool supported = false;
  try {
    std::thread probe([this, &supported] {
      try {
        supported = audio_.probe_process_loopback().ok();
      } catch (...) {
        // An exception leaving a thread function would call std::terminate.
        supported = false;
      }
    });
    probe.join();
  } catch (const std::system_error&) {
    supported = false;
  }
  cached_ = supported;
  return supported;
}

}  // namespace talvoro::audio
