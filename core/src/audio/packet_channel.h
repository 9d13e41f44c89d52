// The unbounded channel from a capture thread to the recording thread. The
// capture side sends; the recording side drains and may sleep on a doorbell
// that any of its channels rings once a block's worth of audio (100 ms) is
// waiting, so it wakes about as often as it has work instead of polling. Sample buffers that the recording side is done with go back to the
// channel and are handed to the capture side again, so a running recording
// allocates nothing per packet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/api/audio.h"

namespace talvoro::audio {

// Rung by every send; the recording thread waits on it.
class Doorbell {
 public:
  void ring() {
    {
      std::lock_guard lock(m_);
      ++rings_;
    }
    cv_.notify_all();
  }
  // Waits until rung since the last wait returned, or `bound` passes.
  void wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, bound, [&] { return rings_ != seen_; });
    seen_ = rings_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t rings_ = 0;
  std::uint64_t seen_ = 0;
};

class PacketChannel {
 public:
  explicit PacketChannel(std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>())
      : doorbell_(std::move(doorbell)) {}

  // Frames of 48 kHz audio that make the channel ring: one pipeline block.
  static constexpr std::size_t kRingFrames = 4800;

  // False once the receiver is gone: the capture thread then stops.
  bool send(platform::CapturePacket packet) {
    bool ring = false;
    {
      std::lock_guard lock(m_);
      if (receiver_gone_) return false;
      pending_frames_ += packet.samples.size() / platform::kCaptureChannels;
      queue_.push_back(std::move(packet));
      if (pending_frames_ >= kRingFrames && !rung_) ring = rung_ = true;
    }
    if (ring) doorbell_->ring();
    return true;
  }
  // Calls `f` for every packet pending now, in order; never waits. The
  // packets' buffers are kept for `take_buffer`.
  template <class F>
  void drain(F&& f) {
    {
      std::lock_guard lock(m_);
      taken_.swap(queue_);
      pending_frames_ = 0;
      rung_ = false;
    }
    for (auto& p : taken_) f(p);
    std::lock_guard lock(m_);
    for (auto& p : taken_) {
      if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(p.samples));
    }
    taken_.clear();
  }
  // An empty buffer for the next packet, with the capacity of a spent one
  // when there is one.
  std::vector<float> take_buffer() {
    std::lock_guard lock(m_);
    if (spare_.empty()) return {};
    std::vector<float> b = std::move(spare_.back());
    spare_.pop_back();
    b.clear();
    return b;
  }
  void close_receiver() {
    std::lock_guard lock(m_);
    receiver_gone_ = true;
    queue_.clear();
    spare_.clear();
  }
  Doorbell& doorbell() { return *doorbell_; }

 private:
  static constexpr std::size_t kSpareBuffers = 16;
  std::shared_ptr<Doorbell> doorbell_;
  std::mutex m_;
  std::deque<platform::CapturePacket> queue_;
  std::deque<platform::CapturePacket> taken_;  // recording side only
  std::vector<std::vector<float>> spare_;
  std::size_t pending_frames_ = 0;
  bool rung_ = false;
  bool receiver_gone_ = false;
};

}  // namespace talvoro::audio
