/*
 * Drives the speech-to-text channel task through a simulated WebSocket and a fake backend, on a
 * clock that moves when a test advances it. A test starts a recording from a plan, pushes samples
 * into the live controller and plays the provider by sending JSON through a connection's peer; it
 * then reads the frames that peer received, the events for the interface, the draft records and
 * the backend requests. Queue backend replies and connection refusals before the step that uses
 * them, and let the runtime settle before checking, because the channel's work runs in tasks.
 */
#include "src/live/stt_channel.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_websocket.h"
#include "tests/app/live_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::SimWsPeer;

constexpr const char* kUrl = "wss://stt-rt.soniox.com/transcribe-websocket";
// Both channels ask for keys at the same path, so the two constants are equal. What tells the
// requests apart is the body, `{"channels":["mic"]}` or `{"channels":["peserta"]}`.
constexpr const char* kKeysMic = "/api/desktop/v1/live/sessions/ls-1/keys";
constexpr const char* kKeysPeserta = "/api/desktop/v1/live/sessions/ls-1/keys";
constexpr const char* kTelemetry = "/api/desktop/v1/telemetry";
constexpr const char* kClose = "/api/desktop/v1/live/sessions/ls-1/close";
constexpr const char* kMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSession = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// A provider message with one final word and the end of its segment.
std::string closed_segment(const std::string& word) {
  // The word goes into the JSON unescaped, so it must hold no quote or backslash. The `<end>`
  // token closes the segment, so the next word starts a new id.
  return R"({"tokens":[{"text":" )" + word +
         R"(","is_final":true,"start_ms":0,"end_ms":400},{"text":"<end>","is_final":true}]})";
}

class SttChannelTest : public testing_support::LiveFixture {
 protected:
  // Members are initialised before the constructor's body runs, so `socket` already exists when
  // its reference is handed to the channel body.
  SttChannelTest() {
    body = stt_channel_body(socket);
    make();
  }

  // `both` adds the peserta channel, the only one with diarization, which `peers_of` relies on to
  // tell the connections apart. `keys_issued` is 2 even for a plan with one channel, so the first
  // replacement key in these tests is number 3.
  static LiveStartPlan plan(bool both = true, std::string session = "ls-1") {
    LiveStartPlan p;
    p.meeting_id = kMeeting;
    p.live_session_id = std::move(session);
    p.provider = "soniox";
    p.live_status = LiveStatus::connecting;
    p.keys_issued = 2;
    p.channels = {LiveChannelConfig{.ws_url = kUrl, .model = "stt-rt-v6", .key = "km", .channel = SttChannel::mic}};
    if (both) {
      p.channels.push_back(LiveChannelConfig{
          .ws_url = kUrl, .model = "stt-rt-v6", .key = "kp", .channel = SttChannel::peserta, .diarization = true});
    }
    return p;
  }

  // The peer of the n-th connection of a channel (by its key's channel).
  std::vector<std::shared_ptr<SimWsPeer>> peers_of(SttChannel c) {
    std::vector<std::shared_ptr<SimWsPeer>> out;
    for (auto& p : socket.peers()) {
      // The first frame on a connection is its configuration. A peer that has received nothing yet
      // gives an empty text, which counts as not diarized and so as mic; settle before asking for
      // peers.
      const auto cfg = p->received().empty() ? std::string() : p->received().front().data;
      const bool diarized = cfg.find(R"("enable_speaker_diarization":true)") != std::string::npos;
      if (diarized == (c == SttChannel::peserta)) out.push_back(p);
    }
    return out;
  }

  // `blocks` blocks of 1600 samples from `start`, both channels.
  void push(std::uint64_t start, int blocks) {
    std::vector<std::int16_t> samples(1600, 7);
    // `start` counts samples from the beginning of the recording. At 16000 samples a second a
    // block is 100 ms, so `push(48000, 5)` covers 3.0 s to 3.5 s, with blocks at 48000, 49600 and
    // so on.
    for (int i = 0; i < blocks; ++i) live->push_pcm_frames(start + 1600u * static_cast<std::uint64_t>(i), samples, samples);
    // Lets the channel tasks send what was queued, so callers can look at the received frames
    // straight away.
    rt.settle();
  }

  static std::vector<std::size_t> binary_sizes(const SimWsPeer& p) {
    std::vector<std::size_t> out;
    for (const auto& f : p.received()) {
      // Text frames, the configuration and the empty one that ends the audio, are left out, so the
      // sizes describe audio alone.
      if (!f.text) out.push_back(f.data.size());
    }
    return out;
  }

