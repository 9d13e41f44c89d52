// The running kernel's release as the operating-system version.
#pragma once

#include <optional>
#include <string_view>

#include "platform/api/os_version.h"

namespace talvoro::platform {

class LinuxOsInfo final : public OsInfo {
 public:
  // Family linux; the first three numbers of uname's release ("6.1.0-18-amd64" gives 6.1.0).
  std::optional<OsVersion> os_version() override;
};

// The first three numbers of a release text; missing ones are 0, none at all fails.
std::optional<OsVersion> parse_kernel_release(std::string_view release);

}  // namespace talvoro::platform
