#include "platform/linux/os_version_linux.h"

#include <sys/utsname.h>

#include <cctype>

namespace talvoro::platform {

std::optional<OsVersion> parse_kernel_release(std::string_view release) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos]))) {
      if (i == 0) return std::nullopt;
      break;
    }
    std::uint64_t v = 0;
    while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
      v = v * 10 + static_cast<std::uint64_t>(release[pos] - '0');
      if (v > 0xffffffffu) return std::nullopt;
      ++pos;
    }
    parts[i] = static_cast<std::uint32_t>(v);
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  OsVersion v;
  v.family = OsVersion::Family::linux;
  v.major = parts[0];
  v.minor = parts[1];
  v.build = parts[2];
  return v;
}

std::optional<OsVersion> LinuxOsInfo::os_version() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return parse_kernel_release(u.release);
}

}  // namespace talvoro::platform
