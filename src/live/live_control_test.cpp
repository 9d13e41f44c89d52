#include "src/live/live_control.h"

#include <gtest/gtest.h>

#include "tests/app/live_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::connecting_channel;
using testing_support::FakeLiveRecording;
using testing_support::LiveFixture;
using testing_support::TestRuntime;

constexpr const char* kSessions = "/api/desktop/v1/live/sessions";
constexpr const char* kClose2 = "/api/desktop/v1/live/sessions/ls-2/close";

class LiveControllerTest : public LiveFixture {
 protected:
  // A new controller for the next case of a test, with u1 signed in and
  // nothing scripted or sent yet.
  void make_afresh() {
    live.reset();
    rt.settle();
    fake.clear();
    senders.clear();
    delays.clear();
    user = "u1";
    signed_in = true;
    make();
  }
};

// --- stopping live ---

TEST_F(LiveControllerTest, StopLiveOutcomes) {
  struct Case {
    const char* name;
    LiveStatus from;
    bool session;
    LiveStatus to;
    bool changes;
  };
  const Case cases[] = {
      {"idle", LiveStatus::idle, false, LiveStatus::off, false},
      {"quota exhausted", LiveStatus::quota_exhausted, true, LiveStatus::off, false},
      {"finished", LiveStatus::finished, true, LiveStatus::off, false},
      {"connecting before the reply", LiveStatus::connecting, false, LiveStatus::off, true},
      {"live", LiveStatus::live, true, LiveStatus::off, true},
      {"budget used up", LiveStatus::live, true, LiveStatus::live_exhausted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    body = connecting_channel;
    make();
    start_recording(c.session ? with_session("ls-1") : live_off());
    live->update_live_state([&](LiveStateSnapshot& s) {
      s.status = c.from;
      s.live_remaining_seconds = 600;
      s.error_message = "x";
      return false;
    });
    fake.reply("/api/desktop/v1/live/sessions/ls-1/close", Json::object());
    rt.advance(30s);
    const LiveStateSnapshot before = live->live_snapshot();
    events.clear();
    const LiveStateSnapshot after = live->stop_live(c.to);
    rt.settle();
    if (!c.changes) {
      EXPECT_EQ(after, before);
      EXPECT_TRUE(events.payloads("live:state").empty());
    } else {
      EXPECT_EQ(after.status, c.to);
      EXPECT_EQ(after.live_session_id, std::nullopt);
      EXPECT_EQ(after.live_remaining_seconds, std::nullopt);
      EXPECT_EQ(after.error_message, std::nullopt);
      EXPECT_EQ(events.payloads("live:state").size(), 1u);
      // Only an open session streamed: its 30 s count, and it is closed with them.
      EXPECT_EQ(after.live_used_seconds, c.session ? 30u : 0u);
      EXPECT_EQ(posted("/api/desktop/v1/live/sessions/ls-1/close"),
                c.session ? std::vector<std::string>{R"({"secondsStreamed":30})"} : std::vector<std::string>{});
      const auto records = draft();
      EXPECT_EQ(!records.empty() && std::holds_alternative<draft::LiveMati>(records.back()), c.session);
    }
    EXPECT_EQ(notices.size(), c.changes && c.to == LiveStatus::live_exhausted ? 1u : 0u);
    if (!notices.empty()) {
      EXPECT_EQ(notices[0], "Kuota live habis|Live berhenti. Rekaman tetap berjalan.");
    }
    live.reset();
    rt.settle();
    fake.clear();
    notices.clear();
    drafts.delete_draft("rec-1");
  }
}

TEST_F(LiveControllerTest, AStreamThatNeverConnectedCountsNoSeconds) {
  make();  // the channels only take their audio: nothing connects
  start_recording(with_session("ls-1"));
  fake.reply("/api/desktop/v1/live/sessions/ls-1/close", Json::object());
  rt.advance(40s);
  const auto s = live->stop_live(LiveStatus::off);
  rt.settle();
  EXPECT_EQ(s.live_used_seconds, 0u);
  EXPECT_EQ(posted("/api/desktop/v1/live/sessions/ls-1/close"), std::vector<std::string>{R"({"secondsStreamed":0})"});
}

TEST_F(LiveControllerTest, AFullQueueDropsOnItsOwnChannelOnly) {
  // The microphone's task never reads; the participants' takes everything.
  std::atomic<std::size_t> peserta_blocks{0};
  body = [&](LiveChannelContext c) -> rt::Task<void> {
    return [](LiveChannelContext c, std::atomic<std::size_t>* n) -> rt::Task<void> {
      if (c.config.channel == SttChannel::mic) {
        co_await c.live->deps().runtime.time().sleep_for(24h);
        co_return;
      }
      while (co_await c.audio->recv()) ++*n;
    }(std::move(c), &peserta_blocks);
  };
  make();
  start_recording(with_session());
  std::vector<std::int16_t> block(1600, 7);
  for (int i = 0; i < 65; ++i) {
    live->push_pcm_frames(1600u * i, block, block);
    rt.settle();
  }
  std::size_t mic_waiting = 0;
  on_stream([&](LiveStream& s) { mic_waiting = s.mic_queue->size(); });
  EXPECT_EQ(mic_waiting, 64u) << "the 65th block is dropped";
  EXPECT_EQ(peserta_blocks.load(), 65u);
  EXPECT_EQ(live->recording_position(), 65u * 1600);
}

TEST_F(LiveControllerTest, StubbornChannelTasksAreAllAbortedFiveSecondsAfterTheStop) {
  std::atomic<int> ended{0};
  body = [&](LiveChannelContext c) -> rt::Task<void> {
    // Ignores its stop flag and its closed queue.
    return [](LiveChannelContext c, std::atomic<int>* ended) -> rt::Task<void> {
      struct Count {
        std::atomic<int>* n;
        ~Count() { ++*n; }
      } count{ended};
      co_await c.live->deps().runtime.time().sleep_for(24h);
    }(std::move(c), &ended);
  };
  make();
  start_recording(with_session());
  fake.reply("/api/desktop/v1/live/sessions/ls-1/close", Json::object());
  (void)live->stop_live(LiveStatus::off);
  rt.settle();
  EXPECT_EQ(live_idle.get(), 1u);
  rt.advance(4900ms);
  EXPECT_EQ(ended.load(), 0);
  rt.advance(100ms);
  rt.settle();
  EXPECT_EQ(ended.load(), 2) << "one common deadline, not 5 s each";
  EXPECT_EQ(live_idle.get(), 0u);
}

TEST_F(LiveControllerTest, ThreeStubbornTasksShareOneDeadline) {
  make();
  std::atomic<int> ended{0};
  auto stubborn = [&](rt::Duration runs_for) {
    return rt.runtime().spawn([](TestRuntime* rt, std::atomic<int>* ended, rt::Duration d) -> rt::Task<void> {
      struct Count {
        std::atomic<int>* n;
        ~Count() { ++*n; }
      } count{ended};
      co_await rt->time().sleep_for(d);
    }(&rt, &ended, runs_for));
  };
  // The second would end by itself at +3 s; the others never do.
  std::vector<rt::TaskHandle> tasks{stubborn(24h), stubborn(3s), stubborn(24h)};
  rt.settle();
  live_idle.set(1);
  auto join = rt.runtime().spawn(stop_live_channels(tasks, &rt.time(), &live_idle));
  rt.advance(4999ms);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(join.finished());
  rt.advance(1ms);
  rt.settle();
  EXPECT_EQ(ended.load(), 3) << "all aborted 5 s after the stop began, not 5 s each";
  EXPECT_TRUE(join.finished());
  EXPECT_EQ(live_idle.get(), 0u);
}

// --- owed closes ---

TEST_F(LiveControllerTest, TwoOwedClosesAreEachRetriedWithTheirOwnSeconds) {
  make();
  const std::string a = "/api/desktop/v1/live/sessions/ls-a/close";
  const std::string b = "/api/desktop/v1/live/sessions/ls-b/close";
  fake.reply(a, fail(AppErrorCode::server, "x"));
  fake.reply(a, Json::object());
  fake.reply(b, fail(offline_error()));
  fake.reply(b, fail(app_error_default(AppErrorCode::live_session_closed)));
  live->schedule_live_close("ls-a", 30);
  live->schedule_live_close("ls-b", 12);
  rt.settle();
  EXPECT_EQ(live->owed_closes(), (std::map<std::string, std::uint64_t>{{"ls-a", 30}, {"ls-b", 12}}));
  rt.advance(10s);
  EXPECT_EQ(posted(a), (std::vector<std::string>{R"({"secondsStreamed":30})", R"({"secondsStreamed":30})"}));
  EXPECT_EQ(posted(b), (std::vector<std::string>{R"({"secondsStreamed":12})", R"({"secondsStreamed":12})"}));
  EXPECT_TRUE(live->owed_closes().empty());
  rt.advance(60s);
  EXPECT_EQ(fake.calls().size(), 4u) << "confirmed closes end their tasks";
}

TEST_F(LiveControllerTest, ANewerCloseOfTheSameSessionTakesOverItsRetries) {
  make();
  const std::string a = "/api/desktop/v1/live/sessions/ls-a/close";
  fake.reply(a, fail(AppErrorCode::server, "x"));
  fake.reply(a, fail(AppErrorCode::server, "x"));
  fake.reply(a, Json::object());
  live->schedule_live_close("ls-a", 0);
  rt.settle();
  live->schedule_live_close("ls-a", 45);
  rt.settle();
  rt.advance(10s);
  EXPECT_EQ(posted(a), (std::vector<std::string>{R"({"secondsStreamed":0})", R"({"secondsStreamed":45})",
                                                 R"({"secondsStreamed":45})"}));
  rt.advance(30s);
  EXPECT_EQ(posted(a).size(), 3u);
}

// Two people share the computer, one after the other: a close owed for one
// goes out only with that person's own sign-in.
TEST_F(LiveControllerTest, AnOwedCloseIsRetriedOnlyWhileItsUserIsSignedIn) {
  make();
  start_recording(with_session("ls-a"));
  const std::string a = "/api/desktop/v1/live/sessions/ls-a/close";
  fake.reply(a, fail(AppErrorCode::server, "x"));
  fake.reply(a, Json::object());
  (void)live->stop_live(LiveStatus::off);
  rt.settle();
  ASSERT_EQ(posted_as(a), std::vector<std::string>{"u1"});

  user = "u2";  // signed out and the next person signed in
  rt.advance(10s);
  rt.advance(30s);
  EXPECT_EQ(posted_as(a), std::vector<std::string>{"u1"}) << "the retry ends with its sign-in";
  EXPECT_EQ(live->owed_closes().count("ls-a"), 1u) << "still owed to u1";

  signed_in = false;  // and with nobody signed in, nothing goes out either
  live->schedule_live_close("ls-b", 5);
  rt.settle();
  EXPECT_TRUE(posted_as("/api/desktop/v1/live/sessions/ls-b/close").empty());
}

TEST_F(LiveControllerTest, AStartSendsOnlyTheClosesOwedForItsOwnUser) {
  body = connecting_channel;
  make();
  start_recording(with_session("ls-a"));
  const std::string a = "/api/desktop/v1/live/sessions/ls-a/close";
  fake.reply(a, fail(app_error_default(AppErrorCode::unauthorized)));  // stays owed to u1
  rt.advance(30s);
  (void)live->finish_live(30);
  recording.end();
  rt.settle();

  user = "u2";
  start_recording(live_off(), "rec-2");
  fake.reply(kSessions, session_reply());
  ASSERT_TRUE(rt.run(live->start_live()).ok());
  fake.reply(kSessions, session_reply());
  (void)live->stop_live(LiveStatus::off);
  rt.settle();
  ASSERT_TRUE(rt.run(live->start_live()).ok());
  EXPECT_EQ(posted_as(a), std::vector<std::string>{"u1"}) << "no start of u2 sends it";
  (void)live->finish_live(10);
  recording.end();
  rt.settle();

  user = "u1";  // the first person again
  start_recording(live_off(), "rec-3");
  fake.reply(a, Json::object());
  fake.reply(kSessions, session_reply("ls-3"));
  ASSERT_TRUE(rt.run(live->start_live()).ok());
  EXPECT_EQ(posted_as(a), (std::vector<std::string>{"u1", "u1"}));
  EXPECT_EQ(posted(a).back(), R"({"secondsStreamed":30})") << "with the seconds of its own finish";
  EXPECT_EQ(live->owed_closes().count("ls-a"), 0u);
}

// A person's sign-in ends during a recording and another person signs in
// before it stops: the first person's live session is never spoken of with
// the second one's token. Its heartbeats stop, and the finish's close waits
// for its own user, whose next live start sends it.
TEST_F(LiveControllerTest, ASessionsHeartbeatAndFinishingCloseGoOnlyWithItsOwnUsersSignIn) {
  for (const bool opened_by_live_set : {false, true}) {
    SCOPED_TRACE(opened_by_live_set ? "opened by live_set" : "opened by the recording start");
    body = connecting_channel;
    make_afresh();
    const std::string id = opened_by_live_set ? "ls-2" : "ls-1";
    const std::string close = "/api/desktop/v1/live/sessions/" + id + "/close";
    const std::string heartbeat = "/api/desktop/v1/live/sessions/" + id + "/heartbeat";
    if (opened_by_live_set) {
      start_recording(live_off());
      fake.reply(kSessions, session_reply(id));
      ASSERT_TRUE(rt.run(live->start_live()).ok());
    } else {
      start_recording(with_session(id));
    }
    rt.advance(20s);
    ASSERT_EQ(posted_as(heartbeat), std::vector<std::string>{"u1"});

    user = "u2";  // u1's sign-in ended and u2 signed in
    rt.advance(60s);
    EXPECT_EQ(posted_as(heartbeat), std::vector<std::string>{"u1"}) << "no heartbeat with u2's token";
    (void)live->finish_live(80);
    recording.end();
    rt.settle();
    rt.advance(30s);
    EXPECT_TRUE(posted_as(close).empty()) << "the close never goes with u2's token";
    EXPECT_EQ(live->owed_closes().count(id), 1u);

    user = "u1";  // the first person again
    start_recording(live_off(), "rec-2");
    fake.reply(close, Json::object());
    fake.reply(kSessions, session_reply("ls-3"));
    ASSERT_TRUE(rt.run(live->start_live()).ok());
    EXPECT_EQ(posted_as(close), std::vector<std::string>{"u1"});
    EXPECT_EQ(posted(close).back(), R"({"secondsStreamed":80})");
    EXPECT_EQ(live->owed_closes().count(id), 0u);
    (void)live->finish_live(1);
    recording.end();
    rt.settle();
  }
}

// A session opened for a recording whose user has signed out since (the
// recording start opened it, then the sign-in ended): its close is still
// that user's, not nobody's.
TEST_F(LiveControllerTest, AStartsSessionKeepsTheUserTheStartWasMadeFor) {
  make();
  signed_in = false;  // the sign-in ended while the recording was being made
  LiveStartPlan plan = with_session("ls-a");
  plan.owner = "u1";
  start_recording(plan);
  (void)live->finish_live(3);
  recording.end();
  rt.settle();
  const std::string a = "/api/desktop/v1/live/sessions/ls-a/close";
  EXPECT_TRUE(posted_as(a).empty());
  ASSERT_EQ(live->owed_closes().count("ls-a"), 1u);

  signed_in = true;  // u1 signs in again
  start_recording(live_off(), "rec-2");
  fake.reply(a, Json::object());
  fake.reply(kSessions, session_reply("ls-3"));
  ASSERT_TRUE(rt.run(live->start_live()).ok());
  EXPECT_EQ(posted_as(a), std::vector<std::string>{"u1"});
  EXPECT_EQ(live->owed_closes().count("ls-a"), 0u);
}

// Another person signs in while a live start's request is on its way: the
// start's failure is told (telemetry) only with the sign-in that asked, so
// with nobody's here.
TEST_F(LiveControllerTest, AStartsFailureIsToldOnlyWithTheSignInThatMadeTheRequest) {
  const std::string telemetry = "/api/desktop/v1/telemetry";
  for (const bool without_meeting : {false, true}) {
    SCOPED_TRACE(without_meeting ? "the meeting request" : "the session request");
    make_afresh();
    LiveStartPlan plan = live_off();
    if (without_meeting) plan.meeting_id.reset();
    start_recording(plan);
    const std::string path = without_meeting ? "/api/desktop/v1/meetings" : kSessions;
    delays[path] = 3s;
    fake.reply(path, fail(AppErrorCode::server, "x"));
    auto done = spawn(live->start_live());
    rt.settle();
    user = "u2";
    rt.advance(3s);
    rt.settle();
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ(live->live_snapshot().status, LiveStatus::unavailable);
    EXPECT_TRUE(posted_as(telemetry).empty());
    (void)live->finish_live(3);
    recording.end();
    rt.settle();
  }
}

// --- starting live ---

TEST_F(LiveControllerTest, StartLiveOpensASessionAndStartsItsChannels) {
  body = connecting_channel;
  make();
  start_recording(live_off());
  rt.advance(20s);
  live->push_pcm_frames(20 * 16000, std::vector<std::int16_t>(1600), std::vector<std::int16_t>(1600));
  fake.reply(kSessions, session_reply("ls-2", 1800));
  auto r = rt.run(live->start_live());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, LiveStatus::connecting);
  EXPECT_EQ(r->live_session_id, std::optional<std::string>("ls-2"));
  EXPECT_EQ(r->provider, std::optional<std::string>("soniox"));
  EXPECT_EQ(r->live_remaining_seconds, std::optional<std::uint64_t>(1800));
  EXPECT_EQ(r->quota_multiplier, 1.5);
  EXPECT_EQ(posted(kSessions),
            std::vector<std::string>{R"({"channels":["mic","peserta"],"meetingId":"m-1","recordedSeconds":20})"});
  rt.settle();
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::live) << "the channels reported their connect";
  EXPECT_EQ(recording.links.back(), (FakeLiveRecording::Links{"rec-1", "u1", "m-1", "ls-2"}));
  ASSERT_FALSE(draft().empty());
  EXPECT_EQ(std::get<draft::LiveNyala>(draft().back()).ms, (20u * 16000 + 1600) / 16);
  EXPECT_EQ(online, std::vector<bool>{true});

  // A second start while live runs sends nothing.
  const auto again = rt.run(live->start_live());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, LiveStatus::live);
  EXPECT_EQ(posted(kSessions).size(), 1u);
}

