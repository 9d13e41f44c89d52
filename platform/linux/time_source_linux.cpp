/*
 * Supplies monotonic time, wall time in epoch milliseconds and a coroutine sleep from the system's
 * clocks.
 */
#include "platform/linux/time_source_linux.h"

#include <time.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/src/base/time_format.h"

namespace talvoro::platform {

Instant SystemTimeSource::now() const { return SteadyClock::now(); }

std::int64_t SystemTimeSource::now_epoch_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return epoch_ms_from_unix_time(ts.tv_sec, ts.tv_nsec);
}

// A deadline already past ends the wait without delay; a cancelled wait reaches the awaiting
// coroutine as an exception.
boost::asio::awaitable<void> SystemTimeSource::sleep_until(Instant deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace talvoro::platform
