// The asynchronous runtime: one event-loop thread for every command and
// background task (C++20 coroutines on Boost.Asio), one pool for blocking work,
// and every timer through the TimeSource.
//
// Everything async runs on the one runtime thread, so coroutines never race
// each other; the primitives in sync.h may still be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/src/runtime/parker.h"
#include "platform/api/time_source.h"

namespace talvoro::rt {

using platform::Duration;
using platform::Instant;
using platform::TimeSource;

template <class T = void>
using Task = asio::awaitable<T>;

// A value known at once, or a task that gives it later.
template <class T>
using NowOrLater = std::variant<T, Task<T>>;

// Waits until `p` is woken or `deadline` passes; true when woken in time.
// Throws when the awaiting coroutine is cancelled.
Task<bool> wait_until(std::shared_ptr<detail::Parker> p, TimeSource& time, Instant deadline);

namespace detail {
struct TaskState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::shared_ptr<Parker>> joiners;
  asio::cancellation_signal signal;  // runtime thread only
  Executor ex;
  void finish();
};

// The event loop, which can destroy what is still suspended on it.
class EventLoop : public asio::io_context {
 public:
  using asio::io_context::io_context;
  // Destroys every handler still queued or waiting (and with them the frames
  // of the tasks suspended there); the loop runs nothing afterwards.
  void destroy_pending() { shutdown(); }
};
}  // namespace detail

// A spawned task: abort it, or wait for its end.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }
  bool finished() const;
  // Cancels the task at its current wait; any thread.
  void abort() const;
  // Returns when the task has ended (at once when invalid).
  Task<void> join() const;
  // Waits at most `bound`; true when the task ended in time.
  Task<bool> join_for(TimeSource& time, Duration bound) const;
  // Gives the task `bound` to end by itself, then aborts it; returns once it ended.
  Task<void> stop_within(TimeSource& time, Duration bound) const;
  // For threads outside the runtime: blocks up to `bound` of real time.
  bool wait_finished(std::chrono::milliseconds bound) const;

 private:
  std::shared_ptr<detail::TaskState> s_;
};

class Runtime {
 public:
  explicit Runtime(TimeSource& time, std::size_t blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  asio::io_context& io() { return io_; }
  TimeSource& time() { return time_; }

  // Runs the event loop on its own thread ("talvoro-runtime"). Tests leave it
  // off and drive io() themselves.
  void start();
  // Stops the loop, joins the thread and the pool, then destroys every task
  // still suspended (on a reply, a timer or a wake-up that came too late), so
  // that they go while what they point to still exists. A stopped runtime
  // runs nothing again.
  void stop();
  // True from the start of stop(). Blocking work that can end early watches
  // it (an HTTP exchange still waiting on its server), so that the pool's
  // join does not wait for it.
  bool stopping() const { return stopping_.load(); }
  // Runs `fn` as stop() begins, once stopping() holds and before the pool is
  // joined, so that blocking work waiting on something outside (a socket)
  // can be cut loose at once; at once when the stop has begun already. `fn`
  // must not wait for the runtime. Any thread; the id forgets it again.
  std::uint64_t on_stop(std::function<void()> fn);
  void forget_stop_hook(std::uint64_t id);
  bool on_runtime_thread() const { return std::this_thread::get_id() == thread_id_; }

  // Starts a task; an exception that escapes it ends only that task.
  TaskHandle spawn(Task<void> task);
  // Runs `fn` on the runtime thread; any thread.
  void post(std::function<void()> fn);

  // Runs `fn` on the blocking pool and resumes on the runtime. The work is
  // not interrupted when the caller is cancelled; its result is then dropped.
  template <class F>
  Task<std::invoke_result_t<F>> run_blocking(F fn);

  Task<void> sleep_for(Duration d) { return time_.sleep_for(d); }

 private:
  TimeSource& time_;
  detail::EventLoop io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::thread thread_;
  std::thread::id thread_id_;
  std::atomic<bool> stopping_{false};
  std::mutex stop_hooks_m_;
  std::uint64_t next_stop_hook_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> stop_hooks_;
};

template <class F>
Task<std::invoke_result_t<F>> Runtime::run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  struct Outcome {
    std::optional<Value> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  auto parker = co_await detail::make_parker();
  asio::post(pool_, [fn = std::move(fn), outcome, parker]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        outcome->value.emplace();
      } else {
        outcome->value.emplace(fn());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    detail::Parker::post_wake(parker);
  });
  const bool woken = co_await parker->wait();
  if (!woken) throw_cancelled();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace talvoro::rt
