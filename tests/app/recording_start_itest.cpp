// The recording start against the stand-in backend over loopback HTTP: the
// plan and quota read, the meeting creation, the live session and its close,
// on the simulated audio platform and virtual time.
#include <gtest/gtest.h>

#include "core/src/account/session.h"
#include "tests/app/recorder_fixture.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

constexpr const char* kMe = "/api/desktop/v1/me";
constexpr const char* kMeetings = "/api/desktop/v1/meetings";
constexpr const char* kSessions = "/api/desktop/v1/live/sessions";
constexpr const char* kTelemetry = "/api/desktop/v1/telemetry";
// The text a user sees in several of the outcomes below: live is not available, but the recording
// goes on.
constexpr std::string_view kNotice = "Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.";

class RecordingStartItest : public testing_support::RecorderFixture {
 protected:
  // live_post has to be set before make(), which copies it into the live controller.
  void SetUp() override {
    sign_in(session);
    live_post = post_through(&session);
    make(backend_through(&session));
  }

  // Takes the session as a parameter so that one pointing at an unreachable address can be signed
  // in too, with tokens that the reachable server issues.
  void sign_in(BackendSession& s) {
    tokens = server.auth().issue("u1");
    StoredSession stored{tokens.access_token, tokens.refresh_token, rt.time().now_epoch_ms() + 3'600'000, "",
                         tokens.device_id, UserInfo{"u1", std::nullopt, "Ani"}};
    ASSERT_TRUE(rt.run(s.install_session(stored)));
  }
  // Holds the address of the session, not a copy, so the session must outlive the recorder and the
  // live controller that post through it.
  static BackendPost post_through(BackendSession* s) {
    return [s](std::string path, Json body) { return send_authorized(*s, ApiMethod::post, std::move(path), std::move(body)); };
  }
  RecorderBackend backend_through(BackendSession* s) {
    RecorderBackend b;
    b.get = [s](std::string path) { return get_json_etag(*s, std::move(path)); };
    b.post = post_through(s);
    b.set_net_online = [this](bool v) { online_changes.push_back(v); };
    b.session_expired = [this] { ++expired; };
    return b;
  }

  AppResult<RecordingStateSnapshot> start(StartRequest req) { return await(spawn(recorder->start_recording(req))); }
  // Names no platform, so the title is the one given here; a test that wants a detected meeting
  // builds its own request.
  StartRequest live_request(std::optional<bool> live = true) {
    return StartRequest{std::nullopt, std::string("Rapat uji"), live};
  }
  // Ends a recording that a case started, so the next case starts afresh.
  void reset_case() {
    // The recording is stopped before the logs are cleared, so that what the stop has sent and
    // reported by then is wiped with the rest.
    if (recorder->is_recording()) {
      ASSERT_TRUE(stop().ok());
    }
    server.clear_scripts();
    server.clear_log();
    online_changes.clear();
  }

  // Declared before the client and the session, as the session's initialiser reads its address.
  standin::StandinBackend server;
  std::shared_ptr<http::Client> client = http::Client::create(rt.runtime(), http::backend_client_config()).value();
  BackendSession session{server.base_url(), "0.4.2", client, rt.runtime(), nullptr};
  standin::IssuedTokens tokens;
};

