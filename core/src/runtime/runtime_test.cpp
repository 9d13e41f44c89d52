/*
 * Exercises the runtime, its task handles and the primitives built on it. Most tests stay on one
 * thread and in virtual time: spawn runs a task up to its first wait, advance moves the clock and
 * resumes what is due, and settle lets posted wake-ups run. That makes exact checks possible, such
 * as nothing at 4999 ms and the end one millisecond later. The two stop tests start the real
 * runtime thread instead, so they share atomics and poll in real time.
 */
#include "core/src/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/src/runtime/sync.h"
#include "tests/support/test_runtime.h"

namespace talvoro::rt {
namespace {

using namespace std::chrono_literals;
using testing_support::TestRuntime;

TEST(Runtime, SixHourSleepRunsInVirtualTime) {
  TestRuntime t;
  bool woke = false;
  t.spawn([](TestRuntime& t, bool& woke) -> Task<void> {
    co_await t.runtime().sleep_for(6h);
    woke = true;
  }(t, woke));
  // One millisecond short of the deadline must not wake the task, which shows that the sleep is
  // neither rounded nor early.
  t.advance(6h - 1ms);
  EXPECT_FALSE(woke);
  t.advance(1ms);
  EXPECT_TRUE(woke);
  EXPECT_EQ(t.time().pending_timers(), 0u);
}

TEST(Runtime, IntervalLoopFiresOncePerPeriod) {
  TestRuntime t;
  int ticks = 0;
  auto h = t.spawn([](TestRuntime& t, int& ticks) -> Task<void> {
    for (;;) {
      co_await t.runtime().sleep_for(20s);
      ++ticks;
    }
  }(t, ticks));
  // Each sleep starts when the previous one ends, so the ticks fall at 20, 40, 60, 80, 100 and 120
  // s, which makes six. The loop is then inside a seventh sleep, whose timer the abort has to
  // remove.
  t.advance(120s);
  EXPECT_EQ(ticks, 6);
  h.abort();
  t.settle();
  EXPECT_TRUE(h.finished());
  EXPECT_EQ(t.time().pending_timers(), 0u);
}

TEST(Runtime, StopWithinAbortsATaskThatDoesNotEndByItself) {
  TestRuntime t;
  auto sleeper = t.spawn([](TestRuntime& t) -> Task<void> { co_await t.runtime().sleep_for(1h); }(t));
  bool stopped = false;
  t.spawn([](TestRuntime& t, TaskHandle h, bool& stopped) -> Task<void> {
    // The sleeper needs an hour, so the 5 s bound runs out first; stop_within then aborts it and
    // returns only after it has really ended.
    co_await h.stop_within(t.time(), 5s);
    stopped = true;
  }(t, sleeper, stopped));
  t.advance(4999ms);
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(sleeper.finished());
  t.advance(1ms);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(sleeper.finished());
  EXPECT_EQ(t.time().pending_timers(), 0u);
}

TEST(Runtime, StopWithinLetsATaskEndByItself) {
  TestRuntime t;
  bool completed = false;
  auto worker = t.spawn([](TestRuntime& t, bool& completed) -> Task<void> {
    co_await t.runtime().sleep_for(2s);
    completed = true;
  }(t, completed));
  bool stopped = false;
  t.spawn([](TestRuntime& t, TaskHandle h, bool& stopped) -> Task<void> {
    co_await h.stop_within(t.time(), 5s);
    stopped = true;
  }(t, worker, stopped));
  // The worker ends at 2 s, and the stopper must return at that moment without using up the
  // remaining 3 s.
  t.advance(2s);
  EXPECT_TRUE(completed);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(t.time().pending_timers(), 0u);  // the bound's timer is gone too
}

TEST(Runtime, ExceptionEndsOnlyItsTask) {
  TestRuntime t;
  auto bad = t.spawn([]() -> Task<void> {
    // The co_return below is unreachable but makes the lambda a coroutine. Without it the throw
    // would happen in the call itself, before there is a task to contain it.
    throw std::runtime_error("boom");
    co_return;
  }());
  EXPECT_TRUE(bad.finished());
  EXPECT_EQ(t.run([]() -> Task<int> { co_return 42; }()), 42);
}

TEST(Runtime, RunBlockingReturnsValueAndException) {
  TestRuntime t;
  // The work reports the thread it ran on, which must not be the test's own, because that thread
  // drives the event loop.
  EXPECT_EQ(t.run([](Runtime& r) -> Task<std::thread::id> {
              co_return co_await r.run_blocking([] { return std::this_thread::get_id(); });
            }(t.runtime())) == std::this_thread::get_id(),
            false);
  // The exception is caught on the pool thread, carried over and thrown again in the awaiting
  // coroutine with its type intact.
  EXPECT_THROW(t.run([](Runtime& r) -> Task<void> {
                 co_await r.run_blocking([] { throw std::logic_error("x"); });
               }(t.runtime())),
               std::logic_error);
}

TEST(Runtime, WaitFinishedFromAnotherThread) {
  TestRuntime t;
  auto h = t.spawn([](TestRuntime& t) -> Task<void> { co_await t.runtime().sleep_for(1s); }(t));
  // The bound here is real time and does not move the virtual clock, so the task's one-second
  // sleep cannot end during this call.
  EXPECT_FALSE(h.wait_finished(1ms));
  t.advance(1s);
  EXPECT_TRUE(h.wait_finished(1ms));
}

// The end of the program: a task still waiting when the runtime stops goes
// with the stop, while what it points to still exists.
TEST(Runtime, StopDestroysTheTasksStillSuspended) {
  // Lives in the coroutine's frame, so its flag turns true only when the frame is destroyed.
  struct SetOnDestruction {
    std::atomic<bool>& flag;
    ~SetOnDestruction() { flag = true; }
  };
  // Declared before the runtime so that they outlive the task frames that write to them.
  std::atomic<bool> waiting{false}, destroyed{false};
  TestRuntime t;
  Runtime& runtime = t.runtime();
  // After the runtime: the wait it still holds goes before the event loop.
  Notify never;
  runtime.start();
  runtime.spawn([](Notify& n, std::atomic<bool>& waiting, std::atomic<bool>& destroyed) -> Task<void> {
    SetOnDestruction guard{destroyed};
    waiting = true;
    co_await n.wait();
  }(never, waiting, destroyed));
  while (!waiting) std::this_thread::sleep_for(1ms);
  // The loop thread is joined before the frames are destroyed, so the flag can be checked as soon
  // as this returns.
  runtime.stop();
  EXPECT_TRUE(destroyed);
  never.notify();  // a wake-up that comes too late runs nothing
}

// Blocking work that waits on something outside is cut loose by a stop hook
// before the stop joins the pool; a hook forgotten or added late behaves.
TEST(Runtime, StopHooksRunBeforeThePoolIsJoined) {
  std::atomic<bool> released{false}, started{false}, forgotten_ran{false};
  std::atomic<int> ran{0};
  std::atomic<bool> saw_release{false};
  TestRuntime t;
  Runtime& runtime = t.runtime();
  runtime.start();
  runtime.spawn([](Runtime& rt, std::atomic<bool>& started, std::atomic<bool>& released,
                   std::atomic<bool>& saw) -> Task<void> {
    // This work occupies a pool thread until released is set. Were the pool joined before the
    // hooks ran, the loop would use up its 10,000 rounds and saw would stay false.
    co_await rt.run_blocking([&] {
      started = true;
      // Bounded only so that a failing test ends.
      for (int i = 0; i < 10'000 && !released; ++i) std::this_thread::sleep_for(1ms);
      saw = released.load();
    });
  }(runtime, started, released, saw_release));
  while (!started) std::this_thread::sleep_for(1ms);
  // The hook sees stopping() already true, so work that watches it and work released by a hook
  // agree that the end has begun.
  runtime.on_stop([&] {
    EXPECT_TRUE(runtime.stopping());
    ++ran;
    released = true;
  });
  const auto forgotten = runtime.on_stop([&] { forgotten_ran = true; });
  runtime.forget_stop_hook(forgotten);
  runtime.stop();
  EXPECT_TRUE(saw_release) << "the pool was joined before the hook released its work";
  EXPECT_FALSE(forgotten_ran);
  // The first stop took the hooks out of the list, so a repeated stop has none to run.
  runtime.stop();
  EXPECT_EQ(ran, 1) << "a hook runs once";
  bool late = false;
  runtime.on_stop([&] { late = true; });
  EXPECT_TRUE(late) << "a hook added after the stop began runs at once";
}

TEST(Notify, RemembersOneRaise) {
  TestRuntime t;
  Notify n;
  n.notify();
  n.notify();  // several raises while nobody waits leave one permit
  int woken = 0;
  // Counts every return from wait, so a permit too many would show up as an extra wake.
  auto waiter = [](Notify& n, int& woken) -> Task<void> {
    for (;;) {
      co_await n.wait();
      ++woken;
    }
  };
  auto h = t.spawn(waiter(n, woken));
  // The first wait used up the single permit and the loop is now suspended in its second one.
  EXPECT_EQ(woken, 1);
  n.notify();
  t.settle();
  EXPECT_EQ(woken, 2);
  std::thread([&] { n.notify(); }).join();  // from another thread
  t.settle();
  EXPECT_EQ(woken, 3);
  h.abort();
  t.settle();
}

TEST(Notify, ARaiseMeantForACancelledWaiterIsKept) {
  TestRuntime t;
  Notify n;
  auto h = t.spawn([](Notify& n) -> Task<void> { co_await n.wait(); }(n));
  h.abort();
  // Runs a single handler, the one abort() posted. The waiter's wait is then cancelled, but its
  // coroutine has not continued yet.
  t.runtime().io().poll_one();  // the cancellation reaches the wait...
  n.notify();                   // ...and a raise picks the waiter before it resumes
  t.settle();
  EXPECT_TRUE(h.finished());
  bool got = false;
  // The raise went to a waiter that ended by cancellation, so it must be handed on; otherwise this
  // task would wait for ever.
  t.spawn([](Notify& n, bool& got) -> Task<void> {
    co_await n.wait();
    got = true;
  }(n, got));
  EXPECT_TRUE(got);
}

TEST(Notify, ACancelledWaiterLeavesNoTrace) {
  TestRuntime t;
  Notify n;
  auto h = t.spawn([](Notify& n) -> Task<void> { co_await n.wait(); }(n));
  h.abort();
  // Unlike in the test above, the cancelled waiter is completely gone before the raise, which
  // therefore has nobody to pick and must stay as a permit.
  t.settle();
  n.notify();
  bool got = false;
  t.spawn([](Notify& n, bool& got) -> Task<void> {
    co_await n.wait();
    got = true;
  }(n, got));
  EXPECT_TRUE(got);
}

TEST(Notify, WaitForEndsAtTheRaiseOrAtTheBound) {
  TestRuntime t;
  Notify n;
  std::vector<bool> outcomes;
  auto waiter = [](TestRuntime& t, Notify& n, std::vector<bool>& out) -> Task<void> {
    // The first wait ends at 0 s by the permit, the second runs from 0 to 15 s, and the third
    // starts at 15 s and is raised at 18 s, well before its bound at 30 s.
    for (int i = 0; i < 3; ++i) out.push_back(co_await n.wait_for(t.time(), 15s));
  };
  n.notify();  // a raise made before the wait ends the first one at once
  t.spawn(waiter(t, n, outcomes));
  EXPECT_EQ(outcomes, (std::vector<bool>{true}));
  t.advance(14s);
  EXPECT_EQ(outcomes.size(), 1u);
  t.advance(1s);  // the second times out
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
  t.advance(3s);
  n.notify();  // the third is ended early by the raise
  t.settle();
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false, true}));
  // A timed-out wait leaves nothing behind: the next raise is a permit.
  n.notify();
  bool got = false;
  t.spawn([](Notify& n, bool& got) -> Task<void> {
    co_await n.wait();
    got = true;
  }(n, got));
  EXPECT_TRUE(got);
}

