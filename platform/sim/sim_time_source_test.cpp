/*
 * Checks that advancing the simulated clock moves wall and monotonic time together, that setting
 * the epoch moves only wall time, and that sleeping tasks wake by deadline.
 */
#include "platform/sim/sim_time_source.h"

#include <gtest/gtest.h>

#include "tests/support/test_runtime.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;

TEST(SimTimeSource, WallClockFollowsMonotonicTimeAndCanJump) {
  SimTimeSource time(1000);
  EXPECT_EQ(time.now_epoch_ms(), 1000);
  const Instant start = time.now();
  time.advance(1500ms);
  EXPECT_EQ(time.now_epoch_ms(), 2500);
  EXPECT_EQ(time.now() - start, 1500ms);
  time.set_epoch_ms(-50);
  EXPECT_EQ(time.now_epoch_ms(), 0);  // a clock before 1970 reads 0
  EXPECT_EQ(time.now() - start, 1500ms);
}

TEST(SimTimeSource, TimersFireInDeadlineOrder) {
  testing_support::TestRuntime t;
  std::vector<int> fired;
  // Neither this spawn order nor its reverse gives the expected 1, 2, 3.
  for (int i : {3, 1, 2}) {
    // Parameters live in the coroutine frame; captures would die with the temporary lambda.
    t.spawn([](testing_support::TestRuntime& t, int i, std::vector<int>& fired) -> rt::Task<void> {
      co_await t.runtime().sleep_for(std::chrono::seconds(i));
      fired.push_back(i);
    }(t, i, fired));
  }
  t.advance(10s);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace talvoro::platform
