// Coordination primitives that Asio lacks. Each may be used from any thread;
// the awaiting side runs on the runtime. A cancelled wait throws
// operation_aborted and leaves the primitive as if it never waited.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/runtime/parker.h"
#include "platform/api/time_source.h"

namespace talvoro::rt {

// A notification that remembers one raise: raising wakes one waiter, or, when
// nobody waits, leaves a single permit that the next wait takes at once.
class Notify {
 public:
  void notify();
  asio::awaitable<void> wait();
  // Waits for a raise or until `bound` passes on `time`: true when raised
  // (a kept permit counts). A raise that lands as the time runs out is not lost.
  asio::awaitable<bool> wait_for(platform::TimeSource& time, platform::Duration bound);

 private:
  std::mutex m_;
  bool permit_ = false;
  std::deque<std::shared_ptr<detail::Parker>> waiters_;
};

// One value, many waiters: `wait_until` returns as soon as the value satisfies
// the predicate.
template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  void set(T v) {
    modify([&](T& cur) { cur = std::move(v); });
  }
  template <class F>
  void modify(F f) {
    std::vector<std::shared_ptr<detail::Parker>> waiting;
    {
      std::lock_guard lock(m_);
      f(value_);
      waiting.swap(waiters_);
    }
    for (auto& p : waiting) detail::Parker::post_wake(std::move(p));
  }
  template <class Pred>
  asio::awaitable<T> wait_until(Pred pred) {
    for (;;) {
      auto p = co_await detail::make_parker();
      {
        std::lock_guard lock(m_);
        if (pred(value_)) co_return value_;
        waiters_.push_back(p);
      }
      const bool woken = co_await p->wait();
      if (!woken) {
        std::lock_guard lock(m_);
        std::erase(waiters_, p);
        throw_cancelled();
      }
    }
  }

 private:
  mutable std::mutex m_;
  T value_;
  std::vector<std::shared_ptr<detail::Parker>> waiters_;
};

// The application-wide busy gate: an asynchronous read-write lock without a
// value. Readers wait only while a writer holds it; a writer never waits.
// Guards may be released on any thread.
class BusyGate {
 public:
  class ReadGuard {
   public:
    ReadGuard() = default;
    ReadGuard(ReadGuard&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& o) noexcept {
      if (this != &o) {
        release();
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    ~ReadGuard() { release(); }
    void release();
    bool holds() const { return gate_ != nullptr; }

   private:
    friend class BusyGate;
    explicit ReadGuard(BusyGate* g) : gate_(g) {}
    BusyGate* gate_ = nullptr;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& o) noexcept {
      if (this != &o) {
        release();
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    ~WriteGuard() { release(); }
    void release();

   private:
    friend class BusyGate;
    explicit WriteGuard(BusyGate* g) : gate_(g) {}
    BusyGate* gate_ = nullptr;
  };

  asio::awaitable<ReadGuard> read();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();
  std::size_t readers() const;
  bool write_held() const;

 private:
  mutable std::mutex m_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::vector<std::shared_ptr<detail::Parker>> waiting_readers_;
};

// A mutex held across waits (the backend session's refresh lock). Fair: the
// unlock hands the lock to the longest waiter.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* m = std::exchange(m_, nullptr)) m->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  bool locked() const;

 private:
  void unlock();
  mutable std::mutex m_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Parker>> waiters_;
};

// A bounded queue for one receiver. `try_send` never waits: a full or closed
// queue refuses the item. After `close`, the receiver drains what is left and
// then gets nullopt.
template <class T>
class BoundedQueue {
 public:
  enum class Send { sent, full, closed };

  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  Send try_send(T item) {
    std::shared_ptr<detail::Parker> wake;
    {
      std::lock_guard lock(m_);
      if (closed_) return Send::closed;
      if (items_.size() >= capacity_) return Send::full;
      items_.push_back(std::move(item));
      wake = std::exchange(receiver_, nullptr);
    }
    if (wake) detail::Parker::post_wake(std::move(wake));
    return Send::sent;
  }

  void close() {
    std::shared_ptr<detail::Parker> wake;
    {
      std::lock_guard lock(m_);
      closed_ = true;
      wake = std::exchange(receiver_, nullptr);
    }
    if (wake) detail::Parker::post_wake(std::move(wake));
  }

  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      auto p = co_await detail::make_parker();
      {
        std::lock_guard lock(m_);
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          co_return std::optional<T>(std::move(item));
        }
        if (closed_) co_return std::nullopt;
        receiver_ = p;
      }
      const bool woken = co_await p->wait();
      if (!woken) {
        std::lock_guard lock(m_);
        if (receiver_ == p) receiver_ = nullptr;
        throw_cancelled();
      }
    }
  }

  // Completes once an item waits or the queue is closed. It takes nothing,
  // so it can race another wait (the loser is cancelled) without losing an
  // item; `try_recv` then takes it.
  asio::awaitable<void> wait_ready() {
    auto p = co_await detail::make_parker();
    {
      std::lock_guard lock(m_);
      if (!items_.empty() || closed_) co_return;
      receiver_ = p;
    }
    const bool woken = co_await p->wait();
    if (!woken) {
      std::lock_guard lock(m_);
      if (receiver_ == p) receiver_ = nullptr;
      throw_cancelled();
    }
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(m_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(m_);
    return items_.size();
  }
  bool is_closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }

 private:
  mutable std::mutex m_;
  const std::size_t capacity_;
  bool closed_ = false;
  std::deque<T> items_;
  std::shared_ptr<detail::Parker> receiver_;
};

}  // namespace talvoro::rt