TEST_F(LiveControllerTest, StartLiveWithoutARecordingIsRefused) {
  make();
  auto r = rt.run(live->start_live());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error_new(AppErrorCode::invalid_input, "Tidak ada rekaman berjalan."));
}

TEST_F(LiveControllerTest, SessionRequestOutcomes) {
  struct Case {
    const char* name;
    AppResult<Json> reply;
    LiveStatus status;
    std::optional<LiveUnavailableReason> reason;
    std::optional<std::string> message;
    const char* telemetry_reason;  // null: none sent
    bool closes_at_zero;
    bool command_error;
  };
  const std::string notice(kLiveNoticeText);
  const Case cases[] = {
      {"provider unavailable", fail(app_error_default(AppErrorCode::live_provider_unavailable)), LiveStatus::unavailable,
       LiveUnavailableReason::provider_unavailable, notice, "provider_unavailable", false, false},
      {"other error", fail(AppErrorCode::server, "x"), LiveStatus::unavailable,
       LiveUnavailableReason::provider_unavailable, notice, "provider_error", false, false},
      {"session active elsewhere", fail(app_error_default(AppErrorCode::live_session_active)), LiveStatus::unavailable,
       LiveUnavailableReason::session_active, std::string(kLiveSessionActiveText), "session_active", false, false},
      {"offline", fail(offline_error()), LiveStatus::unavailable, LiveUnavailableReason::reconnect_exhausted, notice,
       "offline", false, false},
      {"not in plan", fail(app_error_default(AppErrorCode::live_not_in_plan)), LiveStatus::tanpa_live,
       LiveUnavailableReason::plan_required, std::nullopt, nullptr, false, false},
      {"quota", fail(app_error_default(AppErrorCode::quota_exceeded)), LiveStatus::live_exhausted, std::nullopt,
       std::nullopt, nullptr, false, false},
      {"signed out", fail(app_error_default(AppErrorCode::unauthorized)), LiveStatus::unavailable,
       LiveUnavailableReason::reconnect_exhausted, notice, "permanent_error", false, true},
      {"no keys", Json{{"sessionId", "ls-2"}}, LiveStatus::unavailable, LiveUnavailableReason::provider_unavailable,
       notice, "provider_unavailable", true, false},
      {"plain ws address", Json{{"sessionId", "ls-2"}, {"wsUrl", "ws://stt-rt.soniox.com/x"},
                                {"keys", Json::array({{{"channel", "mic"}, {"key", "k"}}})}},
       LiveStatus::unavailable, LiveUnavailableReason::provider_unavailable, notice, "invalid_ws_url", true, false},
      {"host off the list", Json{{"sessionId", "ls-2"}, {"wsUrl", "wss://stt.example.com/x"},
                                 {"keys", Json::array({{{"channel", "mic"}, {"key", "k"}}})}},
       LiveStatus::unavailable, LiveUnavailableReason::provider_unavailable, notice, "invalid_ws_url", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    start_recording(live_off());
    fake.reply(kSessions, c.reply);
    fake.reply(kClose2, Json::object());
    fake.reply("/api/desktop/v1/telemetry", Json::object());
    auto r = rt.run(live->start_live());
    rt.settle();
    EXPECT_EQ(!r.ok(), c.command_error);
    const auto s = live->live_snapshot();
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.live_unavailable_reason, c.reason);
    EXPECT_EQ(s.error_message, c.message);
    EXPECT_EQ(s.live_session_id, std::nullopt);
    const auto telemetry = posted("/api/desktop/v1/telemetry");
    if (c.telemetry_reason) {
      ASSERT_EQ(telemetry.size(), 1u);
      const Json t = Json::parse(telemetry[0]);
      EXPECT_EQ(t["reason"], c.telemetry_reason);
      EXPECT_EQ(t["source_surface"], "desktop_retry");
      EXPECT_EQ(t["event"], "live_unavailable");
    } else {
      EXPECT_TRUE(telemetry.empty());
    }
    EXPECT_EQ(posted(kClose2), c.closes_at_zero ? std::vector<std::string>{R"({"secondsStreamed":0})"}
                                                : std::vector<std::string>{});
    EXPECT_EQ(expired, c.command_error ? 1 : 0);
    live.reset();
    rt.settle();
    fake.clear();
    expired = 0;
  }
}

