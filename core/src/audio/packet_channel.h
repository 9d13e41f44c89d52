// The unbounded channel from a capture thread to the recording thread. The
// capture side sends; the recording side drains and may sleep on a doorbell
// that each of its channels rings once a block's worth of audio (100 ms) is
// waiting, so it wakes about as often as it has work instead of polling.
// Sample buffers that the recording side is done with go back to the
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

// Rung by the streams of a recording, each with a bit of its own; the
// recording thread waits on it for the streams it still needs.
class Doorbell {
 public:
  static constexpr unsigned kMic = 1;
  static constexpr unsigned kPeserta = 2;
  static constexpr unsigned kAny = kMic | kPeserta;
  enum class Until { any, every };

  void ring(unsigned who) {
    bool wake = false;
    {
      std::lock_guard lock(m_);
      rings_ |= who;
      wake = waiting_ && answered();
    }
    if (wake) cv_.notify_all();
  }
  // Waits until one of `wanted` (or each of them) rang since the last wait
  // returned, or `bound` passes. The other rings are forgotten: the reader
  // drains every stream after a wait anyway.
  void wait(std::chrono::milliseconds bound, unsigned wanted = kAny, Until until = Until::any) {
    std::unique_lock lock(m_);
    wanted_ = wanted;
    until_ = until;
    waiting_ = true;
    cv_.wait_for(lock, bound, [&] { return answered(); });
    waiting_ = false;
    rings_ = 0;
  }

 private:
  bool answered() const {
    const unsigned rung = rings_ & wanted_;
    return until_ == Until::any ? rung != 0 : rung == wanted_;
  }

  std::mutex m_;
  std::condition_variable cv_;
  unsigned rings_ = 0;
  // Of the wait that runs:
  bool waiting_ = false;
  unsigned wanted_ = kAny;
  Until until_ = Until::any;
};

class PacketChannel {
 public:
  explicit PacketChannel(std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>(),
                         unsigned who = Doorbell::kAny)
      : doorbell_(std::move(doorbell)), who_(who) {}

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
    if (ring) doorbell_->ring(who_);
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
  const unsigned who_;
  std::mutex m_;
  std::deque<platform::CapturePacket> queue_;
  std::deque<platform::CapturePacket> taken_;  // recording side only
  std::vector<std::vector<float>> spare_;
  std::size_t pending_frames_ = 0;
  bool rung_ = false;
  bool receiver_gone_ = false;
};

}  // namespace talvoro::audio