// Each row gives the profile the backend answers with and whether live is wished, and checks how
// far the start gets: refused, recorded without a meeting, recorded with one, or with a live
// session as well.
TEST_F(RecordingStartItest, PlanAndQuotaTable) {
  struct Case {
    const char* name;
    std::optional<Reply> me;  // none: the stand-in's own profile (plan "solo", live available)
    std::optional<bool> live;
    // Set only for the rows where no recording may start.
    std::optional<AppErrorCode> error;
    bool meeting_created;
    LiveStatus live_status;
    // All values passed to set_net_online during the start, in order. Empty means it was never
    // called, as after a 500: the backend did answer, but not usefully.
    std::vector<bool> online;
  };
  // A maximum of 1.5 does not count as a used-up quota, whereas the 0 in the second row refuses
  // the start.
  const Json no_limit{{"quota", {{"max_meeting_seconds", 1.5}}}, {"plan", {{"name", "solo"}}}, {"live_available", true}};
  // After a failed profile read the recording still starts, without a meeting, and only the wish
  // for live decides between offline_local and off. With a readable profile the plan and the
  // stated reason decide whether a session is asked for at all.
  const Case cases[] = {
      {"can_record false", Reply::json(200, {{"quota", {{"can_record", false}}}}), false,
       AppErrorCode::quota_exceeded, false, LiveStatus::idle, {true}},
      {"max 0", Reply::json(200, {{"quota", {{"max_meeting_seconds", 0}}}}), false, AppErrorCode::quota_exceeded, false,
       LiveStatus::idle, {true}},
      {"me 500, live wished", Reply::error(500, "", ""), true, std::nullopt, false, LiveStatus::offline_local, {}},
      {"me 500, live not wished", Reply::error(500, "", ""), false, std::nullopt, false, LiveStatus::off, {}},
      {"gratis without live", Reply::json(200, {{"plan", {{"name", "gratis"}}}}), true, std::nullopt, true,
       LiveStatus::tanpa_live, {true}},
      {"lite, reason plan_required", Reply::json(200, {{"plan", {{"name", "pro"}}}, {"live_unavailable_reason", "plan_required"}}),
       true, std::nullopt, true, LiveStatus::tanpa_live, {true}},
      {"provider down by profile", Reply::json(200, {{"plan", {{"name", "pro"}}}, {"live_unavailable_reason", "provider_unavailable"}}),
       true, std::nullopt, true, LiveStatus::unavailable, {true}},
      {"live not wished", Reply::json(200, no_limit), false, std::nullopt, true, LiveStatus::off, {true}},
      {"live wished", std::nullopt, true, std::nullopt, true, LiveStatus::connecting, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.me) server.script("GET", kMe, *c.me);
    // reset_case does not remove the meetings the server has stored, so only the difference tells
    // what this case created.
    const auto meetings_before = server.recording().meetings().size();
    auto r = start(live_request(c.live));
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, *c.error);
      EXPECT_EQ(r.error().message, "Kuota bulan ini habis.");
      EXPECT_FALSE(recorder->is_recording());
      // The refused rows come first, when the index may still be empty; if it has entries, the
      // last one must not be left as recording.
      EXPECT_TRUE(index->lock()->entries().empty() || index->lock()->entries().back().status != StatusRekaman::merekam);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->status, RecordingStatus::recording);
      EXPECT_EQ(live->live_snapshot().status, c.live_status);
    }
    EXPECT_EQ(server.recording().meetings().size() - meetings_before, c.meeting_created ? 1u : 0u);
    // Only the row that ends in connecting may ask for a session; in the others the profile has
    // already ruled live out, and asking would be a wasted request. The log is cleared after each
    // case, so the count is for this case alone.
    EXPECT_EQ(server.count("POST", kSessions), c.live_status == LiveStatus::connecting ? 1u : 0u);
    EXPECT_EQ(online_changes, c.online);
    EXPECT_FALSE(in_progress.load()) << "the start-in-progress flag is cleared on every way out";
    // A start that returned without releasing the gate would leave a reader behind.
    EXPECT_EQ(gate.readers(), 0u);
    reset_case();
  }
}

TEST_F(RecordingStartItest, FiguresOfTheProfileReachTheLiveState) {
  server.script("GET", kMe,
                Reply::json(200, {{"quota", {{"max_meeting_seconds", 5400}, {"minutes_remaining", 10}}},
                                  {"plan", {{"name", "pro"}}},
                                  {"live_available", true},
                                  {"live", {{"quota_multiplier", 2}}}}));
  // Live is not wished, so no session is opened and the figures below can only come from the
  // profile.
  auto r = start(live_request(false));
  ASSERT_TRUE(r.ok());
  auto snap = live->live_snapshot();
  EXPECT_EQ(snap.max_session_seconds, std::optional<std::uint64_t>(5400));
  // The recording start shows the plan's maximum; the ticker's first tick
  // then counts the 10 minutes left this month.
  const auto first = parse_live_state(events.payloads("live:state").at(0));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->remaining_seconds, std::optional<std::uint64_t>(5400));
  // 10 minutes are 600 s, less than the 5400 s a meeting may last, so the smaller figure is shown.
  EXPECT_EQ(snap.remaining_seconds, std::optional<std::uint64_t>(600));
  EXPECT_EQ(snap.quota_multiplier, 2.0);
  EXPECT_TRUE(snap.live_available);
  auto created = server.requests_to("POST", kMeetings);
  ASSERT_EQ(created.size(), 1u);
  // The body is compared as a whole: without a detected platform it carries the title and nothing
  // else.
  EXPECT_EQ(created[0].body, R"({"title":"Rapat uji"})");
}

