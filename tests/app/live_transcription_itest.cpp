// Live transcription end to end over loopback: the live controller's channels
// on the real WebSocket client (Beast, TLS with the test authority) against
// the stand-in provider (Node's ws), keys from the stand-in backend over HTTP,
// segments into "transcript:segment" and the draft, and the draft's fold for
// the upload. Virtual time for the program's timers; sockets in real time.
#include <algorithm>

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/account/session.h"
#include "core/src/live/live_session.h"
#include "platform/linux/websocket_linux.h"
#include "src/live/stt_channel.h"
#include "tests/app/live_fixture.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/tcp_relay.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/live_keys_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"
#include "tests/tools/standin_stt/standin_stt.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

// The real client with the idle limit the channel asks for cut by `divisor`,
// so that a test need not wait the whole limit in real time.
class ShortenedIdleConnector final : public platform::WebSocketConnector {
 public:
  explicit ShortenedIdleConnector(platform::WebSocketConnector& inner) : inner_(inner) {}
  int divisor = 1;
  boost::asio::awaitable<platform::WsConnectResult> connect(platform::WsConnectRequest request) override {
    request.idle_limit /= divisor;
    co_return co_await inner_.connect(std::move(request));
  }

 private:
  platform::WebSocketConnector& inner_;
};

class LiveTranscriptionItest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tokens = server.auth().issue("u1");
    StoredSession stored{tokens.access_token, tokens.refresh_token, rt.time().now_epoch_ms() + 3'600'000, "",
                         tokens.device_id, UserInfo{"u1", std::nullopt, "Ani"}};
    ASSERT_TRUE(rt.run(session.install_session(stored)));
    server.recording().set_ws_url(stt.url());
    live = std::make_unique<LiveController>(LiveControllerDeps{
        .runtime = rt.runtime(),
        .events = events,
        .drafts = &drafts,
        .post = [this](std::string path, Json body) {
          return send_authorized(session, ApiMethod::post, std::move(path), std::move(body));
        },
        .current_user_id = [] { return std::optional<std::string>("u1"); },
        .set_net_online = [this](bool v) { online.push_back(v); },
        .app_version = "0.4.2",
        .os_name = "linux",
        .channel_body = stt_channel_body(shortened),
        .live_idle = &live_idle});
    recording.live = live.get();
    live->set_recording(&recording);
  }
  void TearDown() override {
    live.reset();
    for (int i = 0; i < 5; ++i) rt.settle(5ms);
  }

  // Lets sockets and the blocking pool work in real time until `done`.
  bool drive_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 10000ms) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      rt.settle(2ms);
    }
    return true;
  }
  template <class T>
  T await(rt::Task<T> t) {
    auto slot = std::make_shared<std::optional<T>>();
    rt.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> o) -> rt::Task<void> {
      auto r = co_await std::move(inner);
      o->emplace(std::move(r));
    }(std::move(t), slot));
    EXPECT_TRUE(drive_until([&] { return slot->has_value(); }));
    return std::move(**slot);
  }
  AppResult<JsonReply> post(std::string path, Json body) {
    return await(send_authorized(session, ApiMethod::post, std::move(path), std::move(body)));
  }

  // What the recording start does with the backend: a meeting, then a live
  // session whose channels the controller starts.
  LiveSession open_live_session() {
    auto meeting = post("/api/desktop/v1/meetings", Json{{"title", "Rapat uji"}});
    EXPECT_TRUE(meeting.ok());
    auto reply = post("/api/desktop/v1/live/sessions",
                      live_session_request_body(meeting->body["id"].get<std::string>(), 0));
    EXPECT_TRUE(reply.ok());
    LiveSession s = parse_live_session(reply->body);
    EXPECT_TRUE(s.ws_url_accepted) << s.ws_url;
    LiveStartPlan plan;
    plan.meeting_id = meeting->body["id"].get<std::string>();
    plan.live_session_id = s.session_id;
    plan.provider = s.provider;
    plan.live_status = LiveStatus::connecting;
    plan.channels = s.channels;
    plan.keys_issued = s.keys_issued;
    plan.max_keys_per_session = s.max_keys_per_session;
    recording.begin();
    live->install_live_session("rec-1", plan, false, false);
    return s;
  }

  // Blocks of 1600 samples of both channels, as the capture thread hands them over.
  void push(std::uint64_t start, int blocks) {
    std::vector<std::int16_t> samples(1600);
    for (int i = 0; i < blocks; ++i) {
      for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::int16_t>((k * 37 + i) % 2000);
      live->push_pcm_frames(start + 1600u * static_cast<std::uint64_t>(i), samples, samples);
      rt.settle(1ms);
    }
  }

  LiveChannelState channel_state(SttChannel c) {
    LiveChannelState out = LiveChannelState::not_started;
    for (std::uint64_t g = 0; g < 100; ++g) {
      if (live->with_stream(g, [&](LiveStream& s) { out = s.channel_state(c).state; })) break;
    }
    return out;
  }

  Json connection_with(const std::string& match) {
    for (const auto& c : stt.connections()) {
      if (c["authorization"].is_string() && c["authorization"].get<std::string>().find(match) != std::string::npos) return c;
    }
    return nullptr;
  }
  std::size_t upgraded() {
    std::size_t n = 0;
    for (const auto& c : stt.connections()) n += c["upgraded"] == true;
    return n;
  }
  bool has_segment(const std::string& text) {
    for (const auto& p : events.payloads("transcript:segment")) {
      if (p.find("\"text\":\"" + text + "\"") != std::string::npos && p.find("\"final\":true,\"is_endpoint\":true") != std::string::npos)
        return true;
    }
    return false;
  }

  testing_support::TempDir tmp;
  testing_support::FaultyFileSystem files;
  testing_support::RecordingEventSink events;
  testing_support::TestRuntime rt{4};
  standin::StandinBackend server;
  standin::LiveKeysModel keys{server};
  standin::StandinStt stt;
  std::shared_ptr<http::Client> client = http::Client::create(rt.runtime(), http::backend_client_config()).value();
  BackendSession session{server.base_url(), "0.4.2", client, rt.runtime(), nullptr};
  platform::BeastWebSocketConnector connector{rt.time(), std::string(build::kTestCaFile)};
  ShortenedIdleConnector shortened{connector};
  // Between the program and the stand-in provider when a test puts it there;
  // it goes after the controller, whose channels then see no socket close.
  std::optional<testing_support::TcpRelay> relay;
  DraftLog drafts{files, tmp.path() / "recordings"};
  rt::Watch<std::size_t> live_idle{0};
  std::vector<bool> online;
  testing_support::FakeLiveRecording recording{rt};
  std::unique_ptr<LiveController> live;
};

