/*
 * Reads the kernel's release text in one pass that fills up to three numbers, and os_version()
 * supplies that text from uname.
 */
#include "platform/linux/os_version_linux.h"

#include <sys/utsname.h>

#include <array>
#include <cstdint>

namespace talvoro::platform {

std::optional<OsVersion> parse_kernel_release(std::string_view release) {
  std::array<std::uint32_t, 3> parts{};
  std::size_t i = 0;
  std::size_t n = 0;
  bool in_number = false;
  for (char c : release) {
    if (c >= '0' && c <= '9') {
      // Computed in 64 bits so that the check sees the overflow before the value is narrowed.
      const std::uint64_t next = std::uint64_t(parts[n]) * 10 + std::uint64_t(c - '0');
      if (next > UINT32_MAX) return std::nullopt;
      parts[n] = static_cast<std::uint32_t>(next);
      in_number = true;
      continue;
    }
    if (!in_number) break;
    ++i;
    in_number = false;
    // A dot moves on to the next number, and the one after the third ends the scan before parts[3]
    // could be written. Any other character ends it too: "6.1-rc3" gives 6.1.0.
    if (c != '.' || ++n == parts.size()) break;
  }
  // i counts the numbers closed by a following character. "6" has none, but in_number is still
  // set, so it passes.
  if (!in_number && i == 0) return std::nullopt;
  OsVersion v;
  v.family = OsVersion::Family::linux;
  v.major = parts[0];
  v.minor = parts[1];
  v.build = parts[2];
  return v;
}

std::optional<OsVersion> LinuxOsInfo::os_version() {
  utsname u{};
  if (uname(&u) != 0) return std::nullopt;
  return parse_kernel_release(u.release);
}

}  // namespace talvoro::platform
