/*
 * Keeps a hand-moved clock and a map of parked coroutines ordered by deadline. sleep_until adds
 * entries; advance steps the clock to each due deadline, wakes its waiter and runs the driven
 * io_context in between, so timers added by resumed tasks are still served. The mutex is released
 * before handlers run, because they call back into this class.
 */
#include "platform/sim/sim_time_source.h"

namespace talvoro::platform {
namespace {

std::int64_t ms_of(Instant t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

SimTimeSource::SimTimeSource(std::int64_t epoch_ms)
    : now_(Instant{} + std::chrono::hours(1000)), wall_offset_ms_(epoch_ms - ms_of(now_)) {}

Instant SimTimeSource::now() const {
  std::lock_guard lock(m_);
  return now_;
}

std::int64_t SimTimeSource::now_epoch_ms() const {
  std::lock_guard lock(m_);
  const std::int64_t ms = wall_offset_ms_ + ms_of(now_);
  return ms < 0 ? 0 : ms;
}

boost::asio::awaitable<void> SimTimeSource::sleep_until(Instant deadline) {
  auto p = co_await rt::detail::make_parker();
  Key key;
  {
    std::lock_guard lock(m_);
    if (deadline <= now_) co_return;
    // The sequence number keeps equal deadlines as separate entries, woken in order of arrival.
    key = Key{deadline, seq_++};
    timers_.emplace(key, p);
  }
  const bool woken = co_await p->wait();
  if (!woken) {
    std::lock_guard lock(m_);
    // A cancelled wait removes its own entry, so pending_timers stops counting it.
    timers_.erase(key);
    rt::throw_cancelled();
  }
}

void SimTimeSource::run_until_idle() {
  if (!io_) return;
  if (io_->stopped()) io_->restart();
  io_->poll();
}

void SimTimeSource::suspend(Duration d) {
  {
    std::lock_guard lock(m_);
    now_ += d;
  }
  advance(Duration::zero());
}

void SimTimeSource::advance(Duration d) {
  Instant target;
  {
    std::lock_guard lock(m_);
    target = now_ + d;
  }
  for (;;) {
    run_until_idle();
    std::shared_ptr<rt::detail::Parker> due;
    {
      std::lock_guard lock(m_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first.first > target) break;
      // After suspend a deadline may lie behind the clock, which must not run backwards: a wait
      // due at +5 s, suspended for 10 s, wakes at +10 s.
      if (it->first.first > now_) now_ = it->first.first;
      due = std::move(it->second);
      timers_.erase(it);
    }
    rt::detail::Parker::post_wake(std::move(due));
  }
  {
    std::lock_guard lock(m_);
    now_ = target;
  }
  run_until_idle();
}

void SimTimeSource::set_epoch_ms(std::int64_t ms) {
  std::lock_guard lock(m_);
  wall_offset_ms_ = ms - ms_of(now_);
}

std::size_t SimTimeSource::pending_timers() const {
  std::lock_guard lock(m_);
  return timers_.size();
}

void SimTimeSource::drop_timers() {
  std::map<Key, std::shared_ptr<rt::detail::Parker>> dropped;
  {
    std::lock_guard lock(m_);
    // Swapping lets the parkers be released after the lock is gone.
    dropped.swap(timers_);
  }
}

}  // namespace talvoro::platform