// The backend's answer to the session request decides the live state, the message, the telemetry
// and whether a session has to be closed. The recording itself starts in every row.
TEST_F(RecordingStartItest, LiveSessionOutcomeTable) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: the stand-in's own session
    LiveStatus status;
    std::optional<LiveUnavailableReason> reason;
    bool live_available;
    std::optional<std::string> message;
    // The reason expected in the telemetry event; without one no event may be sent.
    std::optional<std::string> telemetry;
    // True where the backend did open a session that the program then cannot use. Left open, it
    // would go on counting as active for this user.
    bool closes_session;
  };
  using R = LiveUnavailableReason;
  // Has a session id and a key, so the address is the only thing left to refuse.
  const Json ws_refused{{"sessionId", "99999999-0000-4000-8000-000000000001"},
                        {"wsUrl", "ws://stt-rt.soniox.com/transcribe-websocket"},
                        {"keys", {{{"channel", "mic"}, {"key", "k"}}}}};
  // States three issued keys but delivers none: the list decides, not the count.
  const Json no_keys{{"sessionId", "99999999-0000-4000-8000-000000000002"}, {"keysIssued", 3}, {"keys", Json::array()}};
  // A used-up quota and a plan without live are normal states of the account, so they bring
  // neither a message nor telemetry. The other failures bring both, and only a session already
  // active elsewhere leaves live_available true, because live can work again once that session
  // ends.
  const Case cases[] = {
      {"quota", Reply::error(402, "QUOTA_EXCEEDED", "Kuota live habis."), LiveStatus::live_exhausted, std::nullopt, true,
       std::nullopt, std::nullopt, false},
      {"not in plan", Reply::error(403, "LIVE_NOT_IN_PLAN", "Paket tanpa live."), LiveStatus::tanpa_live,
       R::plan_required, false, std::nullopt, std::nullopt, false},
      {"session active", Reply::error(409, "LIVE_SESSION_ACTIVE", "Aktif."), LiveStatus::unavailable, R::session_active,
       true,
       "Sesi transkrip live lain masih aktif di perangkat lain. Rekaman tetap berjalan; notulen dibuat setelah rapat "
       "selesai.",
       "session_active", false},
      {"provider unavailable", Reply::error(503, "LIVE_PROVIDER_UNAVAILABLE", "Penyedia mati."), LiveStatus::unavailable,
       R::provider_unavailable, false, std::string(kNotice), "provider_unavailable", false},
      {"update required", Reply::error(426, "UPDATE_REQUIRED", "Perbarui talvoro."), LiveStatus::unavailable,
       R::provider_unavailable, false, std::string(default_error_text(AppErrorCode::update_required)),
       "provider_error", false},
      {"other error", Reply::error(500, "", ""), LiveStatus::unavailable, R::provider_unavailable, false,
       std::string(kNotice), "provider_error", false},
      {"address refused", Reply::json(201, ws_refused), LiveStatus::unavailable, R::provider_unavailable, false,
       std::string(kNotice), "invalid_ws_url", true},
      {"no key", Reply::json(201, no_keys), LiveStatus::unavailable, R::provider_unavailable, false,
       std::string(kNotice), "provider_unavailable", true},
      {"opened", std::nullopt, LiveStatus::connecting, std::nullopt, true, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) server.script("POST", kSessions, *c.reply);
    auto r = start(live_request(true));
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto snap = live->live_snapshot();
    EXPECT_EQ(snap.status, c.status);
    EXPECT_EQ(snap.live_unavailable_reason, c.reason);
    EXPECT_EQ(snap.live_available, c.live_available);
    EXPECT_EQ(snap.error_message, c.message);
    if (c.status == LiveStatus::connecting) {
      EXPECT_EQ(snap.provider, std::optional<std::string>("soniox"));
      EXPECT_EQ(snap.quota_multiplier, 1.5);
      EXPECT_EQ(snap.live_remaining_seconds, std::optional<std::uint64_t>(3600));
      ASSERT_TRUE(snap.live_session_id);
    }
    const auto body = server.requests_to("POST", kSessions).at(0).json();
    EXPECT_EQ(body["channels"], Json::array({"mic", "peserta"}));
    EXPECT_TRUE(body["meetingId"].is_string());
    if (c.telemetry) {
      // The event is sent without holding up the start, so it may arrive after the start has
      // returned.
      ASSERT_TRUE(drive_until([&] { return server.count("POST", kTelemetry) == 1; }));
      const auto t = server.requests_to("POST", kTelemetry)[0].json();
      EXPECT_EQ(t["event"], "live_unavailable");
      EXPECT_EQ(t["reason"], *c.telemetry);
      EXPECT_EQ(t["source_surface"], "desktop_start");
      EXPECT_EQ(t["meeting_id"], body["meetingId"]);
    } else {
      // That nothing was sent cannot be waited for, so a stray event gets 20 ms of real time to
      // arrive before the count.
      rt.settle(20ms);
      EXPECT_EQ(server.count("POST", kTelemetry), 0u);
    }
    if (c.closes_session) {
      // The two scripted sessions differ in the last digit of their ids, which tells here which of
      // them has to be closed.
      const std::string id = c.reply->body.find("000000000001") != std::string::npos
                                 ? "99999999-0000-4000-8000-000000000001"
                                 : "99999999-0000-4000-8000-000000000002";
      ASSERT_TRUE(drive_until([&] { return server.count("POST", std::string(kSessions) + "/" + id + "/close") == 1; }));
      // No audio was streamed in either case, so the close must charge nothing.
      EXPECT_EQ(server.requests_to("POST", std::string(kSessions) + "/" + id + "/close")[0].body,
                R"({"secondsStreamed":0})");
    }
    reset_case();
  }
}

