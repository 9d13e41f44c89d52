// The real clocks: CLOCK_MONOTONIC through std::chrono::steady_clock, the wall
// clock from CLOCK_REALTIME, and Asio's steady timers.
#pragma once

#include "platform/api/time_source.h"

namespace talvoro::platform {

class SystemTimeSource final : public TimeSource {
 public:
  Instant now() const override;
  std::int64_t now_epoch_ms() const override;
  boost::asio::awaitable<void> sleep_until(Instant deadline) override;
};

}  // namespace talvoro::platform
