/*
 * Folds the states of two live channels into one summary and maps each end code to the reason,
 * status, event, telemetry text and notice that go with it. The functions keep no state between
 * calls and work from their arguments alone, so they can be called in any order.
 */
#include "core/src/live/channel_end.h"

#include <algorithm>


namespace talvoro {
namespace {
constexpr std::uint32_t kWindows11Build = 22000;
}  // namespace

LiveChannelSummary summarize_live_channels(const LiveChannelStatus& mic, const LiveChannelStatus& peserta) {
  LiveChannelSummary s;
  int started = 0;
  int ended = 0;
  for (const LiveChannelStatus* c : {&mic, &peserta}) {
    switch (c->state) {
      case LiveChannelState::not_started:
        // Continues the for loop, not the switch, so this channel skips the count of started ones
        // below; the break in the other cases reaches it.
        continue;
      case LiveChannelState::connecting:
        break;
      case LiveChannelState::connected:
        s.any_connected = true;
        break;
      case LiveChannelState::reconnecting:
        s.any_reconnecting = true;
        // Each maximum is taken on its own, so the pair may mix channels: 2 of 10 and 4 of 5 give
        // 4 of 10.
        s.attempt = std::max(s.attempt, c->attempt);
        s.max_attempts = std::max(s.max_attempts, c->max_attempts);
        break;
      case LiveChannelState::ended:
        ++ended;
        break;
    }
    ++started;
  }
  // Without the first test, two channels that never started would count as ended, since 0 equals
  // 0. One ended and one still connecting gives 1 of 2, so false.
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
    // Keeps its own reason but is sent under the exhausted event, unlike plan_required and
    // session_active.
    case LiveEndCode::key_limit_reached:
      return {R::key_limit_reached, LiveStatus::unavailable, kExhausted, "key_limit_reached", notice};
    case LiveEndCode::ws_url_refused:
      return {R::provider_unavailable, LiveStatus::unavailable, kUnavailable, "invalid_ws_url", notice};
    case LiveEndCode::max_attempts:
      return {R::reconnect_exhausted, LiveStatus::unavailable, kExhausted, "max_attempts", notice};
    case LiveEndCode::max_duration:
      return {R::reconnect_exhausted, LiveStatus::unavailable, kExhausted, "max_duration", notice};
  }
  // Reached only by a value outside the cases above; it is treated like provider_unavailable.
  return {R::provider_unavailable, LiveStatus::unavailable, kUnavailable, "provider_unavailable", notice};
}

std::optional<LiveUnavailableReason> parse_live_error_code(std::string_view text) {
  return parse_live_unavailable_reason(text);
}

std::string telemetry_os_name(const std::optional<platform::OsVersion>& v) {
  if (v && v->family == platform::OsVersion::Family::windows) {
    // Windows 11 still reports major version 10, so only the build number tells the two apart.
    return v->build >= kWindows11Build ? "windows-11" : "windows-10";
  }
  return "linux";
}

}  // namespace talvoro