TEST_F(RecordingStartItest, TwoConcurrentStartsGiveExactlyOneAlreadyRecording) {
  Reply slow = Reply::json(200, server.auth().profile("u1"));
  // The delay keeps the first start waiting for the profile while the second one comes in, so the
  // two really overlap.
  slow.delay = 150ms;
  // Two replies are scripted, although the count below expects one request: a second start that
  // wrongly got this far would be just as slow and would be counted.
  server.script("GET", kMe, slow, 2);
  auto a = spawn(recorder->start_recording(live_request(false)));
  auto b = spawn(recorder->start_recording(live_request(false)));
  auto ra = await(a);
  auto rb = await(b);
  // Either of the two may lose, depending on which gets going first, so the test counts refusals
  // and does not name one.
  int refused = 0;
  for (auto* r : {&ra, &rb}) {
    if (!r->ok()) {
      EXPECT_EQ(r->error().code, AppErrorCode::already_recording);
      EXPECT_EQ(r->error().message, "Rekaman sedang berjalan.");
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  // The loser is refused before it asks the backend for anything.
  EXPECT_EQ(server.count("GET", kMe), 1u);
  EXPECT_EQ(index->lock()->entries().size(), 1u);
  // This refusal has another cause: no start is in progress any more, but the recording is
  // running.
  auto again = start(live_request(false));
  ASSERT_FALSE(again.ok()) << "a start while recording is refused";
  EXPECT_EQ(again.error().code, AppErrorCode::already_recording);
}

// Follows the meeting id and the session id from the backend through the index entry to the upload
// queue, where they tell the upload which meeting the recording belongs to.
TEST_F(RecordingStartItest, ARecordingWithLiveTranscriptionIsClosedAndQueuedWithItsIds) {
  meetings = {{"m1", "zoom", "zoom", "Zoom", "k1", std::nullopt, "aplikasi"}};
  // Gives a platform and no title, so the title is made from the detected meeting: "Rapat Zoom".
  auto r = start(StartRequest{std::string("zoom"), std::nullopt, true});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->judul, std::optional<std::string>("Rapat Zoom"));
  auto created = server.recording().meetings();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].title, "Rapat Zoom");
  EXPECT_EQ(created[0].platform, std::optional<std::string>("zoom"));
  // Read before the stop, as the id is needed afterwards to find the session on the server.
  const auto session_id = *live->live_snapshot().live_session_id;
  {
    // In a block of its own, so that the index is unlocked before stop() needs it to finish the
    // entry.
    auto i = index->lock();
    const auto* e = i->find(*r->id);
    EXPECT_EQ(e->meeting_id, std::optional<std::string>(created[0].id));
    EXPECT_EQ(e->live_session_id, std::optional<std::string>(session_id));
  }
  auto done = stop();
  ASSERT_TRUE(done.ok());
  // The stop does not wait for the close of the live session; that reaches the server a little
  // later.
  ASSERT_TRUE(drive_until([&] { return server.recording().live_session(session_id)->closed; }));
  auto q = queue->lock();
  EXPECT_EQ(q->items().front().meeting_id, std::optional<std::string>(created[0].id));
  EXPECT_EQ(q->items().front().live_session_id, std::optional<std::string>(session_id));
}