TEST_F(LiveControllerTest, ARecordingWithoutAMeetingGetsOneBeforeTheSession) {
  make();
  LiveStartPlan plan = live_off();
  plan.meeting_id.reset();
  recording.title.reset();
  start_recording(plan);
  fake.reply("/api/desktop/v1/meetings", Json{{"id", "m-9"}});
  fake.reply(kSessions, session_reply());
  auto r = rt.run(live->start_live());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(posted("/api/desktop/v1/meetings"),
            std::vector<std::string>{R"({"platform":"zoom","title":"Rapat tanpa judul"})"});
  EXPECT_EQ(r->meeting_id, std::optional<std::string>("m-9"));
  EXPECT_EQ(recording.links.front(), (FakeLiveRecording::Links{"rec-1", "u1", "m-9", std::nullopt}));
  EXPECT_EQ(Json::parse(posted(kSessions).at(0))["meetingId"], "m-9");
}

TEST_F(LiveControllerTest, AStartSendsTheOwedClosesWithTheirSecondsFirst) {
  make();
  const std::string owed = "/api/desktop/v1/live/sessions/ls-old/close";
  fake.reply(owed, fail(app_error_default(AppErrorCode::unauthorized)));  // stays owed
  live->schedule_live_close("ls-old", 77);
  rt.settle();
  start_recording(live_off());
  fake.reply(owed, Json::object());
  fake.reply(kSessions, session_reply());
  ASSERT_TRUE(rt.run(live->start_live()).ok());
  EXPECT_EQ(posted(owed), (std::vector<std::string>{R"({"secondsStreamed":77})", R"({"secondsStreamed":77})"}));
  EXPECT_TRUE(live->owed_closes().empty());
  EXPECT_EQ(fake.calls()[1].path, owed) << "before the session request";
}

