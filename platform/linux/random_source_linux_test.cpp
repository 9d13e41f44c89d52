/*
 * Draws real kernel randomness into small, empty and 1 MiB buffers, and checks that the host name
 * is not empty.
 */
#include "platform/linux/random_source_linux.h"

#include <array>

#include <gtest/gtest.h>

#include "platform/linux/host_name_linux.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

TEST(GetrandomSource, FillsEveryByteAndNeverRepeats) {
  GetrandomSource random;
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  ASSERT_OK(random.fill(a));
  ASSERT_OK(random.fill(b));
  // Two random 64-byte draws match with probability 2^-512.
  EXPECT_NE(a, b);
  std::vector<std::uint8_t> empty;
  EXPECT_OK(random.fill(empty));
  // A large draw is filled to its end (getrandom may return short reads).
  std::vector<std::uint8_t> big(1 << 20, 0);
  ASSERT_OK(random.fill(big));
  // big starts zeroed, so 64 zeros at its tail would mean the fill stopped early.
  EXPECT_NE(std::count(big.end() - 64, big.end(), 0), 64);
}

TEST(LinuxHostName, GivesTheKernelsHostName) {
  LinuxHostName host;
  auto name = host.host_name();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace talvoro::platform
