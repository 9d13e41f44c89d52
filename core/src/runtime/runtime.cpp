/*
 * Runs tasks on one event loop and lets others wait for their end or cut them short. Each spawned
 * task shares a state with its handles; its completion marks that state done and wakes the
 * coroutines and threads waiting on it. Timed waits race a parker against a timer task, and
 * stopping takes the loop, the pool and the suspended tasks down in a fixed order.
 */
#include "core/src/runtime/runtime.h"

#include "base/threads.h"

namespace talvoro::rt {

// Setting done and taking the joiners under one lock means that a joiner either sees done or is in
// the list woken here; none can slip between.
void detail::TaskState::finish() {
  std::vector<std::shared_ptr<Parker>> waiting;
  {
    std::lock_guard lock(m);
    done = true;
    waiting.swap(joiners);
  }
  cv.notify_all();
  for (auto& p : waiting) p->wake();  // finish() runs on the runtime thread
}

// A helper task sleeps until the deadline and wakes the same parker, so timed_out tells the two
// wake-ups apart. If both happen before the waiter resumes, the timeout wins.
Task<bool> wait_until(std::shared_ptr<detail::Parker> p, TimeSource& time, Instant deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto timer_stop = std::make_shared<asio::cancellation_signal>();
  auto timed_out = std::make_shared<bool>(false);
  asio::co_spawn(
      ex,
      [p, &time, deadline, timed_out, timer_stop]() -> Task<void> {
        co_await time.sleep_until(deadline);
        *timed_out = true;
        p->wake();
      },
      asio::bind_cancellation_slot(timer_stop->slot(), asio::detached));
  const bool woken = co_await p->wait();
  // This comes before the throw so that a cancelled wait leaves no timer behind either.
  if (!*timed_out) timer_stop->emit(asio::cancellation_type::terminal);
  if (!woken) throw_cancelled();
  co_return !*timed_out;
}

bool TaskHandle::finished() const {
  if (!s_) return true;
  std::lock_guard lock(s_->m);
  return s_->done;
}

void TaskHandle::abort() const {
  if (!s_) return;
  // The signal belongs to the runtime thread, so the emit is posted; the copied pointer keeps the
  // state alive until then.
  asio::post(s_->ex, [s = s_] {
    bool done;
    {
      std::lock_guard lock(s->m);
      done = s->done;
    }
    if (!done) s->signal.emit(asio::cancellation_type::terminal);
  });
}

Task<void> TaskHandle::join() const {
  if (!s_) co_return;
  auto p = co_await detail::make_parker();
  {
    std::lock_guard lock(s_->m);
    if (s_->done) co_return;
    s_->joiners.push_back(p);
  }
  const bool woken = co_await p->wait();
  if (!woken) throw_cancelled();
}

Task<bool> TaskHandle::join_for(TimeSource& time, Duration bound) const {
  if (!s_) co_return true;
  auto p = co_await detail::make_parker();
  {
    std::lock_guard lock(s_->m);
    if (s_->done) co_return true;
    s_->joiners.push_back(p);
  }
  const bool ended = co_await wait_until(p, time, time.now() + bound);
  if (!ended) {
    // The task is still running, so its list would otherwise keep this parker until the end.
    std::lock_guard lock(s_->m);
    std::erase(s_->joiners, p);
  }
  co_return ended;
}

Task<void> TaskHandle::stop_within(TimeSource& time, Duration bound) const {
  const bool ended = co_await join_for(time, bound);
  if (!ended) {
    abort();
    co_await join();
  }
}

bool TaskHandle::wait_finished(std::chrono::milliseconds bound) const {
  if (!s_) return true;
  std::unique_lock lock(s_->m);
  return s_->cv.wait_for(lock, bound, [&] { return s_->done; });
}

Runtime::Runtime(TimeSource& time, std::size_t blocking_threads)
    : time_(time), io_(1), work_(io_.get_executor()), pool_(blocking_threads) {
  thread_id_ = std::this_thread::get_id();
}

Runtime::~Runtime() { stop(); }

void Runtime::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    name_this_thread("talvoro-runtime");
    io_.run();
  });
  thread_id_ = thread_.get_id();
}

std::uint64_t Runtime::on_stop(std::function<void()> fn) {
  {
    std::lock_guard lock(stop_hooks_m_);
    if (!stopping_.load()) {
      stop_hooks_.emplace_back(next_stop_hook_, std::move(fn));
      return next_stop_hook_++;
    }
  }
  // Called outside the lock, so the hook may itself add or forget hooks. Ids start at 1, so 0
  // names none.
  fn();
  return 0;
}

void Runtime::forget_stop_hook(std::uint64_t id) {
  std::lock_guard lock(stop_hooks_m_);
  std::erase_if(stop_hooks_, [id](const auto& hook) { return hook.first == id; });
}

// Hooks run first because the pool's join waits for the work they release. A second call finds no
// hooks left.
void Runtime::stop() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
  {
    std::lock_guard lock(stop_hooks_m_);
    stopping_.store(true);
    hooks.swap(stop_hooks_);
  }
  for (auto& hook : hooks) hook.second();
  work_.reset();
  io_.stop();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
  pool_.join();
  // From inside a handler of the loop its own task cannot be destroyed: the
  // loop's end does it then.
  if (!io_.get_executor().running_in_this_thread()) io_.destroy_pending();
}

TaskHandle Runtime::spawn(Task<void> task) {
  auto state = std::make_shared<detail::TaskState>();
  state->ex = io_.get_executor();
  auto slot = state->signal.slot();
  // The completion handler ignores the exception and holds the state, which keeps the signal alive
  // as long as the task.
  asio::co_spawn(io_, std::move(task),
                 asio::bind_cancellation_slot(slot, [state](std::exception_ptr) { state->finish(); }));
  return TaskHandle(state);
}

void Runtime::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

}  // namespace talvoro::rt