TEST_F(LiveControllerTest, APauseDuringTheSessionRequestEndsOffAndClosesTheNewSession) {
  make();
  start_recording(live_off());
  delays[kSessions] = 3s;
  fake.reply(kSessions, session_reply());
  fake.reply(kClose2, Json::object());
  auto r = spawn(live->start_live());
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::connecting);
  rt.advance(1s);
  live->set_paused(true);
  rt.advance(2s);
  ASSERT_TRUE(r->has_value());
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::off);
  EXPECT_TRUE(s.live_on_resume);
  EXPECT_EQ(s.live_session_id, std::nullopt);
  EXPECT_EQ(posted(kClose2), std::vector<std::string>{R"({"secondsStreamed":0})"});
}

TEST_F(LiveControllerTest, AStopJustAfterTheLastCheckOfAStartIsNotOverwritten) {
  make();
  start_recording(live_off());
  delays[kSessions] = 2500ms;
  fake.reply(kSessions, session_reply());
  fake.reply(kClose2, Json::object());
  auto r = spawn(live->start_live());
  rt.advance(2s);
  // The start's last look at the recording, just before it installs the
  // session: the user turns live off from another thread right then.
  recording.on_next_status = [this] { (void)live->stop_live(LiveStatus::off); };
  rt.advance(500ms);
  rt.settle();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::off);
  EXPECT_EQ(live->live_snapshot().live_session_id, std::nullopt);
  EXPECT_EQ(posted(kClose2), std::vector<std::string>{R"({"secondsStreamed":0})"});
  bool channels = true;
  EXPECT_TRUE(on_stream([&](LiveStream& s) { channels = s.mic_queue != nullptr; }));
  EXPECT_FALSE(channels);
}

