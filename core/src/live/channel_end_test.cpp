/*
 * Runs tables of inputs with their complete expected results through the channel summary and the
 * end-code mapping, then checks the exact match of error texts and the system name around the
 * build boundary. The table loops use non-fatal checks and print the enum values, so one bad row
 * neither stops the others nor leaves its identity in doubt.
 */
#include "core/src/live/channel_end.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

using P = LiveChannelState;

TEST(ChannelEnd, SummaryOfTwoChannels) {
  // Summary fields left out of a row keep their defaults and are still compared, so each row also
  // states what must stay false or zero. Designated fields have to follow the order of
  // declaration, which is why any_connected comes after max_attempts.
  const struct {
    LiveChannelStatus mic, peserta;
    LiveChannelSummary summary;
  } cases[] = {
      {{P::not_started}, {P::not_started}, {}},
      {{P::ended}, {P::not_started}, {.all_ended = true}},
      {{P::ended}, {P::connected}, {.any_connected = true}},
      {{P::ended}, {P::ended}, {.all_ended = true}},
      {{P::reconnecting, 2, 5}, {P::reconnecting, 4, 5},
       {.any_reconnecting = true, .attempt = 4, .max_attempts = 5}},
      {{P::reconnecting, 3, 5}, {P::connecting}, {.any_reconnecting = true, .attempt = 3, .max_attempts = 5}},
      {{P::connected}, {P::reconnecting, 1, 5},
       {.any_reconnecting = true, .attempt = 1, .max_attempts = 5, .any_connected = true}},
  };
  for (const auto& c : cases) {
    // The reconnecting pair with attempts 2 and 4 of 5 must give 4 of 5, the higher count and not
    // the sum or the last one seen.
    EXPECT_EQ(summarize_live_channels(c.mic, c.peserta), c.summary)
        << static_cast<int>(c.mic.state) << "/" << static_cast<int>(c.peserta.state);
  }
}

TEST(ChannelEnd, WhatEachCodeMeans) {
  const std::string notice(kLiveEndedNotice);
  const struct {
    LiveEndCode code;
    std::string reason, status, event, telemetry;
    std::optional<std::string> notice;
  } cases[] = {
      {LiveEndCode::provider_unavailable, "provider_unavailable", "unavailable", "live_unavailable",
       "provider_unavailable", notice},
      {LiveEndCode::plan_required, "plan_required", "tanpa_live", "live_unavailable", "plan_required", std::nullopt},
      {LiveEndCode::session_active, "session_active", "unavailable", "live_unavailable", "session_active",
       std::string(kLiveSessionActiveNotice)},
      {LiveEndCode::unauthorized, "reconnect_exhausted", "unavailable", "live_reconnect_exhausted", "permanent_error",
       notice},
      {LiveEndCode::session_gone, "reconnect_exhausted", "unavailable", "live_reconnect_exhausted", "permanent_error",
       notice},
      {LiveEndCode::key_limit_reached, "key_limit_reached", "unavailable", "live_reconnect_exhausted",
       "key_limit_reached", notice},
      {LiveEndCode::ws_url_refused, "provider_unavailable", "unavailable", "live_unavailable", "invalid_ws_url", notice},
      {LiveEndCode::max_attempts, "reconnect_exhausted", "unavailable", "live_reconnect_exhausted", "max_attempts",
       notice},
      {LiveEndCode::max_duration, "reconnect_exhausted", "unavailable", "live_reconnect_exhausted", "max_duration",
       notice},
  };
  // The rows are written by hand and nothing checks that they cover the enum, so a new end code
  // needs its own row here.
  for (const auto& c : cases) {
    const auto m = live_end_meaning(c.code);
    const int code = static_cast<int>(c.code);
    // Reason and status are compared as text, so a changed spelling fails here as well as a
    // changed mapping.
    EXPECT_EQ(live_unavailable_reason_text(m.reason), c.reason) << code;
    EXPECT_EQ(live_status_text(m.status), c.status) << code;
    EXPECT_EQ(m.event, c.event) << code;
    EXPECT_EQ(m.telemetry_reason, c.telemetry) << code;
    // A missing notice stays nullopt, which differs from an empty text; plan_required depends on
    // that.
    EXPECT_EQ(m.notice ? std::optional<std::string>(*m.notice) : std::nullopt, c.notice) << code;
  }
}

TEST(ChannelEnd, ErrorCodesMatchOnlyExactLowerCaseTexts) {
  EXPECT_EQ(parse_live_error_code("key_limit_reached"), LiveUnavailableReason::key_limit_reached);
  EXPECT_EQ(parse_live_error_code("plan_required"), LiveUnavailableReason::plan_required);
  EXPECT_FALSE(parse_live_error_code("Plan_Required"));
  // Surrounding spaces are not trimmed away before the comparison.
  EXPECT_FALSE(parse_live_error_code(" plan_required"));
}

TEST(Telemetry, OsNameByBuild) {
  using F = platform::OsVersion::Family;
  // The first build that counts as Windows 11; the major version is 10 in both Windows cases.
  EXPECT_EQ(telemetry_os_name(platform::OsVersion{F::windows, 10, 0, 22000}), "windows-11");
  EXPECT_EQ(telemetry_os_name(platform::OsVersion{F::windows, 10, 0, 19045}), "windows-10");
  EXPECT_EQ(telemetry_os_name(platform::OsVersion{F::linux, 6, 1, 0}), "linux");
  // An unknown version falls back to the same text as Linux.
  EXPECT_EQ(telemetry_os_name(std::nullopt), "linux");
}

}  // namespace
}  // namespace talvoro
