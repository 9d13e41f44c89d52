// The computer's own name as the desktop shows it.
#pragma once

#include <optional>
#include <string>

namespace talvoro::platform {

class HostName {
 public:
  virtual ~HostName() = default;
  // The host name as UTF-8, or nothing when it cannot be read or is not valid
  // Unicode. Any thread.
  virtual std::optional<std::string> host_name() = 0;
};

}  // namespace talvoro::platform
