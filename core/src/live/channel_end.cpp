#include "core/src/live/channel_end.h"

#include <algorithm>

#include "core/src/base/ids.h"

namespace talvoro {
namespace {
constexpr std::uint64_t kMaxTelemetryAttempts = 50;
constexpr std::uint64_t kMaxTelemetryKeys = 100;
constexpr std::uint64_t kMaxTelemetryElapsed = 86400;
constexpr std::size_t kMaxAppVersionBytes = 32;
constexpr std::uint32_t kWindows11Build = 22000;
}  // namespace

LiveChannelSummary summarize_live_channels(const LiveChannelState& mic, const LiveChannelState& peserta) {
  LiveChannelSummary s;
  int started = 0;
  int ended = 0;
  for (const LiveChannelState* c : {&mic, &peserta}) {
    switch (c->phase) {
      case LiveChannelPhase::not_started:
        continue;
      case LiveChannelPhase::connecting:
        break;
      case LiveChannelPhase::connected:
        s.any_connected = true;
        break;
      case LiveChannelPhase::reconnecting:
        s.any_reconnecting = true;
        s.attempt = std::max(s.attempt, c->attempt);
        s.max_attempts = std::max(s.max_attempts, c->max_attempts);
        break;
      case LiveChannelPhase::ended:
        ++ended;
        break;
    }
    ++started;
  }
  s.all_ended = started >= 1 && ended == started;
  return s;
}

LiveEndMeaning live_end_meaning(LiveEndCode code) {
  using R = LiveUnavailableReason;
  constexpr std::string_view kUnavailable = "live_unavailable";
  constexpr std::string_view kExhausted = "live_reconnect_exhausted";
  const std::optional<std::string_view> notice = kLiveEndedNotice;
  switch (code) {
    case LiveEndCode::provider_unavailable:
      return {R::provider_unavailable, LiveStatus::unavailable, kUnavailable, "provider_unavailable", notice};
    case LiveEndCode::plan_required:
      return {R::plan_required, LiveStatus::tanpa_live, kUnavailable, "plan_required", std::nullopt};
    case LiveEndCode::session_active:
      return {R::session_active, LiveStatus::unavailable, kUnavailable, "session_active", kLiveSessionActiveNotice};
    case LiveEndCode::unauthorized:
    case LiveEndCode::session_gone:
      return {R::reconnect_exhausted, LiveStatus::unavailable, kExhausted, "permanent_error", notice};
    case LiveEndCode::key_limit_reached:
      return {R::key_limit_reached, LiveStatus::unavailable, kExhausted, "key_limit_reached", notice};
    case LiveEndCode::ws_url_refused:
      return {R::provider_unavailable, LiveStatus::unavailable, kUnavailable, "invalid_ws_url", notice};
    case LiveEndCode::max_attempts:
      return {R::reconnect_exhausted, LiveStatus::unavailable, kExhausted, "max_attempts", notice};
    case LiveEndCode::max_duration:
      return {R::reconnect_exhausted, LiveStatus::unavailable, kExhausted, "max_duration", notice};
  }
  return {R::provider_unavailable, LiveStatus::unavailable, kUnavailable, "provider_unavailable", notice};
}

std::optional<LiveUnavailableReason> parse_live_error_code(std::string_view text) {
  return parse_live_unavailable_reason(text);
}

Json live_telemetry_body(const LiveTelemetry& t) {
  Json j = Json::object();
  j["event"] = t.event;
  j["reason"] = t.reason;
  if (t.meeting_id && is_uuid_shaped(*t.meeting_id)) j["meeting_id"] = *t.meeting_id;
  if (t.live_session_id && is_uuid_shaped(*t.live_session_id)) j["live_session_id"] = *t.live_session_id;
  if (t.attempts) j["attempts"] = std::min(*t.attempts, kMaxTelemetryAttempts);
  if (t.keys_issued) j["keys_issued"] = std::min(*t.keys_issued, kMaxTelemetryKeys);
  if (t.elapsed_sec) j["elapsed_sec"] = std::min(*t.elapsed_sec, kMaxTelemetryElapsed);
  if (t.channel) j["channel"] = *t.channel;
  if (t.source_surface) j["source_surface"] = *t.source_surface;
  if (t.app_version && !t.app_version->empty() && t.app_version->size() <= kMaxAppVersionBytes) {
    j["app_version"] = *t.app_version;
  }
  if (t.os && !t.os->empty()) j["os"] = *t.os;
  return j;
}

std::string telemetry_os_name(const std::optional<platform::OsVersion>& v) {
  if (v && v->family == platform::OsVersion::Family::windows) {
    return v->build >= kWindows11Build ? "windows-11" : "windows-10";
  }
  return "linux";
}

}  // namespace talvoro