  // `issued` is the session's total after this key, not the number of keys in the reply; the
  // stream's own count takes this value.
  void reply_key(const std::string& path, const std::string& channel, const std::string& key, int issued) {
    fake.reply(path, Json{{"keysIssued", issued},
                          {"keys", Json::array({Json{{"channel", channel}, {"key", key}}})}});
  }

  // Runs on the test's clock, so time limits on a connection pass through `rt.advance` and not in
  // real time.
  platform::SimWebSocketConnector socket{rt.time()};
};

TEST_F(SttChannelTest, ConnectsWithTheKeySendsTheConfigurationAndOneFramePerBlock) {
  start_recording(plan());
  ASSERT_EQ(socket.attempts().size(), 2u);
  for (const auto& a : socket.attempts()) {
    EXPECT_EQ(a.host, "stt-rt.soniox.com");
    EXPECT_EQ(a.port, 443);
    EXPECT_EQ(a.target, "/transcribe-websocket");
    // The same value as `kSttConnectLimit`; a change to the constant has to be made here too.
    EXPECT_EQ(a.connect_limit, 10s);
  }
  auto mic = peers_of(SttChannel::mic);
  ASSERT_EQ(mic.size(), 1u);
  // The key travels in the request header alone; the configuration compared next does not contain
  // it.
  EXPECT_EQ(mic[0]->request().headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer km"}}));
  // Compared as one exact text, so an added, renamed or reordered field fails here. The sample
  // rate and the single channel must agree with the blocks `push` makes.
  EXPECT_EQ(mic[0]->received().front(),
            (SimWsPeer::Frame{true, R"({"audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
                                    R"("enable_speaker_diarization":false,"language_hints":["id","en"],)"
                                    R"("model":"stt-rt-v6","num_channels":1,"sample_rate":16000})"}));
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::live);
  EXPECT_TRUE(on_stream([](LiveStream& s) {
    EXPECT_EQ(s.mic_state.state, LiveChannelState::connected);
    EXPECT_TRUE(s.streaming_started);
  }));

  push(0, 3);
  // One frame per block: 1600 samples of two bytes are 3200 bytes. Blocks are neither joined nor
  // split while the connection is up.
  EXPECT_EQ(binary_sizes(*mic[0]), (std::vector<std::size_t>{3200, 3200, 3200}));
  EXPECT_EQ(binary_sizes(*peers_of(SttChannel::peserta).at(0)), (std::vector<std::size_t>{3200, 3200, 3200}));

  int sambungan = 0;
  // Adds one for each record of this type, since the bool converts to 0 or 1. The expected two are
  // one per connected channel.
  for (const auto& r : draft()) sambungan += std::holds_alternative<draft::Sambungan>(r);
  EXPECT_EQ(sambungan, 2);
}

TEST_F(SttChannelTest, SegmentsReachTheInterfaceAndTheDraft) {
  start_recording(plan());
  // Sample 320000 at 16000 a second is 20000 ms, and that is the offset added to the provider's
  // times, which count from the first audio sent on its connection.
  push(320000, 20);  // the channel joined 20 s into the recording
  auto mic = peers_of(SttChannel::mic).at(0);
  mic->send_text(R"({"tokens":[{"text":" Halo","is_final":true,"start_ms":0,"end_ms":400},)"
                 R"({"text":" semua","is_final":true,"start_ms":400,"end_ms":900},{"text":"<end>","is_final":true}]})");
  rt.settle();
  const auto segments = events.payloads("transcript:segment");
  ASSERT_EQ(segments.size(), 1u);
  // The token times 0 and 900 become 20000 and 20900. The texts are joined as they come and the
  // leading space is dropped, so " Halo" and " semua" give "Halo semua".
  EXPECT_EQ(segments[0], R"({"id":"mic-1","channel":"mic","speaker":"Anda","text":"Halo semua","t0":20000,)"
                         R"("t1":20900,"final":true,"is_endpoint":true})");
  bool in_draft = false;
  for (const auto& r : draft()) {
    // The draft keeps the same recording time as the interface, not the provider's own. With
    // several segment records the last one would decide the flag.
    if (const auto* s = std::get_if<draft::Segment>(&r)) in_draft = s->segment.text == "Halo semua" && s->segment.t0 == 20000;
  }
  EXPECT_TRUE(in_draft);
}