TEST_F(RecordingStartItest, ALiveSessionOfAStartThatFailedIsClosedWithRetries) {
  // make() replaces the stores and the live controller that the recorder from SetUp refers to, so
  // that recorder has to go first.
  recorder.reset();
  // Fails at the last stage, when the backend has already opened a live session; this is what
  // leaves a session to close without a recording.
  encoder_factory = [](const fs::path&) -> Result<std::unique_ptr<audio::EncoderSink>> {
    return fail("buat berkas ogg: disk penuh");
  };
  make(backend_through(&session));
  // The first close fails; the next one, 10 s later, goes through.
  server.recording().fail_next_closes(1);
  auto r = start(live_request(true));
  ASSERT_FALSE(r.ok());
  // The user gets a general message; the encoder's own text with the cause is not shown.
  EXPECT_EQ(r.error().message, "Gagal membuka berkas audio lokal.");
  auto sessions = server.recording().live_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const std::string close = std::string(kSessions) + "/" + sessions[0].id + "/close";
  ASSERT_TRUE(drive_until([&] { return server.count("POST", close) == 1; }));
  // The retry waits 10 s of virtual time from when the failed answer came
  // back, which the server's count runs ahead of: time moves on in steps
  // until the retry arrives.
  const auto first = rt.time().now();
  // The condition itself moves the virtual clock: each round that finds no second close adds 1 s
  // and then lets the sockets work for 2 ms.
  ASSERT_TRUE(drive_until([&] {
    if (server.count("POST", close) >= 2) return true;
    rt.advance(1s);
    return false;
  }));
  // Only a lower bound: the clock moves in whole seconds and may go a few steps further while the
  // retry is on its way. Less than 10 s would mean that the wait was skipped.
  EXPECT_GE(rt.time().now() - first, 10s);
  ASSERT_TRUE(drive_until([&] { return server.recording().live_session(sessions[0].id)->closed; }));
  // One failed and one successful attempt; after the success nothing more may be sent.
  EXPECT_EQ(server.count("POST", close), 2u);
}

TEST_F(RecordingStartItest, ARefusedSignInEndsTheStartAfterTheExpiredNotice) {
  // Comes after the sign-in in SetUp, so the program still believes it has a valid session and
  // learns otherwise from the backend's answer.
  server.auth().revoke_user("u1");
  auto r = start(live_request(true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, AppErrorCode::unauthorized);
  // Once, even though a start can make several requests: the first refusal ends it.
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(recorder->is_recording());
  EXPECT_EQ(server.count("POST", kMeetings), 0u);
}

// Signed out while the start was making the recording (the file is being
// created): it is not left recording for whoever comes next; it ends at once
// and waits for its own user.
TEST_F(RecordingStartItest, ARecordingWhoseUserSignedOutDuringTheStartIsFinishedAtOnce) {
  recorder.reset();
  encoder_factory = [this](const fs::path& path) {
    // The factory runs after the start has read the profile, so the sign-out falls between that
    // and the end of the start.
    signed_in = false;
    return open_ogg_opus_encoder(files, path);
  };
  make(backend_through(&session));
  auto r = start(live_request(false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, AppErrorCode::unauthorized);
  EXPECT_FALSE(recorder->is_recording());
  // Compared with the whole idle state, so nothing of the ended recording may remain in it.
  EXPECT_EQ(recorder->recording_status(), idle_recording_state());
  const auto entries = index->lock()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].status, StatusRekaman::merekam);
  // The owner is the user who began the recording, although nobody is signed in by the time it
  // ends. That is what lets it wait for them.
  EXPECT_EQ(entries[0].owner_user_id, std::optional<std::string>("u1"));
}