// A stop (or a pause) while the start waits on the backend: a failed or
// unusable reply then leaves the stop's state.
TEST_F(LiveControllerTest, AStopDuringTheStartsRequestsIsNotOverwrittenByTheirOutcome) {
  struct Case {
    const char* name;
    bool meeting_known;  // else the start asks for the meeting first
    AppResult<Json> reply;
    bool pause;  // the stop is a pause, not the switch
  };
  const Case cases[] = {
      {"meeting request offline, switched off", false, fail(offline_error()), false},
      {"meeting request server error, switched off", false, fail(AppErrorCode::server, "x"), false},
      {"meeting request offline, paused", false, fail(offline_error()), true},
      {"a meeting reply without its id, switched off", false, Json::object(), false},
      {"an unusable session reply, switched off", true, Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    LiveStartPlan plan = live_off();
    if (!c.meeting_known) plan.meeting_id.reset();
    start_recording(plan);
    const std::string held = c.meeting_known ? std::string(kSessions) : "/api/desktop/v1/meetings";
    delays[held] = 3s;
    fake.reply(held, c.reply);
    fake.reply("/api/desktop/v1/telemetry", Json::object());
    auto r = spawn(live->start_live());
    rt.advance(1s);
    if (c.pause) {
      live->set_paused(true);
    } else {
      (void)live->stop_live(LiveStatus::off);
    }
    rt.advance(2s);
    rt.settle();
    ASSERT_TRUE(r->has_value());
    const auto s = live->live_snapshot();
    EXPECT_EQ(s.status, LiveStatus::off);
    EXPECT_EQ(s.error_message, std::nullopt);
    EXPECT_EQ(s.live_unavailable_reason, std::nullopt);
    EXPECT_EQ(s.live_on_resume, c.pause);
    EXPECT_TRUE(posted("/api/desktop/v1/telemetry").empty());
    if (!c.meeting_known) {
      EXPECT_TRUE(posted(kSessions).empty());
    }
    live.reset();
    rt.settle();
    fake.clear();
    delays.clear();
  }
}

// Live switched on, off and on again, or paused and resumed, while the first
// start still waits for the recording's meeting: the later start takes that
// meeting rather than asking for a second, which would stay empty on the
// backend, and the recording's session is of that meeting.
TEST_F(LiveControllerTest, AStartThatOvertakesOneWaitingForTheMeetingTakesItsMeeting) {
  struct Case {
    const char* name;
    bool pause;  // else the switch goes off and on
  };
  const Case cases[] = {{"switched off and on", false}, {"paused and resumed", true}};
  const std::string meetings = "/api/desktop/v1/meetings";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    LiveStartPlan plan = live_off();
    plan.meeting_id.reset();
    start_recording(plan);
    fake.reply(meetings, Json{{"id", "m-1"}});
    fake.reply(meetings, Json{{"id", "m-2"}});
    fake.reply(kSessions, session_reply("ls-2"));
    fake.reply(kSessions, session_reply("ls-3"));
    fake.reply(kClose2, Json::object());
    fake.reply("/api/desktop/v1/live/sessions/ls-3/close", Json::object());
    delays[meetings] = 3s;
    auto first = spawn(live->start_live());
    rt.advance(1s);
    if (c.pause) {
      live->set_paused(true);
      live->set_paused(false);
    } else {
      (void)live->stop_live(LiveStatus::off);
      (void)spawn(live->start_live());
    }
    rt.advance(3s);
    rt.settle();
    ASSERT_TRUE(first->has_value());

    EXPECT_EQ(posted(meetings).size(), 1u);
    const auto s = live->live_snapshot();
    EXPECT_EQ(s.status, LiveStatus::connecting);
    EXPECT_EQ(s.meeting_id, std::optional<std::string>("m-1"));
    EXPECT_TRUE(s.live_session_id.has_value());
    ASSERT_FALSE(recording.links.empty());
    EXPECT_EQ(recording.links.back().meeting_id, std::optional<std::string>("m-1"));
    EXPECT_EQ(recording.links.back().live_session_id, s.live_session_id);
    for (const auto& body : posted(kSessions)) EXPECT_EQ(Json::parse(body)["meetingId"], "m-1");
    live.reset();
    rt.settle();
    fake.clear();
    delays.clear();
    recording.links.clear();
  }
}