TEST(Watch, WaitUntilPredicate) {
  TestRuntime t;
  Watch<int> running(2);
  bool idle = false;
  t.spawn([](Watch<int>& w, bool& idle) -> Task<void> {
    co_await w.wait_until([](int n) { return n == 0; });
    idle = true;
  }(running, idle));
  // A change that does not satisfy the predicate must leave the waiter suspended: the value goes
  // 2, 1, 0 and only the last step counts.
  running.set(1);
  t.settle();
  EXPECT_FALSE(idle);
  running.modify([](int& n) { --n; });
  t.settle();
  EXPECT_TRUE(idle);
  // Already satisfied: returns at once.
  EXPECT_EQ(t.run(running.wait_until([](int n) { return n == 0; })), 0);
}

TEST(BusyGate, ReadersShareWritersOnlyTry) {
  TestRuntime t;
  BusyGate gate;
  auto r1 = t.run(gate.read());
  auto r2 = t.run(gate.read());
  EXPECT_EQ(gate.readers(), 2u);
  // One remaining reader is enough to refuse a writer, so both guards have to be released first.
  EXPECT_FALSE(gate.try_write());
  r1.release();
  std::thread([&] { r2.release(); }).join();  // released on another thread
  auto w = gate.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(gate.try_read());

  bool reading = false;
  t.spawn([](BusyGate& g, bool& reading) -> Task<void> {
    auto guard = co_await g.read();
    reading = true;
  }(gate, reading));
  // The writer still holds the gate, so read() waits where try_read() gave up at once.
  EXPECT_FALSE(reading);
  w->release();
  t.settle();
  EXPECT_TRUE(reading);
  EXPECT_EQ(gate.readers(), 0u);  // the guard went with the task
}