TEST_F(LiveTranscriptionItest, StreamsReconnectsWithAFreshKeyAndDrainsAtTheEnd) {
  const Json words = {{"tokens", Json::array({{{"text", " Halo"}, {"is_final", true}, {"start_ms", 0}, {"end_ms", 400}},
                                              {{"text", " semua"}, {"is_final", true}, {"start_ms", 400}, {"end_ms", 900}},
                                              {{"text", "<end>"}, {"is_final", true}}})},
                      {"final_audio_proc_ms", 1000},
                      {"total_audio_proc_ms", 2000}};
  // The mic's first connection: a ping, words after 2 s of audio, then a drop.
  stt.plan_for_key("kunci-mic-", Json{{"steps", Json::array({Json{{"after_bytes", 3200}, {"ping", "p-7"}},
                                                              Json{{"after_bytes", 64000}, {"send", words}},
                                                              Json{{"after_bytes", 96000}, {"drop", true}}})}});
  // The reconnect, with the key the backend issued for it: the last words
  // answer the end of the audio.
  const Json last = {{"tokens", Json::array({{{"text", " akhirnya"}, {"is_final", true}, {"start_ms", 3000}, {"end_ms", 3500}}})},
                     {"finished", true}};
  stt.plan_for_key("kunci-mic-3-", Json{{"on_end", Json::array({last})}});

  const LiveSession s = open_live_session();
  ASSERT_EQ(s.channels.size(), 2u);
  ASSERT_TRUE(drive_until([&] { return upgraded() == 2 && live->live_snapshot().status == LiveStatus::live; }));

  push(0, 30);  // 3 s; the mic connection drops after 96000 bytes
  // The participants' channel stays connected, so the status stays "live".
  ASSERT_TRUE(drive_until([&] { return channel_state(SttChannel::mic) == LiveChannelState::reconnecting; }));
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::live);
  EXPECT_TRUE(has_segment("Halo semua"));

  rt.settle(20ms);
  rt.advance(2000ms);  // the back-off of the first reconnect
  ASSERT_TRUE(drive_until([&] { return upgraded() == 3 && channel_state(SttChannel::mic) == LiveChannelState::connected; }));
  EXPECT_EQ(server.count("POST", "/api/desktop/v1/live/sessions/" + *s.session_id + "/keys"), 1u);
  push(48000, 5);

  (void)live->finish_live(4);
  ASSERT_TRUE(drive_until([&] {
    const Json c = connection_with("kunci-mic-3-");
    return c.is_object() && c["closed"] == true;
  }));
  EXPECT_TRUE(has_segment("akhirnya"));

  const Json mic1 = connection_with("kunci-mic-" + *s.session_id);
  ASSERT_TRUE(mic1.is_object());
  EXPECT_EQ(mic1["config"],
            R"({"audio_format":"pcm_s16le","enable_endpoint_detection":true,"enable_speaker_diarization":false,)"
            R"("language_hints":["id","en"],"model":"stt-rt-v6","num_channels":1,"sample_rate":16000})");
  EXPECT_EQ(mic1["pongs"], Json::array({"p-7"}));
  EXPECT_EQ(mic1["violations"], Json::array());
  for (const auto& size : mic1["frames"]) EXPECT_EQ(size, 3200);

  const Json mic2 = connection_with("kunci-mic-3-");
  EXPECT_EQ(mic2["authorization"], "Bearer kunci-mic-3-" + *s.session_id);
  EXPECT_EQ(mic2["violations"], Json::array());
  EXPECT_EQ(mic2["end_received"], true);
  // The replay is one frame: from one second before the final 1 s (so from
  // 0) to the end of the 3 s the backlog held, then the 5 blocks after it.
  ASSERT_GE(mic2["frames"].size(), 1u);
  EXPECT_EQ(mic2["frames"][0], 48000 * 2);
  for (std::size_t i = 1; i < mic2["frames"].size(); ++i) EXPECT_EQ(mic2["frames"][i], 3200);
  EXPECT_EQ(mic2["frames"].size(), 6u);

  // The draft folds into what the upload sends.
  auto records = drafts.read_draft("rec-1");
  ASSERT_TRUE(records.ok());
  auto fold = draft_to_transcript(*records);
  ASSERT_TRUE(fold.has_value());
  std::vector<std::string> texts;
  for (const auto& seg : (*fold)["segments"]) texts.push_back(seg["text"]);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Halo semua"), texts.end()) << to_compact(*fold);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "akhirnya"), texts.end()) << to_compact(*fold);
  EXPECT_FALSE((*fold)["coverage"]["mic"].empty());
}

