// Virtual time for tests. Nothing moves until the test calls `advance`, which
// fires the due timers in deadline order and runs the driven io_context until
// it is idle after each one, so a 6-hour wait takes microseconds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "core/src/runtime/parker.h"
#include "platform/api/time_source.h"

namespace talvoro::platform {

class SimTimeSource final : public TimeSource {
 public:
  explicit SimTimeSource(std::int64_t epoch_ms = 1'767'225'600'000);  // 2026-01-01T00:00:00Z

  Instant now() const override;
  std::int64_t now_epoch_ms() const override;
  boost::asio::awaitable<void> sleep_until(Instant deadline) override;

  // --- test face ---
  // The io_context whose handlers `advance` and `run_until_idle` run.
  void drive(boost::asio::io_context& io) { io_ = &io; }
  // Moves time forward by `d`, firing timers on the way.
  void advance(Duration d);
  // The computer sleeps for `d`: time jumps at once, and the timers that came
  // due meanwhile fire only afterwards, all late.
  void suspend(Duration d);
  // Runs ready handlers of the driven io_context.
  void run_until_idle();
  // Sets the wall clock without moving monotonic time (a clock change).
  void set_epoch_ms(std::int64_t ms);
  std::size_t pending_timers() const;
  // Forgets the waits still pending without waking them: their wake-ups
  // belong to the io_context, so they go before it does (a test that ends
  // with a task still waiting on virtual time).
  void drop_timers();

 private:
  using Key = std::pair<Instant, std::uint64_t>;
  mutable std::mutex m_;
  Instant now_;
  std::int64_t wall_offset_ms_;  // wall = offset + monotonic ms
  std::uint64_t seq_ = 0;
  std::map<Key, std::shared_ptr<rt::detail::Parker>> timers_;
  boost::asio::io_context* io_ = nullptr;
};

}  // namespace talvoro::platform
