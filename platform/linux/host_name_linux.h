// HostName on gethostname(2).
#pragma once

#include "platform/api/host_name.h"

namespace talvoro::platform {

class LinuxHostName final : public HostName {
 public:
  std::optional<std::string> host_name() override;
};

}  // namespace talvoro::platform