TEST_F(LiveTranscriptionItest, ARefusedUpgradeIsAFailedAttemptAndTheKeyStaysOutOfEverything) {
  stt.plan_for_key("kunci-mic-", Json{{"refuse", 401}});
  stt.plan_for_key("kunci-peserta-", Json{{"refuse", 401}});
  const LiveSession s = open_live_session();
  ASSERT_TRUE(drive_until([&] {
    return channel_state(SttChannel::mic) == LiveChannelState::reconnecting &&
           channel_state(SttChannel::peserta) == LiveChannelState::reconnecting;
  }));
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::reconnecting);
  rt.settle(20ms);
  rt.advance(2450ms);
  ASSERT_TRUE(drive_until([&] { return upgraded() == 2; }));
  for (const auto& e : events.sent()) EXPECT_EQ(e.payload.find("kunci-"), std::string::npos) << e.event;
  (void)s;
}

// The path to the provider goes silent mid-meeting (no FIN, no RST): both
// channels notice within the idle limit, show "reconnecting" and come back
// through the usual reconnect once the network does.
TEST_F(LiveTranscriptionItest, AConnectionWhosePathGoesSilentIsNoticedAndReconnected) {
  relay.emplace(stt.port());
  server.recording().set_ws_url("wss://localhost:" + std::to_string(relay->port()) + "/transcribe-websocket");
  shortened.divisor = 15;  // the channel's 30 s become 2 s
  open_live_session();
  ASSERT_TRUE(drive_until([&] { return upgraded() == 2 && live->live_snapshot().status == LiveStatus::live; }));
  push(0, 5);

  relay->freeze();
  push(8000, 5);
  ASSERT_TRUE(drive_until([&] {
    return channel_state(SttChannel::mic) == LiveChannelState::reconnecting &&
           channel_state(SttChannel::peserta) == LiveChannelState::reconnecting;
  }, 8000ms)) << "the channels still counted a silent connection as connected";
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::reconnecting);
  EXPECT_EQ(live->live_snapshot().reconnect_attempt, 1u);

  relay->thaw();
  rt.settle(20ms);
  rt.advance(2450ms);  // both back-offs of the first reconnect
  ASSERT_TRUE(drive_until([&] { return upgraded() == 4 && live->live_snapshot().status == LiveStatus::live; }));
}

// On a network whose only way out is the user's proxy, both channels reach
// the provider through it, as the backend's requests do.
TEST_F(LiveTranscriptionItest, BothChannelsGoThroughTheUsersProxy) {
  testing_support::ConnectProxy proxy;
  testing_support::ProxyEnvironment through(proxy.url());
  open_live_session();
  ASSERT_TRUE(drive_until([&] { return upgraded() == 2 && live->live_snapshot().status == LiveStatus::live; }));
  const std::string provider = "localhost:" + std::to_string(stt.port());
  EXPECT_EQ(proxy.tunnels(), (std::vector<std::string>{provider, provider}));
  // Ended before the proxy goes, so that no channel sees its tunnels close.
  (void)live->finish_live(0);
  ASSERT_TRUE(drive_until([&] {
    const auto all = stt.connections();
    return std::all_of(all.begin(), all.end(), [](const Json& c) { return c["closed"] == true; });
  }));
}

}  // namespace
}  // namespace talvoro
