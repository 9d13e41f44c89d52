// How the end of a live channel shows: the per-channel states folded into one
// summary, and what each end code means for the live state and for the
// telemetry event that tells the backend why live transcription stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/json.h"
#include "core/src/live/live_session.h"
#include "core/src/live/live_state.h"
#include "core/src/live/live_telemetry.h"
#include "core/src/live/pcm_backlog.h"
#include "platform/api/os_version.h"

namespace talvoro {

inline constexpr std::string_view kLiveEndedNotice = "Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.";
inline constexpr std::string_view kLiveSessionActiveNotice =
    "Sesi transkrip live lain masih aktif di perangkat lain. Rekaman tetap berjalan; notulen dibuat setelah rapat "
    "selesai.";

struct LiveChannelSummary {
  bool any_reconnecting = false;
  std::uint32_t attempt = 0;       // highest among reconnecting channels
  std::uint32_t max_attempts = 0;  // highest among them
  bool any_connected = false;
  // At least one channel started and every started channel has ended.
  bool all_ended = false;
  bool operator==(const LiveChannelSummary&) const = default;
};

LiveChannelSummary summarize_live_channels(const LiveChannelStatus& mic, const LiveChannelStatus& peserta);

// What a channel's end code means for the live state and the telemetry.
struct LiveEndMeaning {
  LiveUnavailableReason reason;
  LiveStatus status;
  std::string_view event;
  std::string_view telemetry_reason;
  std::optional<std::string_view> notice;  // the live state's error message
};
LiveEndMeaning live_end_meaning(LiveEndCode code);

// The reason texts of the backend's profile: exact lower-case texts only.
std::optional<LiveUnavailableReason> parse_live_error_code(std::string_view text);

// The `os` text of the telemetry: "windows-11" from build 22000, else
// "windows-10"; on this desktop's own system "linux".
std::string telemetry_os_name(const std::optional<platform::OsVersion>& v);

}  // namespace talvoro
