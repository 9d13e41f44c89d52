/*
 * Checks on real threads that the requested stack size is the one in effect and that an exception
 * comes back as the given text.
 */
#include "base/threads.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace talvoro {
namespace {

TEST(ThreadWithStack, RunsWithTheStackItIsGivenAndTurnsAThrowIntoItsText) {
  std::size_t seen = 0;
  ASSERT_TRUE(run_on_thread_with_stack(8 * 1024 * 1024, [&]() -> Status {
    seen = this_thread_stack_size();
    return {};
  }, "gagal").ok());
  // The join inside the call makes this read of the other thread's write well ordered.
  EXPECT_EQ(seen, 8u * 1024 * 1024);
  auto thrown = run_on_thread_with_stack(1024 * 1024, []() -> Status { throw std::runtime_error("x"); }, "gagal");
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().message, "gagal");
}

}  // namespace
}  // namespace talvoro
