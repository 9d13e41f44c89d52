/*
 * Builds three primitives on one pattern: state sits behind a std::mutex, and a coroutine that
 * can't proceed queues a parker and suspends on it. The check and the queueing share one lock, so
 * a raise or unlock can't slip in between. Notify and AsyncMutex treat removal from the queue as
 * the handover itself, so a waiter whose wait ends without a wake looks for its parker there.
 * BusyGate instead wakes its waiting readers to try again.
 */
#include "core/src/runtime/sync.h"

#include "core/src/runtime/runtime.h"

namespace talvoro::rt {

void Notify::notify() {
  std::shared_ptr<detail::Parker> wake;
  {
    std::lock_guard lock(m_);
    if (waiters_.empty()) {
      // Two raises with nobody waiting still leave one permit. The permit and a non-empty queue
      // never coexist, since wait() and wait_for() queue only when no permit is kept.
      permit_ = true;
      return;
    }
    wake = std::move(waiters_.front());
    waiters_.pop_front();
  }
  detail::Parker::post_wake(std::move(wake));
}

asio::awaitable<void> Notify::wait() {
  // Made before locking, because a std::mutex must not stay held across a suspension that may
  // resume on another thread.
  auto p = co_await detail::make_parker();
  {
    std::lock_guard lock(m_);
    if (permit_) {
      permit_ = false;
      co_return;
    }
    waiters_.push_back(p);
  }
  const bool woken = co_await p->wait();
  if (woken) co_return;
  bool chosen;
  {
    std::lock_guard lock(m_);
    auto it = std::find(waiters_.begin(), waiters_.end(), p);
    // Absence from the queue means notify() already popped this parker, so its raise must go to
    // the next waiter or become the permit.
    chosen = it == waiters_.end();
    if (!chosen) waiters_.erase(it);
  }
  // A raise meant for this waiter is not lost with it.
  if (chosen) notify();
  throw_cancelled();
}

asio::awaitable<bool> Notify::wait_for(platform::TimeSource& time, platform::Duration bound) {
  auto p = co_await detail::make_parker();
  {
    std::lock_guard lock(m_);
    if (permit_) {
      permit_ = false;
      co_return true;
    }
    waiters_.push_back(p);
  }
  bool raised = false;
  try {
    raised = co_await wait_until(p, time, time.now() + bound);
  } catch (...) {
    bool chosen;
    {
      std::lock_guard lock(m_);
      auto it = std::find(waiters_.begin(), waiters_.end(), p);
      chosen = it == waiters_.end();
      if (!chosen) waiters_.erase(it);
    }
    if (chosen) notify();
    throw;
  }
  if (raised) co_return true;
  // Timed out: a raise that already chose this waiter still counts.
  std::lock_guard lock(m_);
  auto it = std::find(waiters_.begin(), waiters_.end(), p);
  if (it == waiters_.end()) co_return true;
  waiters_.erase(it);
  co_return false;
}

void BusyGate::ReadGuard::release() {
  // The exchange makes a second release, or one on a moved-from guard, do nothing.
  BusyGate* g = std::exchange(gate_, nullptr);
  if (!g) return;
  std::lock_guard lock(g->m_);
  --g->readers_;
}

void BusyGate::WriteGuard::release() {
  BusyGate* g = std::exchange(gate_, nullptr);
  if (!g) return;
  std::vector<std::shared_ptr<detail::Parker>> waiting;
  {
    std::lock_guard lock(g->m_);
    g->writer_ = false;
    waiting.swap(g->waiting_readers_);
  }
  for (auto& p : waiting) detail::Parker::post_wake(std::move(p));
}

asio::awaitable<BusyGate::ReadGuard> BusyGate::read() {
  // A wake grants nothing: try_write() may take the gate again before this reader runs, so each
  // pass checks writer_ afresh.
  for (;;) {
    auto p = co_await detail::make_parker();
    {
      std::lock_guard lock(m_);
      if (!writer_) {
        ++readers_;
        co_return ReadGuard(this);
      }
      waiting_readers_.push_back(p);
    }
    const bool woken = co_await p->wait();
    if (!woken) {
      std::lock_guard lock(m_);
      std::erase(waiting_readers_, p);
      throw_cancelled();
    }
  }
}

std::optional<BusyGate::ReadGuard> BusyGate::try_read() {
  std::lock_guard lock(m_);
  if (writer_) return std::nullopt;
  ++readers_;
  return ReadGuard(this);
}

std::optional<BusyGate::WriteGuard> BusyGate::try_write() {
  std::lock_guard lock(m_);
  if (writer_ || readers_ > 0) return std::nullopt;
  writer_ = true;
  return WriteGuard(this);
}

std::size_t BusyGate::readers() const {
  std::lock_guard lock(m_);
  return readers_;
}

bool BusyGate::write_held() const {
  std::lock_guard lock(m_);
  return writer_;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto p = co_await detail::make_parker();
  {
    std::lock_guard lock(m_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(p);
  }
  // unlock() hands the lock over by taking the waiter off the list.
  const bool woken = co_await p->wait();
  // unlock() left locked_ true for this waiter, so the guard takes over without setting it.
  if (woken) co_return Guard(this);
  bool owned;
  {
    std::lock_guard lock(m_);
    auto it = std::find(waiters_.begin(), waiters_.end(), p);
    owned = it == waiters_.end();
    if (!owned) waiters_.erase(it);
  }
  if (owned) unlock();
  throw_cancelled();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(m_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(m_);
  return locked_;
}

void AsyncMutex::unlock() {
  std::shared_ptr<detail::Parker> next;
  {
    std::lock_guard lock(m_);
    if (waiters_.empty()) {
      // Cleared only when nobody waits; during a handover it stays true, so try_lock() can't
      // overtake the chosen waiter.
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  detail::Parker::post_wake(std::move(next));
}

}  // namespace talvoro::rt