TEST(AsyncMutex, HandsTheLockToWaitersInOrder) {
  TestRuntime t;
  AsyncMutex m;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  std::vector<int> order;
  auto locker = [](AsyncMutex& m, std::vector<int>& order, int id, TestRuntime& t) -> Task<void> {
    auto g = co_await m.lock();
    order.push_back(id);
    // The guard lives until the coroutine ends, so each locker holds the mutex for one second of
    // virtual time.
    co_await t.runtime().sleep_for(1s);
  };
  t.spawn(locker(m, order, 1, t));
  auto cancelled = t.spawn(locker(m, order, 2, t));
  t.spawn(locker(m, order, 3, t));
  // Cancelled while queued between 1 and 3: the release must pass over it, or the lock would be
  // handed to a task that is gone and 3 would never get it.
  cancelled.abort();
  t.settle();
  first->release();
  t.settle();
  EXPECT_EQ(order, (std::vector<int>{1}));
  t.advance(1s);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  t.advance(1s);
  EXPECT_FALSE(m.locked());
}

TEST(BoundedQueue, TrySendNeverWaits) {
  TestRuntime t;
  BoundedQueue<int> q(2);
  using S = BoundedQueue<int>::Send;
  EXPECT_EQ(q.try_send(1), S::sent);
  EXPECT_EQ(q.try_send(2), S::sent);
  EXPECT_EQ(q.try_send(3), S::full);
  EXPECT_EQ(t.run(q.recv()), 1);
  q.close();
  // The recv above freed a slot, so this refusal comes from the close and not from a lack of room.
  EXPECT_EQ(q.try_send(4), S::closed);
  EXPECT_EQ(t.run(q.recv()), 2);  // what was queued is still delivered
  EXPECT_EQ(t.run(q.recv()), std::nullopt);
}