// The same with live on: the session the start opened is still its user's,
// so its close waits for them rather than being nobody's and never sent.
TEST_F(RecordingStartItest, TheLiveSessionOfAStartWhoseUserSignedOutIsClosedAtTheirNextLiveStart) {
  recorder.reset();
  // The flag is shared because a std::function may be copied, and every copy must see that the
  // first start has passed. std::exchange gives true once and false from then on, so the second
  // start keeps its user.
  encoder_factory = [this, first = std::make_shared<bool>(true)](const fs::path& path) {
    if (std::exchange(*first, false)) signed_in = false;  // during the first start only
    return open_ogg_opus_encoder(files, path);
  };
  make(backend_through(&session));
  auto r = start(live_request(true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, AppErrorCode::unauthorized);
  auto sessions = server.recording().live_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const std::string close = std::string(kSessions) + "/" + sessions[0].id + "/close";
  // 30 s in all, three times the 10 s a retry waits, so a close that did not heed the sign-out
  // would have been sent by now.
  for (int i = 0; i < 3; ++i) {
    rt.advance(10s);
    rt.settle(20ms);
  }
  EXPECT_EQ(server.count("POST", close), 0u) << "nothing goes out while nobody is signed in";
  // Not sent, but not forgotten either: the close stays owed under the session's id.
  EXPECT_EQ(live->owed_closes().count(sessions[0].id), 1u);

  signed_in = true;  // the same person signs in again and turns live on
  // Starts without live, so that the close below is the work of start_live, which sends owed
  // closes before it asks for a new session.
  ASSERT_TRUE(start(live_request(false)).ok());
  (void)await(spawn(live->start_live()));
  EXPECT_EQ(server.count("POST", close), 1u);
  EXPECT_TRUE(server.recording().live_session(sessions[0].id)->closed);
  ASSERT_TRUE(stop().ok());
}

// Stopped while the start still waits on the backend for its meeting: the
// recording ends as soon as it exists, its meeting gets the recording rather
// than staying empty, and the next start is not stopped by that stop.
TEST_F(RecordingStartItest, AStopWhileTheStartWaitsOnTheBackendEndsTheRecordingAsSoonAsItExists) {
  const std::string meeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
  Reply slow = Reply::json(201, Json{{"id", meeting}});
  // Long enough for the stop to come in while the meeting request is still open.
  slow.delay = 800ms;
  server.script("POST", kMeetings, slow);
  auto starting = spawn(recorder->start_recording(live_request(false)));
  // Once the request has reached the server, the start is certain to be waiting for the answer;
  // stopping earlier would test another moment.
  ASSERT_TRUE(drive_until([&] { return server.count("POST", kMeetings) == 1; }));
  auto stopped = stop();
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, std::nullopt) << "nothing records yet";
  auto r = await(starting);
  // The start counts as successful because the recording was made and kept; the idle status tells
  // the caller that it has already ended.
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, RecordingStatus::idle);
  EXPECT_FALSE(recorder->is_recording());
  EXPECT_EQ(recorder->recording_status(), idle_recording_state());
  {
    const auto entries = index->lock()->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, StatusRekaman::selesai);
    EXPECT_EQ(entries[0].meeting_id, std::optional<std::string>(meeting));
    auto q = queue->lock();
    // The recording is queued with the meeting the backend created, so the upload fills that
    // meeting.
    ASSERT_FALSE(q->items().empty());
    EXPECT_EQ(q->items().front().rec_id, entries[0].id);
    EXPECT_EQ(q->items().front().meeting_id, std::optional<std::string>(meeting));
  }
  // The earlier stop must be used up by the recording it ended; if it were still pending, this one
  // would come back idle as well.
  auto again = start(live_request(false));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->status, RecordingStatus::recording);
  EXPECT_TRUE(recorder->is_recording());
}

TEST_F(RecordingStartItest, AnUnreachableBackendStartsWithoutMeetingAndClearsTheOnlineFlag) {
  recorder.reset();
  // Nothing listens on port 1 of this machine.
  BackendSession offline{"http://localhost:1", "0.4.2", client, rt.runtime(), nullptr};
  // The tokens come from the reachable server; only the requests made through this session have
  // nowhere to go.
  sign_in(offline);
  // Only the recorder's own requests go through the unreachable session. The live controller keeps
  // live_post from SetUp.
  make(backend_through(&offline));
  auto r = start(live_request(true));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::offline_local);
  EXPECT_EQ(live->live_snapshot().meeting_id, std::nullopt);
  // A single false: one failed connection is enough for the start to go on without the backend,
  // and it does not report the same thing twice.
  EXPECT_EQ(online_changes, std::vector<bool>{false});
  ASSERT_TRUE(stop().ok());
  online_changes.clear();
  auto r2 = start(live_request(false));
  ASSERT_TRUE(r2.ok());
  // With live not wished the state is off and not offline_local, the same distinction as after a
  // 500 in the table above.
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::off);
  ASSERT_TRUE(stop().ok());
  // The recorder's callbacks hold the address of `offline`, a local of this test, so the recorder
  // must be gone before the function returns.
  recorder.reset();
}

}  // namespace
}  // namespace talvoro