// --- pause and resume ---

TEST_F(LiveControllerTest, PauseStopsLiveAndResumeStartsItAgain) {
  body = connecting_channel;
  make();
  start_recording(with_session("ls-1"));
  fake.reply("/api/desktop/v1/live/sessions/ls-1/close", Json::object());
  rt.advance(10s);
  live->set_paused(true);
  rt.settle();
  auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::off);
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.live_on_resume);
  EXPECT_EQ(posted("/api/desktop/v1/live/sessions/ls-1/close"),
            std::vector<std::string>{R"({"secondsStreamed":10})"});

  fake.reply(kSessions, session_reply());
  live->set_paused(false);
  EXPECT_FALSE(live->live_snapshot().live_on_resume) << "cleared before the start begins";
  rt.settle();
  s = live->live_snapshot();
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.status, LiveStatus::live);
  EXPECT_EQ(s.live_session_id, std::optional<std::string>("ls-2"));
}

TEST_F(LiveControllerTest, ResumeStartsLiveOnlyWhenItWasOnOrAskedFor) {
  make();
  start_recording(live_off());
  live->set_paused(true);
  live->set_paused(false);
  rt.settle();
  EXPECT_TRUE(posted(kSessions).empty());
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::off);

  live->set_paused(true);
  auto r = rt.run(live->start_live());  // live_set on during the pause
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->live_on_resume);
  EXPECT_TRUE(posted(kSessions).empty()) << "the request waits for the resume";
  fake.reply(kSessions, session_reply());
  live->set_paused(false);
  rt.settle();
  EXPECT_EQ(posted(kSessions).size(), 1u);
  EXPECT_EQ(live->live_snapshot().live_session_id, std::optional<std::string>("ls-2"));
}

