// The building block of the runtime's primitives: one suspended coroutine that
// another party wakes. Members are touched on the runtime thread only; other
// threads wake it through `post_wake`.
#pragma once

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace talvoro::rt {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;

[[noreturn]] inline void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

inline bool is_cancellation(const boost::system::system_error& e) {
  return e.code() == asio::error::operation_aborted;
}

namespace detail {

class Parker {
 public:
  explicit Parker(const Executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}

  // Runtime thread only.
  void wake() {
    woken_ = true;
    timer_.cancel();
  }
  // Any thread.
  static void post_wake(std::shared_ptr<Parker> p) {
    auto ex = p->timer_.get_executor();
    asio::post(ex, [p = std::move(p)] { p->wake(); });
  }
  // True when woken; false when the awaiting coroutine was cancelled first.
  asio::awaitable<bool> wait() {
    if (woken_) co_return true;
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return woken_;
  }

 private:
  asio::steady_timer timer_;  // never expires by itself; cancel() is the wake-up
  bool woken_ = false;
};

inline asio::awaitable<std::shared_ptr<Parker>> make_parker() {
  co_return std::make_shared<Parker>(co_await asio::this_coro::executor);
}

}  // namespace detail
}  // namespace talvoro::rt
