// The desktop's microphone permission as the program last read it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvoro {

enum class MicPermission : std::uint8_t { diizinkan = 0, ditolak = 1, tidak_diketahui = 2 };

constexpr std::string_view mic_permission_text(MicPermission p) {
  switch (p) {
    case MicPermission::ditolak: return "ditolak";
    case MicPermission::tidak_diketahui: return "tidak_diketahui";
    case MicPermission::diizinkan: break;
  }
  return "diizinkan";
}

inline std::optional<MicPermission> parse_mic_permission(std::string_view text) {
  if (text == "diizinkan") return MicPermission::diizinkan;
  if (text == "ditolak") return MicPermission::ditolak;
  if (text == "tidak_diketahui") return MicPermission::tidak_diketahui;
  return std::nullopt;
}

// The last known permission under its own lock; "diizinkan" until first set.
class MicPermissionCell {
 public:
  void set(MicPermission p) {
    std::lock_guard lock(m_);
    value_ = p;
  }
  // Stores `p` and gives back the value it replaced.
  MicPermission exchange(MicPermission p) {
    std::lock_guard lock(m_);
    const MicPermission old = value_;
    value_ = p;
    return old;
  }
  MicPermission get() const {
    std::lock_guard lock(m_);
    return value_;
  }

 private:
  mutable std::mutex m_;
  MicPermission value_ = MicPermission::diizinkan;
};

}  // namespace talvoro