// The panel keeps one row per segment id, so a live turned off and on again
// (or a pause and a resume) must not give a new segment an id of the
// recording's earlier ones.
TEST_F(SttChannelTest, SegmentIdsGoOnWhenLiveIsTurnedOffAndOnAgain) {
  // Reads the events anew at each call and keeps their order of sending, so the result also shows
  // which segment came first.
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("transcript:segment")) out.push_back(Json::parse(p).at("id").get<std::string>());
    return out;
  };
  start_recording(plan(false));
  push(0, 5);
  peers_of(SttChannel::mic).at(0)->send_text(closed_segment("pertama"));
  rt.settle();

  fake.reply(kClose, Json::object());
  (void)live->stop_live(LiveStatus::off);
  rt.settle();
  // The old connection is still draining after the stop. Without this message `start_live` below
  // would wait for it, as the next test shows.
  peers_of(SttChannel::mic).at(0)->send_text(R"({"tokens":[],"finished":true})");
  rt.settle();

  fake.reply("/api/desktop/v1/live/sessions", session_reply());
  auto started = rt.run(live->start_live());
  ASSERT_TRUE(started.ok());
  rt.settle();
  ASSERT_EQ(live->live_snapshot().status, LiveStatus::live);
  // The first five blocks ended at sample 8000, so the audio goes on without a gap.
  push(8000, 5);
  // The old connection stays in the peer list, so the new one is the last mic peer; `at(0)` would
  // still be the closed one.
  peers_of(SttChannel::mic).back()->send_text(closed_segment("kedua"));
  rt.settle();

  const auto seen = ids();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "mic-1");
  EXPECT_EQ(seen[1], "mic-2") << "the first segment after live came back";
}

// Live turned off and straight on again: the new connection waits for the old
// one's last words, so no two segments share an id.
TEST_F(SttChannelTest, LiveBackOnWaitsForTheOldChannelsLastWords) {
  start_recording(plan(false));
  push(0, 5);
  auto old_mic = peers_of(SttChannel::mic).at(0);
  old_mic->send_text(closed_segment("pertama"));
  rt.settle();

  fake.reply(kClose, Json::object());
  (void)live->stop_live(LiveStatus::off);
  rt.settle();
  fake.reply("/api/desktop/v1/live/sessions", session_reply());
  // Spawned and not run to its end, because it cannot finish before the old connection has
  // drained, and the messages that let it drain are sent further down.
  auto started = spawn(live->start_live());
  rt.settle();
  EXPECT_FALSE(started->has_value()) << "the new connection began while the old one drained";
  EXPECT_EQ(peers_of(SttChannel::mic).size(), 1u);
  // This word arrives after the stop but before the new stream begins, so it takes number 2 and
  // the new stream goes on with 3.
  old_mic->send_text(closed_segment("akhir"));
  old_mic->send_text(R"({"tokens":[],"finished":true})");
  rt.settle();
  ASSERT_TRUE(started->has_value());
  ASSERT_EQ(live->live_snapshot().status, LiveStatus::live);
  push(8000, 5);
  peers_of(SttChannel::mic).back()->send_text(closed_segment("kedua"));
  rt.settle();

  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& p : events.payloads("transcript:segment")) {
    const auto j = Json::parse(p);
    seen.emplace_back(j.at("id").get<std::string>(), j.at("text").get<std::string>());
  }
  const std::vector<std::pair<std::string, std::string>> want{
      {"mic-1", "pertama"}, {"mic-2", "akhir"}, {"mic-3", "kedua"}};
  EXPECT_EQ(seen, want);
}

TEST_F(SttChannelTest, TheEndOfAudioIsSentAndTheLastWordsCollected) {
  start_recording(plan(false));
  push(0, 5);
  auto mic = peers_of(SttChannel::mic).at(0);
  (void)live->finish_live(1);
  rt.settle();
  const auto frames = mic->received();
  ASSERT_FALSE(frames.empty());
  // An empty text frame tells the provider that no more audio comes. It must follow the last audio
  // block, or that audio would be lost to the transcript.
  EXPECT_EQ(frames.back(), (SimWsPeer::Frame{true, ""}));
  EXPECT_FALSE(mic->closed_by_program()) << "it waits for the provider's last words";
  // There is no `<end>` token here: the end of the stream must be enough to bring out a final word
  // whose segment was still open.
  mic->send_text(R"({"tokens":[{"text":" akhir","is_final":true,"start_ms":0,"end_ms":300}]})");
  mic->send_text(R"({"tokens":[],"finished":true})");
  rt.settle();
  // The program closes the connection itself as soon as the provider says it has finished, without
  // waiting out the drain limit.
  EXPECT_TRUE(mic->closed_by_program());
  const auto segments = events.payloads("transcript:segment");
  ASSERT_FALSE(segments.empty());
  EXPECT_NE(segments.back().find(R"("text":"akhir")"), std::string::npos);
}

