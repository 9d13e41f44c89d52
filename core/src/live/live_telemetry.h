// One live telemetry event: why live transcription could not start or went
// away, for the backend's POST /api/desktop/v1/telemetry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/base/json.h"

namespace talvoro {

struct LiveTelemetry {
  std::string event;   // "live_unavailable" or "live_reconnect_exhausted"
  std::string reason;
  std::optional<std::string> meeting_id;       // sent only when UUID-shaped
  std::optional<std::string> live_session_id;  // sent only when UUID-shaped
  std::optional<std::uint64_t> attempts;       // capped at 50
  std::optional<std::uint64_t> keys_issued;    // capped at 100
  std::optional<std::uint64_t> elapsed_sec;    // capped at 86400
  std::optional<std::string> channel;          // "mic", "peserta" or "both"
  std::optional<std::string> source_surface;   // "desktop_panel", "desktop_retry" or "desktop_start"
  std::string app_version;                     // sent only when 1 to 32 bytes
  std::string os;                              // sent when not empty
};

// The request body, keys in byte order; values outside their rules are left
// out, counts capped.
Json live_telemetry_body(const LiveTelemetry& t);

}  // namespace talvoro
