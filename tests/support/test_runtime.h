// A runtime on virtual time, driven by the test thread: nothing runs until
// the test calls `run`, `advance` or `settle`.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/src/runtime/runtime.h"
#include "platform/sim/sim_time_source.h"

namespace talvoro::testing_support {

class TestRuntime {
 public:
  explicit TestRuntime(std::size_t blocking_threads = 2) : rt_(time_, blocking_threads) {
    time_.drive(rt_.io());
  }
  // A test can end with tasks still waiting, on virtual time or on a blocking
  // job (a failed check returns at once): the runtime stops, which waits for
  // the blocking pool and destroys the waiting tasks, and the virtual-time
  // waits go while the event loop they belong to still exists.
  ~TestRuntime() {
    rt_.stop();
    time_.drop_timers();
  }

  platform::SimTimeSource& time() { return time_; }
  rt::Runtime& runtime() { return rt_; }

  rt::TaskHandle spawn(rt::Task<void> t) {
    auto h = rt_.spawn(std::move(t));
    time_.run_until_idle();
    return h;
  }
  void advance(platform::Duration d) { time_.advance(d); }
  // Runs ready handlers, waiting up to `real_bound` for work of the blocking pool.
  void settle(std::chrono::milliseconds real_bound = std::chrono::milliseconds(0));
  // Runs ready handlers until `done` holds, waiting for the blocking pool as
  // long as it takes up to `real_bound`; says whether `done` came to hold.
  template <class Pred>
  bool settle_until(Pred done, std::chrono::milliseconds real_bound = std::chrono::milliseconds(10000)) {
    const auto until = std::chrono::steady_clock::now() + real_bound;
    time_.run_until_idle();
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      rt_.io().run_one_for(std::chrono::milliseconds(5));
      time_.run_until_idle();
    }
    return true;
  }

  // Runs `t` to its end in virtual time that does not move; throws when it
  // does not finish (it waits on a timer or on something else).
  template <class T>
  T run(rt::Task<T> t, std::chrono::milliseconds real_bound = std::chrono::milliseconds(2000)) {
    std::optional<T> out;
    std::exception_ptr error;
    auto h = rt_.spawn([](rt::Task<T> inner, std::optional<T>& o, std::exception_ptr& e) -> rt::Task<void> {
      try {
        o.emplace(co_await std::move(inner));
      } catch (...) {
        e = std::current_exception();
      }
    }(std::move(t), out, error));
    wait_for(h, real_bound);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }
  void run(rt::Task<void> t, std::chrono::milliseconds real_bound = std::chrono::milliseconds(2000));
  // A value known at once, or the task that gives it run to its end.
  template <class T>
  T run(rt::NowOrLater<T> v, std::chrono::milliseconds real_bound = std::chrono::milliseconds(2000)) {
    if (auto* now = std::get_if<T>(&v)) return std::move(*now);
    return run(std::get<rt::Task<T>>(std::move(v)), real_bound);
  }

 private:
  void wait_for(const rt::TaskHandle& h, std::chrono::milliseconds real_bound);
  platform::SimTimeSource time_;
  rt::Runtime rt_;
};

}  // namespace talvoro::testing_support