// A recording started while the one before still collects its last words:
// those words go into the draft they belong to, not onto the new panel.
TEST_F(SttChannelTest, LastWordsOfAFinishedRecordingReachItsDraftButNotTheNextRecordingsPanel) {
  start_recording(plan(false));
  push(0, 5);
  auto old_mic = peers_of(SttChannel::mic).at(0);
  recording.end();
  (void)live->finish_live(1);
  rt.settle();
  start_recording(plan(false, "ls-2"), "rec-2");
  auto new_mic = peers_of(SttChannel::mic).back();
  // If the new recording had not connected, `back()` would return the old peer and the checks
  // below would prove nothing.
  ASSERT_NE(new_mic, old_mic);
  old_mic->send_text(closed_segment("akhir"));
  old_mic->send_text(R"({"tokens":[],"finished":true})");
  // Goes to the new recording's connection; the old one's audio had already ended, and it is kept
  // open just to collect words.
  push(0, 5);
  new_mic->send_text(closed_segment("baru"));
  rt.settle();

  std::vector<std::string> shown;
  for (const auto& p : events.payloads("transcript:segment")) shown.push_back(Json::parse(p).at("text").get<std::string>());
  // The old recording's word is held back because the live state now belongs to "rec-2".
  // `emit_transcript_segment` makes that check for the interface, while the draft is written
  // either way.
  EXPECT_EQ(shown, (std::vector<std::string>{"baru"}));
  std::vector<std::string> kept;
  for (const auto& r : draft("rec-1")) {
    if (const auto* seg = std::get_if<draft::Segment>(&r)) kept.push_back(seg->segment.text);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"akhir"}));
}

TEST_F(SttChannelTest, AProviderThatSaysNothingAfterTheEndIsLeftAfterThreeAndAHalfSeconds) {
  start_recording(plan(false));
  auto mic = peers_of(SttChannel::mic).at(0);
  (void)live->finish_live(1);
  rt.settle();
  // Stops one millisecond short of `kSttDrainLimit`, so the two checks fix the limit exactly: 3499
  // ms still waits, 3500 ms closes.
  rt.advance(3499ms);
  EXPECT_FALSE(mic->closed_by_program());
  rt.advance(1ms);
  EXPECT_TRUE(mic->closed_by_program());
}

TEST_F(SttChannelTest, ALostConnectionReconnectsWithAFreshKeyAndReplaysTheBacklog) {
  start_recording(plan(false));
  push(0, 30);  // 3 s
  auto first = peers_of(SttChannel::mic).at(0);
  // The provider finalised up to 2 s of its stream, then the connection drops.
  first->send_text(R"({"tokens":[{"text":" satu","is_final":true,"start_ms":1000,"end_ms":2000},)"
                   R"({"text":"<end>","is_final":true}],"final_audio_proc_ms":2000,"total_audio_proc_ms":3000})");
  rt.settle();
  first->close();
  rt.settle();
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::reconnecting);
  EXPECT_EQ(live->live_snapshot().reconnect_attempt, 1u);

  // Queued before the wait runs out, since the key is asked for at the moment the delay ends. The
  // 3 follows the two keys the plan counts.
  reply_key(kKeysMic, "mic", "km2", 3);
  // Samples 48000 to 56000, that is 3 s to 3.5 s. No connection exists at this point, so they can
  // reach the provider only through the replay.
  push(48000, 5);  // audio during the wait goes to the backlog only
  rt.advance(1999ms);
  EXPECT_EQ(fake.count(kKeysMic), 0u);
  rt.advance(1ms);
  ASSERT_EQ(posted(kKeysMic), std::vector<std::string>{R"({"channels":["mic"]})"});
  // The replay arrives as one frame and not block by block: 56000 - 16000 = 40000 samples, or
  // 80000 bytes.
  auto second = socket.last_peer();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->request().headers.at(0).second, "Bearer km2");
  // Replay from one second before the finalised 2 s: 1 s to 3.5 s.
  EXPECT_EQ(binary_sizes(*second), (std::vector<std::size_t>{(56000 - 16000) * 2}));
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::live);
  // A key reply that succeeds also reports the backend as reachable.
  EXPECT_EQ(online, std::vector<bool>{true});
  EXPECT_TRUE(on_stream([](LiveStream& s) { EXPECT_EQ(s.keys_issued->load(), 3u); }));

  // Words the provider hears again are not shown twice.
  events.clear();
  // Zero on this connection is 1 s into the recording, where the replay began. " satu" therefore
  // covers 1000 to 2000 ms, already finalised, and is dropped; " dua" covers 2000 to 2500 ms and
  // is kept.
  second->send_text(R"({"tokens":[{"text":" satu","is_final":true,"start_ms":0,"end_ms":1000},)"
                    R"({"text":" dua","is_final":true,"start_ms":1000,"end_ms":1500},{"text":"<end>","is_final":true}]})");
  rt.settle();
  const auto segments = events.payloads("transcript:segment");
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NE(segments[0].find(R"("text":"dua")"), std::string::npos) << segments[0];
}

