#include "tests/support/test_runtime.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace talvoro::testing_support {
namespace {

using namespace std::chrono_literals;
using rt::Task;

struct SetOnDestruction {
  std::atomic<bool>& flag;
  ~SetOnDestruction() { flag = true; }
};

// A test may end, by a failed check or on purpose, with tasks still waiting:
// they go with the runtime, and nothing of theirs outlives it.
TEST(TestRuntimeEnd, TasksStillWaitingOnVirtualTimeGoWithTheRuntime) {
  std::atomic<bool> sleeper_gone{false}, bounded_gone{false};
  {
    TestRuntime t;
    t.spawn([](TestRuntime& t, std::atomic<bool>& gone) -> Task<void> {
      SetOnDestruction guard{gone};
      co_await t.runtime().sleep_for(1h);
    }(t, sleeper_gone));
    // A wait with a bound, as the program waits for another task.
    auto never = t.spawn([](TestRuntime& t) -> Task<void> { co_await t.runtime().sleep_for(24h); }(t));
    t.spawn([](TestRuntime& t, rt::TaskHandle h, std::atomic<bool>& gone) -> Task<void> {
      SetOnDestruction guard{gone};
      co_await h.join_for(t.time(), 10s);
    }(t, never, bounded_gone));
    t.advance(1s);
    ASSERT_EQ(t.time().pending_timers(), 3u);
  }
  EXPECT_TRUE(sleeper_gone);
  EXPECT_TRUE(bounded_gone);
}

// The runtime of a test whose check fails goes while a blocking job still
// runs, and its caller waits for it with a bound on virtual time: the log
// must show the check, not a crash at the runtime's end.
void fail_while_a_blocking_job_runs() {
  TestRuntime t;
  // The job ends only once the check has returned, before the runtime goes.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  SetOnDestruction on_return{*returned};
  auto job = t.spawn(t.runtime().run_blocking([returned] {
    while (!*returned) std::this_thread::sleep_for(1ms);
  }));
  t.spawn([](TestRuntime& t, rt::TaskHandle job) -> Task<void> { co_await job.join_for(t.time(), 10s); }(t, job));
  ASSERT_TRUE(job.finished()) << "the blocking job is still running";
}

TEST(TestRuntimeEnd, ACheckThatFailsWhileABlockingJobRunsIsWhatTheTestReports) {
  EXPECT_FATAL_FAILURE(fail_while_a_blocking_job_runs(), "the blocking job is still running");
}

}  // namespace
}  // namespace talvoro::testing_support
