// The operating system the program runs on, as the system itself reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvoro::platform {

struct OsVersion {
  enum class Family : std::uint8_t { windows, linux };
  Family family = Family::linux;
  // The real version (not the one compatibility shims show): on Windows
  // major, minor and build; on Linux the kernel release's first three numbers.
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

class OsInfo {
 public:
  virtual ~OsInfo() = default;
  // None when the version cannot be read. Any thread.
  virtual std::optional<OsVersion> os_version() = 0;
};

}  // namespace talvoro::platform
