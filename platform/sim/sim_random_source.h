// Scripted random bytes: tests queue the exact bytes the next draws return;
// with nothing queued the draws count up from 0 so results stay fixed.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/api/random_source.h"

namespace talvoro::platform {

class SimRandomSource final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    std::lock_guard lock(m_);
    ++draws_;
    if (failing_) return fail("sumber acak gagal");
    for (auto& b : out) {
      if (!queued_.empty()) {
        b = queued_.front();
        queued_.pop_front();
      } else {
        b = counter_++;
      }
    }
    return {};
  }

  // --- test face ---
  void queue(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  }
  void set_failing(bool on) {
    std::lock_guard lock(m_);
    failing_ = on;
  }
  int draws() const {
    std::lock_guard lock(m_);
    return draws_;
  }

 private:
  mutable std::mutex m_;
  std::deque<std::uint8_t> queued_;
  std::uint8_t counter_ = 0;
  bool failing_ = false;
  int draws_ = 0;
};

}  // namespace talvoro::platform
