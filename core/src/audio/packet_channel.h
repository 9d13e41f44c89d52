// The unbounded channel from a capture thread to the recording thread. The
// capture side only sends; the recording side drains without waiting.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "platform/api/audio.h"

namespace talvoro::audio {

class PacketChannel {
 public:
  // False once the receiver is gone: the capture thread then stops.
  bool send(platform::CapturePacket packet) {
    std::lock_guard lock(m_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(packet));
    return true;
  }
  // Calls `f` for every packet pending now, in order; never waits.
  template <class F>
  void drain(F&& f) {
    std::deque<platform::CapturePacket> taken;
    {
      std::lock_guard lock(m_);
      taken.swap(queue_);
    }
    for (auto& p : taken) f(p);
  }
  void close_receiver() {
    std::lock_guard lock(m_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex m_;
  std::deque<platform::CapturePacket> queue_;
  bool receiver_gone_ = false;
};

}  // namespace talvoro::audio
