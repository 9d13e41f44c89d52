// The live-transcription state that every window sees: one record, sent whole
// as "live:state" after each change and read back by the tray.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/events.h"
#include "core/src/base/json.h"
#include "base/result.h"

namespace talvoro {

enum class LiveStatus : std::uint8_t {
  idle = 0,
  connecting = 1,
  live = 2,
  reconnecting = 3,
  unavailable = 4,
  offline_local = 5,
  tanpa_live = 6,
  off = 7,
  live_exhausted = 8,
  quota_exhausted = 9,
  finished = 10,
};

// A recording is in progress and its live side may still change: every
// status but idle, quota_exhausted and finished.
bool live_status_is_active(LiveStatus s);
std::string_view live_status_text(LiveStatus s);
std::optional<LiveStatus> parse_live_status(std::string_view text);

enum class LiveUnavailableReason : std::uint8_t {
  plan_required = 0,
  provider_unavailable = 1,
  reconnect_exhausted = 2,
  session_active = 3,
  key_limit_reached = 4,
};

// Empty for a value outside the table (written as null).
std::optional<std::string_view> live_unavailable_reason_text(LiveUnavailableReason r);
// Exact lower-case texts only.
std::optional<LiveUnavailableReason> parse_live_unavailable_reason(std::string_view text);

struct LiveMoment {
  std::string id;
  std::uint64_t timestamp_s = 0;
  std::string label;
  std::string created_at;
  bool operator==(const LiveMoment&) const = default;
};

OrderedJson live_moment_to_json(const LiveMoment& m);
// An object with the four keys, or a list of the four values in key order.
Result<LiveMoment> live_moment_from_json(const Json& v);

struct LiveStateSnapshot {
  LiveStatus status = LiveStatus::idle;
  std::optional<std::string> recording_id;
  std::optional<std::string> meeting_id;
  std::optional<std::string> live_session_id;
  std::optional<std::string> provider;
  bool live_available = true;
  std::optional<LiveUnavailableReason> live_unavailable_reason;
  std::uint32_t reconnect_attempt = 0;
  std::uint32_t reconnect_max_attempts = 5;
  std::optional<std::uint64_t> max_session_seconds;
  std::optional<std::uint64_t> remaining_seconds;
  bool quota_warning = false;
  // Written as null when not finite (and null reads back as NaN).
  double quota_multiplier = 1.0;
  std::uint64_t live_used_seconds = 0;
  std::optional<std::uint64_t> live_remaining_seconds;
  bool live_quota_warning = false;
  bool live_on_resume = false;
  bool paused = false;
  bool is_browser_source = false;
  bool show_participant_notice = false;
  std::vector<LiveMoment> moments;
  std::uint64_t finish_durasi_detik = 0;
  std::uint64_t finish_moments_count = 0;
  std::optional<std::string> error_message;

  bool operator==(const LiveStateSnapshot&) const = default;
};

// The value before the first recording of the run (also after sign-out).
LiveStateSnapshot initial_live_state();

// The 24 keys in their fixed order.
OrderedJson live_state_to_json(const LiveStateSnapshot& s);
// Compact: the payload of "live:state" and the answer of the live commands.
std::string serialize_live_state(const LiveStateSnapshot& s);
// Reads a payload back; an unknown status or reason text, or a malformed
// moment, makes it unreadable.
Result<LiveStateSnapshot> parse_live_state(std::string_view text);
Result<LiveStateSnapshot> live_state_from_json(const Json& v);

// Sends "live:state" with the snapshot to every window. Call it with a copy
// taken under the live-state lock, after releasing it.
void emit_live_state(EventSink& events, const LiveStateSnapshot& s);

}  // namespace talvoro
