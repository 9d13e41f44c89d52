#include "core/src/live/live_telemetry.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

TEST(LiveTelemetry, BodyCapsCountsAndDropsBadIds) {
  LiveTelemetry t;
  t.event = "live_reconnect_exhausted";
  t.reason = "max_duration";
  t.meeting_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  t.live_session_id = "0f8fad5b-d9cb-469f-a165-70867728950";  // 35 characters
  t.attempts = 60;
  t.keys_issued = 250;
  t.elapsed_sec = 90000;
  t.channel = "both";
  t.source_surface = "desktop_panel";
  t.app_version = std::string(33, '1');
  t.os = "linux";
  EXPECT_EQ(to_compact(live_telemetry_body(t)),
            R"({"attempts":50,"channel":"both","elapsed_sec":86400,"event":"live_reconnect_exhausted",)"
            R"("keys_issued":100,"meeting_id":"0f8fad5b-d9cb-469f-a165-70867728950e","os":"linux",)"
            R"("reason":"max_duration","source_surface":"desktop_panel"})");
  t.app_version = "0.4.2";
  t.meeting_id = "0f8fad5b_d9cb-469f-a165-70867728950e";
  const Json j = live_telemetry_body(t);
  EXPECT_EQ(j["app_version"], "0.4.2");
  EXPECT_FALSE(j.contains("meeting_id"));
}

}  // namespace
}  // namespace talvoro
