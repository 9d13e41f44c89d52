// Live on and off during a recording against the stand-in backend over
// loopback HTTP: the session request, the heartbeat, the closes with their
// seconds, on the simulated audio platform and virtual time.
#include <gtest/gtest.h>

#include "core/src/account/session.h"
#include "tests/app/live_fixture.h"
#include "tests/app/recorder_fixture.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSessions = "/api/desktop/v1/live/sessions";

// The server, client and session of this class are destroyed before the base destructor resets the
// recorder and the live controller, which hold callbacks into the session. A recording must
// therefore end in TearDown, while those members still exist.
class LiveItest : public testing_support::RecorderFixture {
 protected:
  // Everything make() reads has to be in place before it is called: it copies live_post and
  // channel_body into the live controller, so setting them afterwards would change nothing.
  void SetUp() override {
    auto tokens = server.auth().issue("u1");
    // The expiry lies 3,600,000 ms, one hour, ahead on the virtual clock, the one that run_for
    // advances.
    StoredSession stored{tokens.access_token, tokens.refresh_token, rt.time().now_epoch_ms() + 3'600'000, "",
                         tokens.device_id, UserInfo{"u1", std::nullopt, "Ani"}};
    ASSERT_TRUE(rt.run(session.install_session(stored)));
    BackendSession* s = &session;
    RecorderBackend b;
    b.get = [s](std::string path) { return get_json_etag(*s, std::move(path)); };
    b.post = [s](std::string path, Json body) {
      return send_authorized(*s, ApiMethod::post, std::move(path), std::move(body));
    };
    b.set_net_online = [this](bool v) { online_changes.push_back(v); };
    b.session_expired = [this] { ++expired; };
    // Without this the live controller would post to the scripted fake, which has no replies here
    // and answers with a server error.
    live_post = b.post;
    channel_body = testing_support::connecting_channel;
    make(b);
  }
  void TearDown() override {
    if (recorder->is_recording()) {
      ASSERT_TRUE(stop().ok());
    }
  }

  AppResult<LiveStateSnapshot> start_live() { return await(spawn(live->start_live())); }
  // Empty for a missing id as well as for a session the backend does not know, so it can be polled
  // before the session exists.
  std::optional<standin::StoredLiveSession> stored(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    return server.recording().live_session(*id);
  }
  // Ticks of the live state while the HTTP requests they start get answered.
  void run_for(std::chrono::seconds s) {
    for (int i = 0; i < s.count(); ++i) {
      rt.advance(1s);
      rt.settle(std::chrono::milliseconds(2));
    }
  }

  standin::StandinBackend server;
  std::shared_ptr<http::Client> client = http::Client::create(rt.runtime(), http::backend_client_config()).value();
  // Its initialiser uses server and client, so it has to stay declared after both.
  BackendSession session{server.base_url(), "0.4.2", client, rt.runtime(), nullptr};
};

TEST_F(LiveItest, LiveOnHeartbeatsAndOffWithItsSeconds) {
  auto r = await(spawn(recorder->start_recording({std::nullopt, std::string("Rapat uji"), false})));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(live->live_snapshot().status, LiveStatus::off);
  // Twelve seconds recorded with live off. They must not count as streamed: the close below
  // expects 61 s, not 73.
  run_for(12s);

  auto on = start_live();
  ASSERT_TRUE(on.ok()) << on.error().message;
  ASSERT_TRUE(on->live_session_id);
  const std::string id = *on->live_session_id;
  auto request = server.requests_to("POST", kSessions).back().json();
  EXPECT_TRUE(request["recordedSeconds"].is_number_unsigned());
  // The id is in the index as soon as the start returns, before the channels are connected.
  EXPECT_EQ(index->lock()->find(*r->id)->live_session_id, std::optional<std::string>(id));
  rt.settle();
  ASSERT_EQ(live->live_snapshot().status, LiveStatus::live);

  // 61 s and not 60: the first live tick comes at second 1 and sends a heartbeat, and the next one
  // is due a minute later, at second 61.
  run_for(61s);
  ASSERT_TRUE(drive_until([&] { return stored(id) && stored(id)->heartbeats == 2; }))
      << "one at the first live tick, one a minute later";

  (void)live->stop_live(LiveStatus::off);
  // stop_live does not wait for the backend, so the test polls until the close has arrived.
  ASSERT_TRUE(drive_until([&] { return stored(id) && stored(id)->closed; }));
  EXPECT_EQ(stored(id)->seconds_streamed, std::optional<std::uint64_t>(61));
  EXPECT_EQ(live->live_snapshot().live_used_seconds, 61u);
  // Longer than the minute between heartbeats, so one still scheduled would show up here.
  run_for(70s);
  EXPECT_EQ(stored(id)->heartbeats, 2u) << "none once live is off";
}

TEST_F(LiveItest, TwoOwedClosesReachTheBackendWithTheirSeconds) {
  // Live is wished from the start here, so the first session is opened by the recording start
  // itself.
  auto r = await(spawn(recorder->start_recording({std::nullopt, std::string("Rapat uji"), true})));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto first = live->live_snapshot().live_session_id;
  ASSERT_TRUE(first);
  run_for(7s);

  // The close of the first session fails once; the next start sends it again
  // with its 7 s before it asks for a new session, which the backend refuses
  // while the first is open.
  server.recording().fail_next_closes(1);
  (void)live->stop_live(LiveStatus::off);
  // Waits for the attempt that is made to fail, so that the close is already owed when the next
  // start begins.
  ASSERT_TRUE(drive_until([&] { return server.count("POST", "/api/desktop/v1/live/sessions/" + *first + "/close") == 1; }));
  auto on = start_live();
  ASSERT_TRUE(on.ok());
  ASSERT_TRUE(on->live_session_id) << "the first session was closed in time";
  const auto second = on->live_session_id;
  rt.settle();
  // The second session counts from zero: 3 s, not 7 + 3.
  run_for(3s);
  ASSERT_TRUE(stop().ok());

  ASSERT_TRUE(drive_until([&] { return stored(first)->closed && stored(second) && stored(second)->closed; }));
  // The seconds are those at the moment live went off; sending the close again later does not add
  // to them.
  EXPECT_EQ(stored(first)->seconds_streamed, std::optional<std::uint64_t>(7));
  EXPECT_EQ(stored(second)->seconds_streamed, std::optional<std::uint64_t>(3));
  run_for(20s);
  EXPECT_TRUE(live->owed_closes().empty());
}

}  // namespace
}  // namespace talvoro
