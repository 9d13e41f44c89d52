// How the end of a live channel shows: the per-channel states folded into one
// summary, what each end code means for the live state, and the telemetry
// event that tells the backend why live transcription stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/json.h"
#include "core/src/live/live_state.h"
#include "core/src/live/pcm_backlog.h"
#include "platform/api/os_version.h"

namespace talvoro {

inline constexpr std::string_view kLiveEndedNotice = "Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.";
inline constexpr std::string_view kLiveSessionActiveNotice =
    "Sesi transkrip live lain masih aktif di perangkat lain. Rekaman tetap berjalan; notulen dibuat setelah rapat "
    "selesai.";

enum class LiveChannelPhase : std::uint32_t {
  not_started = 0,
  connecting = 1,
  connected = 2,
  reconnecting = 3,
  ended = 4,
};

struct LiveChannelState {
  LiveChannelPhase phase = LiveChannelPhase::not_started;
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  bool operator==(const LiveChannelState&) const = default;
};

struct LiveChannelSummary {
  bool any_reconnecting = false;
  std::uint32_t attempt = 0;       // highest among reconnecting channels
  std::uint32_t max_attempts = 0;  // highest among them
  bool any_connected = false;
  // At least one channel started and every started channel has ended.
  bool all_ended = false;
  bool operator==(const LiveChannelSummary&) const = default;
};

LiveChannelSummary summarize_live_channels(const LiveChannelState& mic, const LiveChannelState& peserta);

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

struct LiveTelemetry {
  std::string event;
  std::string reason;
  std::optional<std::string> meeting_id;
  std::optional<std::string> live_session_id;
  std::optional<std::uint64_t> attempts;
  std::optional<std::uint64_t> keys_issued;
  std::optional<std::uint64_t> elapsed_sec;
  std::optional<std::string> channel;         // "mic", "peserta" or "both"
  std::optional<std::string> source_surface;  // "desktop_panel", "desktop_retry", "desktop_start"
  std::optional<std::string> app_version;
  std::optional<std::string> os;
};
// Keys in byte order; counts capped, ids that are not UUID-shaped and an app
// version that is empty or over 32 bytes left out.
Json live_telemetry_body(const LiveTelemetry& t);

// The `os` text of the telemetry: "windows-11" from build 22000, else
// "windows-10"; on this desktop's own system "linux".
std::string telemetry_os_name(const std::optional<platform::OsVersion>& v);

}  // namespace talvoro