// The live panel relies on this order: what a lost connection finalised
// reaches it before the state that says the connection is gone, and words it
// had only as interim come again under a new id, never under the old one.
TEST_F(SttChannelTest, ALostConnectionClosesItsFinalWordsBeforeTheStateAndTheReplayStartsANewSegment) {
  start_recording(plan(false));
  push(0, 30);
  auto first = peers_of(SttChannel::mic).at(0);
  first->send_text(R"({"tokens":[{"text":" jadi","is_final":true,"start_ms":0,"end_ms":400},)"
                   R"({"text":" kita","is_final":false,"start_ms":400,"end_ms":800}]})");
  rt.settle();
  // One message with a final and an interim word sends two updates, which are cleared so that only
  // what the loss itself causes is compared.
  ASSERT_EQ(events.payloads("transcript:segment").size(), 2u);
  events.clear();
  first->close();
  rt.settle();

  std::vector<std::pair<std::string, Json>> sent;
  // Takes every event whatever its name, because the order between the segment and the state is
  // what is tested; `payloads` would show one name at a time.
  for (const auto& e : events.sent()) sent.emplace_back(e.event, Json::parse(e.payload));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "transcript:segment");
  EXPECT_EQ(sent[0].second.at("id"), "mic-1");
  // The interim " kita" is left out of the closing update. It will be heard again in the replay,
  // and would otherwise stand in two rows.
  EXPECT_EQ(sent[0].second.at("text"), "jadi");
  EXPECT_TRUE(sent[0].second.at("is_endpoint").get<bool>());
  EXPECT_EQ(sent[1].first, "live:state");
  EXPECT_EQ(sent[1].second.at("status"), "reconnecting");

  reply_key(kKeysMic, "mic", "km2", 3);
  rt.advance(2000ms);
  auto second = socket.last_peer();
  ASSERT_NE(second, first);
  // At most 400 ms was final, less than the one second the replay goes back, so it starts at
  // sample 0 and the offset stays zero.
  events.clear();
  // The replay starts where the recording starts, so the words keep their times.
  second->send_text(R"({"tokens":[{"text":" kita","is_final":false,"start_ms":400,"end_ms":800}]})");
  rt.settle();
  const auto again = events.payloads("transcript:segment");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(Json::parse(again[0]).at("id"), "mic-2");
}

// Words the provider had only as interim when the connection ended: the
// panel learns that they will not be finished, whether live was turned off
// or the connection dropped while the other channel stays connected (the
// state then stays "live" and says nothing of it).
class SttChannelUnfinishedTest : public SttChannelTest, public testing::WithParamInterface<bool> {};

