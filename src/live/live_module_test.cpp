/*
 * Drives the live commands and the tray's entry points through a started app host, with a fake
 * recording and a clock the tests advance themselves. The fixture lends its recording to the
 * controller, and its destructor takes it back before the host shuts down and the runtime settles.
 * Sessions are installed directly on the controller, so a test chooses the live status it begins
 * from.
 */
#include "src/live/live_module.h"

#include <gtest/gtest.h>

#include "tests/app/app_fixture.h"
#include "tests/app/live_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::AppFixture;
using testing_support::FakeLiveRecording;

constexpr const char* kNoRecording = R"({"code":"invalid_input","message":"Tidak ada rekaman berjalan."})";

class LiveCommands : public AppFixture {
 protected:
  // No speech-to-text socket is passed, so the module sets no channel body that would open a
  // connection.
  void start_live_module() {
    AppModules m;
    m.live = std::make_unique<LiveSubsystem>("0.4.2", "linux");
    start(std::move(m));
    live = app->live().controller();
    ASSERT_NE(live, nullptr);
    live->set_recording(&recording);
  }
  ~LiveCommands() override {
    // The controller holds a pointer to a member of this fixture, so the pointer is cleared while
    // both still exist.
    if (live) live->set_recording(nullptr);
    // The ticker's timer goes with the controller before the runtime does.
    if (host) host->shut_down();
    rt.settle();
  }
  LiveController* live = nullptr;
  FakeLiveRecording recording{rt};
};

TEST_F(LiveCommands, WithoutARecording) {
  start_live_module();
  EXPECT_EQ(call("main", "live_state").json, serialize_live_state(initial_live_state()));
  EXPECT_EQ(call("main", "live_set", R"({"enabled":false})").json, serialize_live_state(initial_live_state()))
      << "an inactive state is answered unchanged";
  auto on = call("live", "live_set", R"({"enabled":true})");
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.json, kNoRecording);
  EXPECT_EQ(call("live", "live_mark_moment", "{}").json, kNoRecording);
}

TEST_F(LiveCommands, DuringARecording) {
  start_live_module();
  recording.begin();
  LiveStartPlan plan;
  plan.live_status = LiveStatus::offline_local;
  live->install_live_session("rec-1", plan, true, false);
  // The clock moves 7 s after the recording began, which is the timestamp_s of 7 expected below.
  rt.advance(7s);

  auto moment = call("live", "live_mark_moment", R"({"label":" Keputusan "})");
  ASSERT_TRUE(moment.ok) << moment.json;
  const Json m = Json::parse(moment.json);
  // The spaces around the label sent are trimmed.
  EXPECT_EQ(m["label"], "Keputusan");
  EXPECT_EQ(m["timestamp_s"], 7);
  EXPECT_TRUE(call("live", "live_mark_moment", R"({"label":null})").ok);
  // 161 characters are over the label's limit, and the whole call is refused rather than the label
  // cut.
  auto too_long = call("live", "live_mark_moment", "{\"label\":\"" + std::string(161, 'x') + "\"}");
  EXPECT_EQ(too_long.json, R"({"code":"invalid_input","message":"Pengaturan tidak valid."})");
  EXPECT_FALSE(call("live", "live_mark_moment", R"({"label":5})").ok) << "refused before the handler";

  auto off = call("live", "live_set", R"({"enabled":false})");
  ASSERT_TRUE(off.ok);
  auto s = parse_live_state(off.json);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->status, LiveStatus::off);
  // The labelled moment and the one with a null label; the two refused calls added nothing.
  EXPECT_EQ(s->moments.size(), 2u);
  EXPECT_EQ(call("main", "live_state").json, off.json);
  // Events of the first stop are cleared, so the loop below sees only what the second one sends.
  shell.clear_events();
  EXPECT_EQ(call("live", "live_set", R"({"enabled":false})").json, off.json);
  for (const auto& e : shell.events()) EXPECT_NE(e.event, "live:state") << "already off: nothing is sent";
  rt.settle();
  recording.end();
}

TEST_F(LiveCommands, TheTrayItemTurnsLiveOffWhileItRuns) {
  start_live_module();
  recording.begin();
  LiveStartPlan plan;
  plan.live_status = LiveStatus::connecting;
  live->install_live_session("rec-1", plan, false, false);
  rt.run(app->live().start_live());  // already starting: nothing changes
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::connecting);
  app->live().stop_live();
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::off);
  rt.settle();
  recording.end();
}

TEST_F(LiveCommands, TelemetryReportsTheVersionThatAppInfoReports) {
  struct Case {
    const char* base_url;
    const char* version;
  };
  for (const Case& c : {Case{"https://talvoro.id", "0.4.2"}, Case{"https://staging.talvoro.id", "0.4.2-staging"}}) {
    SCOPED_TRACE(c.base_url);
    AppModules m;
    m.live = std::make_unique<LiveSubsystem>("0.4.2", "linux");
    SetupOptions options;
    options.base_url = c.base_url;
    start(std::move(m), std::move(options));
    const Json info = Json::parse(call("main", "app_info").json);
    EXPECT_EQ(info["version"], c.version);
    ASSERT_NE(app->live().controller(), nullptr);
    EXPECT_EQ(app->live().controller()->deps().app_version, c.version);
    // Each pass takes its host down completely, so the next start begins with a fresh app and its
    // own base URL. The fixture's live pointer stays null in this test, and the destructor then
    // skips both of its first steps.
    host->shut_down();
    rt.settle();
    host.reset();
  }
}

}  // namespace
}  // namespace talvoro