// --- the ticker ---

TEST_F(LiveControllerTest, ARecordingWithoutLiveEndsAtThePlanMaximum) {
  make();
  LiveStartPlan plan = live_off();
  plan.max_session_seconds = 5;
  start_recording(plan);
  rt.advance(4s);
  EXPECT_EQ(recording.finishes.load(), 0);
  EXPECT_EQ(live->live_snapshot().remaining_seconds, std::optional<std::uint64_t>(1));
  rt.advance(1s);
  rt.settle();
  EXPECT_EQ(recording.finishes.load(), 1);
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::quota_exhausted) << "the finish keeps it";
  EXPECT_EQ(s.finish_durasi_detik, 5u);
  rt.advance(10s);
  EXPECT_EQ(recording.finishes.load(), 1);
}

TEST_F(LiveControllerTest, ARecordingWithLiveSecondsGoesOnPastThePlanMaximum) {
  body = connecting_channel;
  make();
  LiveStartPlan plan = with_session();
  plan.max_session_seconds = 5;
  start_recording(plan);
  rt.advance(8s);
  EXPECT_EQ(recording.finishes.load(), 0);
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.remaining_seconds, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(s.quota_warning);
  EXPECT_EQ(s.live_used_seconds, 8u);
}

TEST_F(LiveControllerTest, ASecondRecordingAfterALiveOneIsFinishedAtItsPlanMaximum) {
  body = connecting_channel;
  make();
  fake.reply("/api/desktop/v1/live/sessions/ls-1/close", Json::object());
  start_recording(with_session());
  rt.advance(20s);
  (void)live->stop_live(LiveStatus::off);  // the user turns live off; the recording goes on
  rt.run([](FakeLiveRecording* r) -> rt::Task<void> { co_await r->spawn_finish().join(); }(&recording));
  EXPECT_EQ(live->streamed_total(), 20u);

  LiveStartPlan plan = live_off();
  plan.max_session_seconds = 3;
  start_recording(plan, "rec-2");
  rt.advance(3s);
  rt.settle();
  EXPECT_EQ(recording.finishes.load(), 2) << "no live seconds in this recording";
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::quota_exhausted);
  EXPECT_EQ(live->live_snapshot().live_used_seconds, 0u);
  EXPECT_EQ(live->streamed_total(), 0u);
}