TEST_P(SttChannelUnfinishedTest, AnInterimRowLeftUnfinishedIsClosedWhenItsConnectionEnds) {
  const bool turned_off = GetParam();
  start_recording(plan());
  push(0, 5);
  auto peserta = peers_of(SttChannel::peserta).at(0);
  peserta->send_text(R"({"tokens":[{"text":" kita","is_final":false,"start_ms":0,"end_ms":400,"speaker":"2"}]})");
  rt.settle();
  events.clear();
  if (turned_off) {
    fake.reply(kClose, Json::object());
    (void)live->stop_live(LiveStatus::off);
    rt.settle();
    // Both channels drain after live is turned off, so the mic connection needs its finished
    // message as well as the peserta one.
    for (auto& p : socket.peers()) p->send_text(R"({"tokens":[],"finished":true})");
  } else {
    peserta->close();
  }
  rt.settle();
  const auto sent = events.payloads("transcript:segment");
  // Exactly one update: the mic channel had no open row, so its end sends nothing.
  ASSERT_EQ(sent.size(), 1u);
  const Json closed = Json::parse(sent[0]);
  EXPECT_EQ(closed.at("id"), "peserta-1");
  EXPECT_EQ(closed.at("text"), "kita");
  EXPECT_EQ(closed.at("speaker"), "Peserta 2");
  // Not final but at its end: the row is closed and its words were never confirmed. A reader must
  // not take `is_endpoint` alone as a sign of final text.
  EXPECT_EQ(closed.at("final"), false);
  EXPECT_EQ(closed.at("is_endpoint"), true);
  for (const auto& r : draft()) {
    EXPECT_FALSE(std::holds_alternative<draft::Segment>(r)) << "unfinished words go to no draft";
  }
  // The mic connection is still up, so the status does not change and the closing update is all
  // the interface gets to know of the loss.
  if (!turned_off) {
    EXPECT_EQ(live->live_snapshot().status, LiveStatus::live);
  }
}

INSTANTIATE_TEST_SUITE_P(LiveOffOrLost, SttChannelUnfinishedTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "LiveTurnedOff" : "ConnectionLost"; });

TEST_F(SttChannelTest, DelaysBeforeEachAttemptAndTheEndAfterFive) {
  // This is the connection made at the start, not a reconnect attempt, so five more refusals are
  // needed before the channel gives up.
  socket.refuse_next(1);  // the first connect of the first channel to try
  start_recording(plan(false));
  std::vector<std::int64_t> waited;
  for (int attempt = 0; attempt < 5; ++attempt) {
    reply_key(kKeysMic, "mic", "k" + std::to_string(attempt), 3 + attempt);
    socket.refuse_next(1);
    const auto calls = fake.count(kKeysMic);
    std::int64_t ms = 0;
    // Moves in steps of 10 ms until the next key request appears, so the time counted is the delay
    // itself. The bound of 60000 ms ends the loop if no request ever comes.
    while (fake.count(kKeysMic) == calls && ms < 60000) {
      rt.advance(10ms);
      ms += 10;
    }
    waited.push_back(ms);
  }
  // The delay doubles from 2 s to 16 s; the fifth is held at 30 s where doubling would give 32 s.
  EXPECT_EQ(waited, (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 30000}));
  rt.settle();
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::unavailable);
  EXPECT_EQ(s.live_unavailable_reason, LiveUnavailableReason::reconnect_exhausted);
  EXPECT_EQ(s.error_message, std::string(kLiveEndedNotice));
  EXPECT_EQ(s.live_session_id, std::nullopt);
  const auto sent = posted(kTelemetry);
  ASSERT_EQ(sent.size(), 1u);
  const Json t = parse_json(sent[0]).value();
  EXPECT_EQ(t["event"], "live_reconnect_exhausted");
  EXPECT_EQ(t["reason"], "max_attempts");
  // Counts reconnect attempts alone: six connections were refused in all, and the first is not
  // among them.
  EXPECT_EQ(t["attempts"], 5);
  EXPECT_EQ(t["channel"], "mic");
  EXPECT_EQ(t["source_surface"], "desktop_panel");
  EXPECT_EQ(posted(kClose).size(), 1u);
}

TEST_F(SttChannelTest, ThePesertaChannelWaitsLonger) {
  socket.refuse_next(2);
  start_recording(plan(true));
  reply_key(kKeysPeserta, "mic", "km2", 3);
  reply_key(kKeysPeserta, "peserta", "kp2", 4);
  rt.advance(2000ms);
  EXPECT_EQ(posted(kKeysPeserta), std::vector<std::string>{R"({"channels":["mic"]})"});
  // With the 2000 ms before it this makes 2449 ms, and one more reaches 2450 ms. The peserta
  // channel waits 450 ms longer than the mic, so two channels lost together do not ask for keys at
  // the same moment.
  rt.advance(449ms);
  EXPECT_EQ(posted(kKeysPeserta).size(), 1u);
  rt.advance(1ms);
  EXPECT_EQ(posted(kKeysPeserta),
            (std::vector<std::string>{R"({"channels":["mic"]})", R"({"channels":["peserta"]})"}));
}

