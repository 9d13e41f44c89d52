// A live controller on virtual time with a recording stand-in it can ask,
// a scripted backend (each path may answer after a virtual delay), the
// drafts in a temporary folder and a channel body the test chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/live/live_control.h"
#include "tests/app/recorder_fixture.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"

namespace talvoro::testing_support {

// The recording as the controller sees it: running from its start, its
// seconds following virtual time; the finish ends it through the controller.
class FakeLiveRecording final : public LiveRecording {
 public:
  struct Links {
    std::string id;
    std::optional<std::string> owner, meeting_id, live_session_id;
    bool operator==(const Links&) const = default;
  };
  FakeLiveRecording(TestRuntime& rt) : rt_(rt) {}

  void begin() {
    std::lock_guard l(m_);
    running_ = true;
    since_ = rt_.time().now();
  }
  void end() {
    std::lock_guard l(m_);
    running_ = false;
  }
  Status recording_status() override {
    std::function<void()> hook;
    Status s;
    {
      std::lock_guard l(m_);
      s.running = running_;
      s.seconds = running_ ? static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::seconds>(rt_.time().now() - since_).count())
                           : 0;
      s.title = title;
      s.platform = platform;
      hook = std::exchange(on_next_status, {});
    }
    // A test's one-time interference, as another thread would do it.
    if (hook) hook();
    return s;
  }
  void set_recording_links(const std::string& id, const std::optional<std::string>& owner,
                           const std::optional<std::string>& meeting_id,
                           const std::optional<std::string>& live_session_id) override {
    std::lock_guard l(m_);
    links.push_back({id, owner, meeting_id, live_session_id});
  }
  rt::TaskHandle spawn_finish() override {
    ++finishes;
    return rt_.runtime().spawn([](FakeLiveRecording* self) -> rt::Task<void> {
      std::uint64_t seconds = self->recording_status().seconds;
      self->end();
      if (self->live) self->live->finish_live(seconds);
      co_return;
    }(this));
  }

  LiveController* live = nullptr;
  std::optional<std::string> title = "Rapat mingguan";
  std::optional<std::string> platform = "zoom";
  std::function<void()> on_next_status;
  std::vector<Links> links;
  std::atomic<int> finishes{0};

 private:
  TestRuntime& rt_;
  std::mutex m_;
  bool running_ = false;
  rt::Instant since_{};
};

class LiveFixture : public ::testing::Test {
 protected:
  ~LiveFixture() override {
    live.reset();
    for (int i = 0; i < 3; ++i) rt.settle();
  }

  fs::path folder() const { return tmp.path() / "recordings"; }

  void make() {
    live = std::make_unique<LiveController>(LiveControllerDeps{
        .runtime = rt.runtime(),
        .events = events,
        .drafts = &drafts,
        .post = [this](std::string path, Json body) { return post(this, std::move(path), std::move(body)); },
        .current_user_id = [this]() -> std::optional<std::string> {
          if (!signed_in) return std::nullopt;
          return user;
        },
        .set_net_online = [this](bool v) { online.push_back(v); },
        .session_expired = [this] { ++expired; },
        .notify = [this](std::string_view t, std::string_view b) { notices.push_back(std::string(t) + "|" + std::string(b)); },
        .app_version = "0.4.2",
        .os_name = "linux",
        .channel_body = body,
        .live_idle = &live_idle});
    recording.live = live.get();
    live->set_recording(&recording);
  }

  // A recording starts with this plan (its session opened when the plan has one).
  void start_recording(LiveStartPlan plan, const std::string& id = "rec-1") {
    recording.begin();
    live->install_live_session(id, plan, false, false);
    rt.settle();
  }
  static LiveStartPlan with_session(std::string session_id = "ls-1") {
    LiveStartPlan plan;
    plan.meeting_id = "m-1";
    plan.live_session_id = std::move(session_id);
    plan.provider = "soniox";
    plan.live_status = LiveStatus::connecting;
    plan.channels = {LiveChannelConfig{.key = "km", .channel = SttChannel::mic},
                     LiveChannelConfig{.key = "kp", .channel = SttChannel::peserta, .diarization = true}};
    return plan;
  }
  static LiveStartPlan live_off() {
    LiveStartPlan plan;
    plan.meeting_id = "m-1";
    plan.live_status = LiveStatus::off;
    return plan;
  }
  static Json session_reply(std::string id = "ls-2", std::optional<std::uint64_t> budget = std::nullopt) {
    Json r = {{"sessionId", id},
              {"provider", "soniox"},
              {"keysIssued", 2},
              {"quotaMultiplier", 1.5},
              {"keys", Json::array({{{"channel", "mic"}, {"key", "km2"}}, {{"channel", "peserta"}, {"key", "kp2"}}})}};
    if (budget) r["maxSessionSeconds"] = *budget;
    return r;
  }

