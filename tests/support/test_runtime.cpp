/*
 * Drives the runtime from the calling thread on two clocks: tasks wait on virtual time, while
 * steady-clock bounds limit how long the blocking pool is waited for.
 */
#include "tests/support/test_runtime.h"

namespace talvoro::testing_support {

void TestRuntime::settle(std::chrono::milliseconds real_bound) {
  time_.run_until_idle();
  const auto until = std::chrono::steady_clock::now() + real_bound;
  // This spends the whole bound even when nothing is left to do; a bound of 0 skips the loop.
  while (std::chrono::steady_clock::now() < until) {
    rt_.io().run_one_for(std::chrono::milliseconds(5));
  }
  time_.run_until_idle();
}

void TestRuntime::wait_for(const rt::TaskHandle& h, std::chrono::milliseconds real_bound) {
  const auto until = std::chrono::steady_clock::now() + real_bound;
  time_.run_until_idle();
  while (!h.finished()) {
    if (std::chrono::steady_clock::now() >= until) {
      // Its frame refers to the caller's locals: end it before they go.
      h.abort();
      time_.run_until_idle();
      throw std::runtime_error("task did not finish");
    }
    rt_.io().run_one_for(std::chrono::milliseconds(5));
  }
  time_.run_until_idle();
}

void TestRuntime::run(rt::Task<void> t, std::chrono::milliseconds real_bound) {
  std::exception_ptr error;
  // The lambda captures nothing because its closure goes before the coroutine ends. `error` is
  // held by reference, which wait_for makes sound by ending the task before it throws.
  auto h = rt_.spawn([](rt::Task<void> inner, std::exception_ptr& e) -> rt::Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
      e = std::current_exception();
    }
  }(std::move(t), error));
  wait_for(h, real_bound);
  if (error) std::rethrow_exception(error);
}

}  // namespace talvoro::testing_support