TEST_F(SttChannelTest, KeyRequestRefusals) {
  // One row per refusal: the status it leaves, the telemetry reason, or none when no event may be
  // sent, and how often the sign-in is reported as ended. Only `unauthorized` ends the sign-in.
  const struct {
    AppErrorCode code;
    LiveStatus status;
    std::optional<std::string> telemetry_reason;
    int expired;
  } cases[] = {
      {AppErrorCode::quota_exceeded, LiveStatus::live_exhausted, std::nullopt, 0},
      {AppErrorCode::unauthorized, LiveStatus::unavailable, "permanent_error", 1},
      {AppErrorCode::not_found, LiveStatus::unavailable, "permanent_error", 0},
      {AppErrorCode::live_session_closed, LiveStatus::unavailable, "permanent_error", 0},
      {AppErrorCode::rate_limited, LiveStatus::unavailable, "key_limit_reached", 0},
      {AppErrorCode::live_key_limit_reached, LiveStatus::unavailable, "key_limit_reached", 0},
      {AppErrorCode::live_not_in_plan, LiveStatus::tanpa_live, "plan_required", 0},
      {AppErrorCode::live_session_active, LiveStatus::unavailable, "session_active", 0},
      {AppErrorCode::live_provider_unavailable, LiveStatus::unavailable, "provider_unavailable", 0},
      {AppErrorCode::invalid_input, LiveStatus::unavailable, "provider_unavailable", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(app_error_code_name(c.code)));
    // All rows share one fixture, so requests, events and the counter are reset here; otherwise
    // telemetry of an earlier row would be counted in a later one.
    fake.clear();
    events.clear();
    expired = 0;
    // A key is asked for only after a connection fails, so the first one is refused to get there.
    socket.refuse_next(1);
    start_recording(plan(false));
    fake.reply(kKeysMic, fail(c.code, "x"));
    rt.advance(2000ms);
    rt.settle();
    EXPECT_EQ(live->live_snapshot().status, c.status);
    EXPECT_EQ(expired, c.expired);
    const auto sent = posted(kTelemetry);
    if (c.telemetry_reason) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(parse_json(sent[0]).value()["reason"], *c.telemetry_reason);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    (void)live->finish_live(1);
    // Longer than the drain limit of 3.5 s, so whatever this row left running has ended before the
    // next recording starts.
    rt.advance(10s);
  }
}

TEST_F(SttChannelTest, OtherKeyFailuresAreFailedAttemptsAndOfflineIsTold) {
  socket.refuse_next(1);
  start_recording(plan(false));
  fake.reply(kKeysMic, fail(AppErrorCode::offline, ""));
  rt.advance(2000ms);
  // Being offline does not end the channel. It uses up an attempt, so the next wait is the second
  // delay of 4 s and not 2 s again.
  EXPECT_EQ(online, std::vector<bool>{false});
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::reconnecting);
  reply_key(kKeysMic, "mic", "km2", 3);
  rt.advance(4000ms);
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::live);
  EXPECT_EQ(online, (std::vector<bool>{false, true}));
}

TEST_F(SttChannelTest, AKeyReplyWithoutThisChannelsKeyEndsTheChannel) {
  socket.refuse_next(1);
  start_recording(plan(false));
  // The request succeeds but carries the other channel's key. This is treated as final: the
  // channel ends at once, with no second attempt.
  reply_key(kKeysMic, "peserta", "kp2", 3);
  rt.advance(2000ms);
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::unavailable);
  EXPECT_EQ(live->live_snapshot().live_unavailable_reason, LiveUnavailableReason::provider_unavailable);
}

TEST_F(SttChannelTest, ARefusedAddressEndsTheChannelWithoutConnecting) {
  auto p = plan(false);
  // The expected host is only the beginning of this longer host name, so a check by prefix would
  // let it through. The whole host has to match before a key is sent to it.
  p.channels[0].ws_url = "wss://stt-rt.soniox.com.evil.example/";
  start_recording(p);
  EXPECT_TRUE(socket.attempts().empty());
  const auto sent = posted(kTelemetry);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(parse_json(sent[0]).value()["reason"], "invalid_ws_url");
}