  // Spawns `t` and gives back the slot its result lands in.
  template <class T>
  std::shared_ptr<std::optional<T>> spawn(rt::Task<T> t) {
    auto out = std::make_shared<std::optional<T>>();
    rt.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> o) -> rt::Task<void> {
      o->emplace(co_await std::move(inner));
    }(std::move(t), out));
    return out;
  }

  // Runs `fn` on the current stream, whatever its generation; false without one.
  template <class F>
  bool on_stream(F&& fn) {
    for (std::uint64_t g = 0; g < 1000; ++g) {
      if (live->with_stream(g, fn)) return true;
    }
    return false;
  }
  std::vector<LiveStateSnapshot> states() {
    std::vector<LiveStateSnapshot> out;
    for (const auto& p : events.payloads("live:state")) {
      auto s = parse_live_state(p);
      EXPECT_TRUE(s.ok());
      if (s.ok()) out.push_back(*s);
    }
    return out;
  }
  // The user each request to `path` went out for ("" when nobody was signed in).
  std::vector<std::string> posted_as(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& [p, who] : senders) {
      if (p == path) out.push_back(who);
    }
    return out;
  }
  std::vector<std::string> posted(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& c : fake.calls()) {
      if (c.path == path) out.push_back(to_compact(c.body));
    }
    return out;
  }
  std::vector<DraftRecord> draft(const std::string& id = "rec-1") {
    auto r = drafts.read_draft(id);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<DraftRecord>{};
  }

  TempDir tmp;
  FaultyFileSystem files;
  RecordingEventSink events;
  TestRuntime rt{2};
  FakeBackend fake;
  // A path answered only after this much virtual time.
  std::map<std::string, rt::Duration> delays;
  DraftLog drafts{files, tmp.path() / "recordings"};
  rt::Watch<std::size_t> live_idle{0};
  std::atomic<bool> signed_in{true};
  std::string user = "u1";  // who is signed in while `signed_in`
  std::vector<bool> online;
  int expired = 0;
  std::vector<std::string> notices;
  LiveChannelBody body;
  FakeLiveRecording recording{rt};
  std::unique_ptr<LiveController> live;
  std::vector<std::pair<std::string, std::string>> senders;  // path, user

 private:
  static rt::Task<AppResult<JsonReply>> post(LiveFixture* self, std::string path, Json body) {
    // The request layer takes the token of the session signed in when it is sent.
    self->senders.emplace_back(path, self->signed_in ? self->user : std::string());
    if (auto it = self->delays.find(path); it != self->delays.end()) co_await self->rt.time().sleep_for(it->second);
    auto r = self->fake.take(path, std::move(body));
    if (!r.ok()) co_return fail(r.error());
    co_return JsonReply{200, *r};
  }
};

// A channel body that connects at once the way the speech-to-text channel
// reports it (channel connected, streaming started, status "live") and then
// takes its audio until the queue closes.
inline rt::Task<void> connecting_channel(LiveChannelContext c) {
  auto& time = c.live->deps().runtime.time();
  c.live->with_stream(c.generation, [&](LiveStream& s) {
    s.channel_state(c.config.channel) = {LiveChannelState::connected, 0, 0};
    if (!s.streaming_started) {
      s.streaming_started = true;
      s.stream_start = time.now();
    }
  });
  if (c.live->is_current_live_session(c.generation)) {
    c.live->update_live_state([](LiveStateSnapshot& s) {
      if (s.status != LiveStatus::connecting) return false;
      s.status = LiveStatus::live;
      return true;
    });
  }
  for (;;) {
    if (c.stop->load()) co_return;
    if (!co_await c.audio->recv()) co_return;
  }
}

}  // namespace talvoro::testing_support
