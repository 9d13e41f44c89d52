// The kernel release as the running system reports it (uname).
#pragma once

#include <string_view>

#include "platform/api/os_version.h"

namespace talvoro::platform {

class LinuxOsInfo final : public OsInfo {
 public:
  std::optional<OsVersion> os_version() override;
};

// "6.1.0-18-amd64" -> 6.1.0; missing numbers count as 0; none without a leading number.
std::optional<OsVersion> parse_kernel_release(std::string_view release);

}  // namespace talvoro::platform