TEST_F(LiveControllerTest, TheBudgetStopsLiveWithTheNoticeAndTheRecordingGoesOn) {
  body = connecting_channel;
  make();
  LiveStartPlan plan = with_session();
  plan.live_budget_seconds = 1800;
  start_recording(plan);
  fake.reply("/api/desktop/v1/live/sessions/ls-1/close", Json::object());
  rt.advance(899s);
  EXPECT_FALSE(live->live_snapshot().live_quota_warning);
  rt.advance(1s);
  EXPECT_TRUE(live->live_snapshot().live_quota_warning);
  EXPECT_EQ(live->live_snapshot().live_remaining_seconds, std::optional<std::uint64_t>(900));
  rt.advance(900s);
  rt.settle();
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::live_exhausted);
  EXPECT_EQ(s.live_remaining_seconds, std::nullopt);
  EXPECT_EQ(s.live_used_seconds, 1800u);
  EXPECT_EQ(notices, std::vector<std::string>{"Kuota live habis|Live berhenti. Rekaman tetap berjalan."});
  EXPECT_EQ(posted("/api/desktop/v1/live/sessions/ls-1/close"),
            std::vector<std::string>{R"({"secondsStreamed":1800})"});
  EXPECT_EQ(recording.finishes.load(), 0);
}

TEST_F(LiveControllerTest, ASleepOfTheComputerIsNotCountedAsStreamedAShortGapIs) {
  body = connecting_channel;
  make();
  start_recording(with_session());
  rt.advance(10s);
  EXPECT_EQ(live->live_snapshot().live_used_seconds, 10u);
  rt.time().suspend(600s);
  EXPECT_EQ(live->live_snapshot().live_used_seconds, 10u) << "ten minutes asleep are no live time";
  rt.advance(5s);
  EXPECT_EQ(live->live_snapshot().live_used_seconds, 15u);
  rt.time().suspend(30s);
  EXPECT_EQ(live->live_snapshot().live_used_seconds, 45u) << "a gap of 30 s counts";
}

TEST_F(LiveControllerTest, AnUnchangedTickSendsNoEvent) {
  make();
  start_recording(live_off());  // no plan figures: nothing moves
  events.clear();
  rt.advance(5s);
  EXPECT_TRUE(events.payloads("live:state").empty());
}

TEST_F(LiveControllerTest, HeartbeatsGoOnlyWhileLiveAboutOnceAMinute) {
  body = connecting_channel;
  make();
  const std::string hb1 = "/api/desktop/v1/live/sessions/ls-1/heartbeat";
  start_recording(with_session());
  rt.advance(1s);
  EXPECT_EQ(posted(hb1), std::vector<std::string>{"{}"}) << "the first tick once the status is live";
  rt.advance(58s);
  EXPECT_EQ(posted(hb1).size(), 1u);
  rt.advance(2s);
  EXPECT_EQ(posted(hb1).size(), 2u);
  live->update_live_state([](LiveStateSnapshot& s) {
    s.status = LiveStatus::reconnecting;
    return true;
  });
  rt.advance(180s);
  EXPECT_EQ(posted(hb1).size(), 2u) << "none while reconnecting";
  live->update_live_state([](LiveStateSnapshot& s) {
    s.status = LiveStatus::live;
    s.live_session_id = "ls-9";
    return true;
  });
  rt.advance(1s);
  EXPECT_EQ(posted("/api/desktop/v1/live/sessions/ls-9/heartbeat").size(), 1u) << "a new session at once";
}

// --- moments ---

TEST_F(LiveControllerTest, MomentsAreNumberedPerRecordingAndReachTheStateTheEventAndTheDraft) {
  make();
  EXPECT_EQ(live->mark_moment(std::nullopt).error(),
            app_error_new(AppErrorCode::invalid_input, "Tidak ada rekaman berjalan."));
  start_recording(live_off());
  rt.advance(42s);
  ASSERT_TRUE(live->mark_moment(std::string("Anggaran")).ok());
  ASSERT_TRUE(live->mark_moment(std::string("Jadwal")).ok());
  auto third = live->mark_moment(std::string("  "));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->label, "Momen #3");
  EXPECT_TRUE(third->id.starts_with("mom-") && third->id.ends_with("-3"));
  EXPECT_EQ(third->timestamp_s, 42u);
  EXPECT_EQ(live->live_snapshot().moments.size(), 3u);
  const auto moment_events = events.payloads("live:moment");
  ASSERT_EQ(moment_events.size(), 3u);
  EXPECT_EQ(moment_events[2], to_compact(live_moment_to_json(*third)));
  EXPECT_EQ(events.sent().back().event, "live:state") << "the state follows the moment";
  ASSERT_EQ(draft().size(), 3u);
  EXPECT_EQ(std::get<draft::Moment>(draft()[2]).moment, *third);
  EXPECT_EQ(live->mark_moment(std::string(161, 'a')).error().message, "Pengaturan tidak valid.");
}

TEST_F(LiveControllerTest, AMomentAfterTheFinishGoesIntoTheStateOnly) {
  make();
  start_recording(live_off());
  rt.run([](FakeLiveRecording* r) -> rt::Task<void> { co_await r->spawn_finish().join(); }(&recording));
  auto m = live->mark_moment(std::nullopt);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(live->live_snapshot().moments.size(), 1u);
  EXPECT_FALSE(fs::exists(folder() / "rec-1.jsonl")) << "no draft file that nothing would delete";
}

}  // namespace
}  // namespace talvoro
