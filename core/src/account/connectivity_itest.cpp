// The online flag and the connectivity monitor, against the stand-in backend
// on virtual time.
#include "core/src/account/connectivity.h"

#include <gtest/gtest.h>

#include "core/src/account/token_store.h"
#include "platform/sim/sim_credential_store.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_runtime.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

constexpr const char* kHealth = "/api/health";

class ConnectivityItest : public ::testing::Test {
 protected:
  void SetUp() override {
    net.on_turned_on([this] { ++turned_on; });
  }
  // The monitor runs until cancelled and holds a reference to `net`, so it is aborted and given 20
  // ms to unwind before the members are destroyed. The handle is not valid in a test that never
  // started it.
  void TearDown() override {
    if (monitor.valid()) {
      monitor.abort();
      trt.settle(20ms);
    }
  }
  void start_monitor() { monitor = trt.spawn(connectivity_monitor(net, trt.runtime(), server.base_url())); }
  // Waits on the real clock, not on virtual time: each round settles for 2 ms so that socket work
  // can progress, and a condition that stays false ends in a false return after 5 s instead of a
  // hang.
  bool drive_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      trt.settle(2ms);
    }
    return true;
  }
  // Lets loopback work finish without moving virtual time.
  void settle() { trt.settle(50ms); }

  // Members are destroyed in reverse order, so the runtime outlives what runs on it, and `net`
  // goes before the sink it refers to.
  testing_support::TestRuntime trt{4};
  testing_support::RecordingEventSink events;
  Connectivity net{events};
  standin::StandinBackend server;
  int turned_on = 0;
  rt::TaskHandle monitor;
};

TEST_F(ConnectivityItest, OnlyAChangeIsAnnounced) {
  EXPECT_TRUE(net.online());
  net.set_net_online(true);
  EXPECT_TRUE(events.sent().empty());
  EXPECT_EQ(turned_on, 0);

  net.set_net_online(false);
  net.set_net_online(false);
  EXPECT_EQ(events.payloads("net:changed"), (std::vector<std::string>{R"({"online":false})"}));
  EXPECT_EQ(turned_on, 0);
  // The wait starts after the flag has changed, so it can return only if the wake-up is kept for a
  // later waiter.
  trt.run(net.monitor_wakeup().wait());  // the monitor was woken

  net.set_net_online(true);
  net.set_net_online(true);
  EXPECT_EQ(events.payloads("net:changed"),
            (std::vector<std::string>{R"({"online":false})", R"({"online":true})"}));
  EXPECT_EQ(turned_on, 1);
}