TEST_F(SttChannelTest, TwoChannelsEndingSendOneTelemetryEventForBoth) {
  socket.refuse_next(2);
  auto p = plan(true);
  // The plan already counts two keys, so the limit is reached and both channels end without a
  // delay; that is why settling is enough and the clock is not moved.
  p.max_keys_per_session = 2;  // no key left for a reconnect
  start_recording(p);
  rt.settle();
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::unavailable);
  EXPECT_EQ(s.live_unavailable_reason, LiveUnavailableReason::key_limit_reached);
  const auto sent = posted(kTelemetry);
  // The first channel to end sends nothing by itself. The event goes out with the last one and
  // names both, and the session is closed once for the same reason.
  ASSERT_EQ(sent.size(), 1u);
  const Json t = parse_json(sent[0]).value();
  EXPECT_EQ(t["channel"], "both");
  EXPECT_EQ(t["reason"], "key_limit_reached");
  EXPECT_EQ(t["keys_issued"], 2);
  EXPECT_EQ(posted(kClose).size(), 1u);
}

TEST_F(SttChannelTest, OneChannelEndingWhileTheOtherIsConnectedKeepsLive) {
  socket.refuse_next(1);  // only the first channel to connect fails
  auto p = plan(true);
  p.max_keys_per_session = 2;
  start_recording(p);
  rt.settle();
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::live);
  // Telemetry and the close wait for the last channel, and the mic or peserta connection still
  // open needs the session.
  EXPECT_TRUE(posted(kTelemetry).empty());
  EXPECT_TRUE(posted(kClose).empty());
  EXPECT_EQ(live->live_snapshot().live_session_id, "ls-1");
}

// u1's sign-in ends during live and u2 signs in before the channel asks for
// its next key: nothing about u1's session goes with u2's token. The channel
// ends as it would with nobody signed in, its telemetry is dropped and its
// close waits for u1.
TEST_F(SttChannelTest, AnotherPersonsSignInCarriesNoRequestOfTheSession) {
  socket.refuse_next(1);
  start_recording(plan(false));
  // Changed after the session was opened and before the first delay ends, so the key request falls
  // due under a different sign-in from the session's.
  user = "u2";
  fake.reply(kKeysMic, fail(app_error_default(AppErrorCode::not_found)));  // what u2's token would get
  rt.advance(2000ms);
  rt.settle();
  EXPECT_TRUE(posted_as(kKeysMic).empty());
  const auto s = live->live_snapshot();
  EXPECT_EQ(s.status, LiveStatus::unavailable);
  // The same reason as when the attempts run out, although the queued reply was `not_found`: that
  // reply is never fetched, so it cannot decide the end.
  EXPECT_EQ(s.live_unavailable_reason, LiveUnavailableReason::reconnect_exhausted);
  EXPECT_EQ(expired, 0) << "u2's own sign-in did not end";
  EXPECT_TRUE(posted_as(kTelemetry).empty());
  EXPECT_TRUE(posted_as(kClose).empty());
  // The close is kept as owed and not dropped, since the session still belongs to the first user.
  EXPECT_EQ(live->owed_closes().count("ls-1"), 1u);
}

TEST_F(SttChannelTest, StoppingLiveDuringTheWaitEndsWithoutAnyNotice) {
  socket.refuse_next(1);
  start_recording(plan(false));
  (void)live->stop_live(LiveStatus::off);
  // Runs past the first delay of 2 s, when a channel that missed the stop flag would have asked
  // for a key.
  rt.advance(5s);
  EXPECT_EQ(live->live_snapshot().status, LiveStatus::off);
  EXPECT_TRUE(posted(kTelemetry).empty());
  EXPECT_EQ(fake.count(kKeysMic), 0u);
}

TEST_F(SttChannelTest, AChannelEndForAnotherSessionChangesNothing) {
  start_recording(plan(false, kSession));
  std::uint64_t generation = 0;
  // Takes the running stream's generation, so the context below differs from it in the session id
  // alone, and that difference must be enough to have the end ignored.
  ASSERT_TRUE(on_stream([&](LiveStream& s) { generation = s.generation; }));
  LiveChannelContext stale{.live = live.get(),
                           .recording_id = "rec-1",
                           .live_session_id = "an-older-session",
                           .config = {.channel = SttChannel::mic},
                           .stop = std::make_shared<std::atomic<bool>>(false),
                           .keys_issued = std::make_shared<std::atomic<std::uint32_t>>(2),
                           .generation = generation};
  events.clear();
  // Called directly, as a channel task would just before it ends. If it were accepted, it would
  // clear the session, send a state event and post telemetry, which the checks below rule out.
  handle_live_ended(stale, LiveEndCode::max_attempts, 5);
  rt.settle();
  EXPECT_EQ(live->live_snapshot().live_session_id, kSession);
  EXPECT_TRUE(events.payloads("live:state").empty());
  EXPECT_TRUE(posted(kTelemetry).empty());
}

}  // namespace
}  // namespace talvoro
