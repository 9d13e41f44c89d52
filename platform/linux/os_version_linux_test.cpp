/*
 * Checks parse_kernel_release against a table of release texts, then LinuxOsInfo against the
 * kernel the test runs on.
 */
#include "platform/linux/os_version_linux.h"

#include <gtest/gtest.h>

namespace talvoro::platform {
namespace {

TEST(KernelRelease, TakesTheFirstThreeNumbers) {
  struct Case {
    const char* release;
    bool ok;
    std::uint32_t major, minor, build;
  };
  // The failing rows differ in cause: "linux-6.1" ends at its first letter although digits follow,
  // and 99999999999 does not fit 32 bits.
  const Case cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0},
      {"5.15.153.1-microsoft-standard-WSL2", true, 5, 15, 153},
      {"6.8", true, 6, 8, 0},
      {"4", true, 4, 0, 0},
      {"6.1-rc3", true, 6, 1, 0},
      {"", false, 0, 0, 0},
      {"linux-6.1", false, 0, 0, 0},
      {"99999999999.1.1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto v = parse_kernel_release(c.release);
    // Ends the test on a mismatch, so a row that expects failure cannot reach the number checks.
    ASSERT_EQ(v.has_value(), c.ok) << c.release;
    if (!v) continue;
    EXPECT_EQ(v->family, OsVersion::Family::linux);
    EXPECT_EQ(v->major, c.major) << c.release;
    EXPECT_EQ(v->minor, c.minor) << c.release;
    EXPECT_EQ(v->build, c.build) << c.release;
  }
}

TEST(KernelRelease, TheRunningSystemHasOne) {
  const auto v = LinuxOsInfo().os_version();
  ASSERT_TRUE(v.has_value());
  EXPECT_GE(v->major, 3u);
}

}  // namespace
}  // namespace talvoro::platform