TEST_F(ConnectivityItest, TheMonitorChecksEveryTwentySecondsOnlyWhileOffline) {
  start_monitor();
  trt.advance(120s);
  settle();
  EXPECT_EQ(server.count("GET", kHealth), 0u);  // online at start: nothing sent

  Reply silent;
  silent.hang = true;
  server.script("GET", kHealth, silent);  // the first check gets no answer
  net.set_net_online(false);
  // One millisecond short of the interval: going offline starts the 20 s wait and does not send a
  // check at once.
  trt.advance(19'999ms);
  settle();
  EXPECT_EQ(server.count("GET", kHealth), 0u);
  trt.advance(1ms);
  ASSERT_TRUE(drive_until([&] { return server.count("GET", kHealth) == 1; }));
  trt.advance(10s);  // its 10 s time-out: still offline
  settle();
  EXPECT_FALSE(net.online());
  // The next interval starts when the time-out ends the first check, so the second request goes
  // out 10 s + 20 s = 30 s after the first.
  trt.advance(19'999ms);
  settle();
  EXPECT_EQ(server.count("GET", kHealth), 1u);
  trt.advance(1ms);
  ASSERT_TRUE(drive_until([&] { return net.online(); }));
  EXPECT_EQ(server.count("GET", kHealth), 2u);
  const auto probe = server.requests_to("GET", kHealth).at(0);
  EXPECT_FALSE(probe.header("User-Agent"));
  EXPECT_FALSE(probe.header("Authorization"));
  EXPECT_EQ(events.payloads("net:changed"),
            (std::vector<std::string>{R"({"online":false})", R"({"online":true})"}));
  EXPECT_EQ(turned_on, 1);

  trt.advance(120s);
  settle();
  EXPECT_EQ(server.count("GET", kHealth), 2u);  // back to waiting
}

TEST_F(ConnectivityItest, AnyAnswerOfTheHealthCheckCountsAsOnline) {
  start_monitor();
  Reply moved = Reply::raw(302, "");
  moved.headers = {{"Location", server.base_url() + "/elsewhere"}};
  for (Reply answer : {Reply::raw(500, ""), Reply::raw(404, ""), moved}) {
    SCOPED_TRACE(answer.status);
    server.clear_log();
    server.script("GET", kHealth, answer);
    net.set_net_online(false);
    trt.advance(20s);
    ASSERT_TRUE(drive_until([&] { return net.online(); }));
    EXPECT_EQ(server.count("GET", "/elsewhere"), 0u);
  }
}

TEST_F(ConnectivityItest, ComingBackThroughAnotherCallerStillLetsTheSleepingCheckRun) {
  start_monitor();
  net.set_net_online(false);
  // These 5 s and the later 15 s make one full interval from the moment the flag went off. Coming
  // back online does not end the sleep, so one check is still sent; after it the monitor waits for
  // a wake-up and the further 60 s bring no request.
  trt.advance(5s);
  net.set_net_online(true);  // a caller got an answer
  events.clear();
  trt.advance(15s);
  ASSERT_TRUE(drive_until([&] { return server.count("GET", kHealth) == 1; }));
  settle();
  EXPECT_TRUE(events.sent().empty());  // the answer changed nothing
  trt.advance(60s);
  settle();
  EXPECT_EQ(server.count("GET", kHealth), 1u);
}

TEST_F(ConnectivityItest, TrackingSenderSetsTheFlagFromTheOutcome) {
  platform::SimCredentialStore store;
  auto client = http::Client::create(trt.runtime(), http::backend_client_config()).value();
  BackendSession session{server.base_url(), "0.4.2", client, trt.runtime(), device_session_entry(&store)};
  const auto tokens = server.auth().issue("u1");
  ASSERT_TRUE(trt.run(session.install_session(StoredSession{tokens.access_token, tokens.refresh_token,
                                                            trt.time().now_epoch_ms() + 3600'000, "", "d",
                                                            UserInfo{"u1", {}, {}}})));
  constexpr const char* kPath = "/api/desktop/v1/meetings/0f8fad5b-d9cb-469f-a165-70867728950e/summary";
  // `start_online` is the opposite of the expected result, so a flag that is left alone fails the
  // case. The 401 row starts off and ends off instead, which fails if that answer sets the flag.
  struct Case {
    const char* name;
    bool start_online;
    Reply reply;
    bool hang;
    bool online_after;
    int expired_calls;
  };
  const std::vector<Case> cases = {
      {"success", false, Reply::json(200, Json::object()), false, true, 0},
      {"not found", false, Reply::raw(404, ""), false, true, 0},
      {"server", false, Reply::raw(500, ""), false, true, 0},
      {"unauthorized leaves it", false, Reply::error(401, "X"), false, false, 1},
      {"offline", true, Reply(), true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 401 case ends the session, so the case after it needs a new one.
    if (!session.current_user_id()) {
      const auto again = server.auth().issue("u1");
      ASSERT_TRUE(trt.run(session.install_session(StoredSession{again.access_token, again.refresh_token,
                                                                trt.time().now_epoch_ms() + 3600'000, "", "d",
                                                                UserInfo{"u1", {}, {}}})));
    }
    net.set_net_online(c.start_online);
    Reply r = c.reply;
    r.hang = c.hang;
    // The 401 is scripted for two requests, so that a second attempt at the same call meets it as
    // well.
    server.script("PATCH", kPath, r, c.expired_calls ? 2 : 1);
    int expired = 0;
    auto out = std::make_shared<std::optional<AppResult<JsonReply>>>();
    // The lambda captures nothing and takes what it needs as parameters: those are stored with the
    // coroutine, while captures would be gone once the temporary lambda is destroyed.
    trt.spawn([](BackendSession& s, Connectivity& n, int& e, std::shared_ptr<std::optional<AppResult<JsonReply>>> o,
                 std::string path) -> rt::Task<void> {
      Json body = Json::object();
      body["action_items"] = Json::array();
      std::function<void()> expired_hook = [&e] { ++e; };
      auto result = co_await send_tracking_online(s, n, std::move(path), std::move(body), std::move(expired_hook));
      o->emplace(std::move(result));
    }(session, net, expired, out, std::string(kPath)));
    // With no reply the call ends only by its time-out, so virtual time has to move, but not
    // before the request has arrived.
    if (c.hang) {
      ASSERT_TRUE(drive_until([&] { return server.count("PATCH", kPath) >= 1; }));
      trt.advance(15s);
    }
    ASSERT_TRUE(drive_until([&] { return out->has_value(); }));
    EXPECT_EQ(net.online(), c.online_after);
    EXPECT_EQ(expired, c.expired_calls);
    // Without this, requests of earlier cases would already satisfy the count that the hanging
    // case waits for.
    server.clear_log();
  }
}

}  // namespace
}  // namespace talvoro
