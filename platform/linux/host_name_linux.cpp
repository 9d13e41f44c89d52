#include "platform/linux/host_name_linux.h"

#include <climits>
#include <cstring>

#include <unistd.h>

#include "core/src/base/json.h"

namespace talvoro::platform {

std::optional<std::string> LinuxHostName::host_name() {
  char buf[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf, ::strnlen(buf, sizeof buf - 1));
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace talvoro::platform
