/*
 * Checks the telemetry body against its full text, with one event whose values mostly break a
 * limit, then again after two fields are changed.
 */
#include "core/src/live/live_telemetry.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

TEST(LiveTelemetryBody, CapsCountsDropsWhatFailsItsRuleAndSortsKeys) {
  LiveTelemetry t;
  t.event = "live_reconnect_exhausted";
  t.reason = "max_duration";
  t.meeting_id = "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  // Not UUID-shaped, so the expected body has no live_session_id.
  t.live_session_id = "ls-1";
  t.attempts = 60;
  t.keys_issued = 250;
  t.elapsed_sec = 90000;
  t.channel = "both";
  t.source_surface = "desktop_panel";
  // One byte over the limit of 32; the version is left out, not shortened.
  t.app_version = std::string(33, '1');
  t.os = "windows-11";
  EXPECT_EQ(to_compact(live_telemetry_body(t)),
            R"({"attempts":50,"channel":"both","elapsed_sec":86400,"event":"live_reconnect_exhausted",)"
            R"("keys_issued":100,"meeting_id":"3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","os":"windows-11",)"
            R"("reason":"max_duration","source_surface":"desktop_panel"})");
  t.app_version = "0.4.2";
  t.meeting_id.reset();
  EXPECT_EQ(live_telemetry_body(t)["app_version"], "0.4.2");
  EXPECT_FALSE(live_telemetry_body(t).contains("meeting_id"));
}

}  // namespace
}  // namespace talvoro
