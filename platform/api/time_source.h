// The one source of time: the monotonic clock, the wall clock and the timers.
// Every wait of the program goes through it, so tests run timers in virtual
// time (platform/sim/sim_time_source.h).
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace talvoro::platform {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using Duration = SteadyClock::duration;

class TimeSource {
 public:
  virtual ~TimeSource() = default;

  // Monotonic time; thread-safe.
  virtual Instant now() const = 0;
  // Wall-clock milliseconds since the Unix epoch (0 for a clock before 1970); thread-safe.
  virtual std::int64_t now_epoch_ms() const = 0;
  // Completes once now() >= deadline. Cancellable: a cancelled wait throws
  // boost::system::system_error with boost::asio::error::operation_aborted.
  // Must be awaited on the runtime's executor.
  virtual boost::asio::awaitable<void> sleep_until(Instant deadline) = 0;

  boost::asio::awaitable<void> sleep_for(Duration d) { return sleep_until(now() + d); }
  // Monotonic milliseconds from an arbitrary origin: for spacing that a clock
  // change must not upset.
  std::int64_t steady_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }
};

}  // namespace talvoro::platform