TEST(BoundedQueue, ReceiverWakesForItemsFromAnotherThread) {
  TestRuntime t;
  // The 50 items fit into 64 places, so the producer can finish without a receiver. That matters
  // because join() blocks the thread that drives the loop.
  BoundedQueue<int> q(64);
  std::vector<int> got;
  auto h = t.spawn([](BoundedQueue<int>& q, std::vector<int>& got) -> Task<void> {
    while (auto v = co_await q.recv()) got.push_back(*v);
  }(q, got));
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      while (q.try_send(i) != BoundedQueue<int>::Send::sent) std::this_thread::yield();
    }
    // Closing after the last item ends the receiver's loop: it drains what is queued and then gets
    // an empty optional.
    q.close();
  });
  producer.join();
  t.settle(50ms);
  EXPECT_TRUE(h.finished());
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(WaitUntil, DeadlineOrWake) {
  TestRuntime t;
  auto p = t.run(detail::make_parker());
  // Empty until the wait returns, so the check below tells a timeout from a wait that is still
  // going on.
  std::optional<bool> result;
  t.spawn([](TestRuntime& t, std::shared_ptr<detail::Parker> p, std::optional<bool>& r) -> Task<void> {
    r = co_await wait_until(p, t.time(), t.time().now() + 10s);
  }(t, p, result));
  // Nobody wakes the parker, so only the deadline can end the wait.
  t.advance(10s);
  EXPECT_EQ(result, false);
}

}  // namespace
}  // namespace talvoro::rt
