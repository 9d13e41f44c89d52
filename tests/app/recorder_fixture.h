// A recorder on the simulated audio platform and virtual time: a recordings
// folder in a temporary directory, the index and the upload queue, the live
// controller and a log of what the shell was asked to do. The backend is the
// test's: a scripted fake, or the stand-in server through a real session.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/base/guarded.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "core/src/recordings/unggah.h"
#include "platform/sim/sim_audio.h"
#include "src/recording/recorder.h"
#include "src/live/live_control.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"

namespace talvoro::testing_support {

// Authorised backend calls answered from a script, one reply per call.
class FakeBackend {
 public:
  // For a GET the body is null, since get() passes nullptr to take().
  struct Call {
    std::string path;
    Json body;
  };
  // Replies to one path are handed out in the order they were added, each of them once.
  void reply(const std::string& path, AppResult<Json> r) {
    std::lock_guard l(m_);
    replies_[path].push_back(std::move(r));
  }
  void clear() {
    std::lock_guard l(m_);
    replies_.clear();
    calls_.clear();
  }
  // Returns a copy, so a test can walk through it while runtime threads go on recording calls.
  std::vector<Call> calls() const {
    std::lock_guard l(m_);
    return calls_;
  }
  // Compares the whole path and does not tell GET from POST: both count if they share a path.
  std::size_t count(const std::string& path) const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c.path == path;
    return n;
  }
  // Notes the call before it looks for a reply, so a call that nobody scripted still shows up in
  // calls() and count(). With one reply scripted for a path, the first call gets it and the second
  // gets the server error.
  AppResult<Json> take(const std::string& path, Json body) {
    std::lock_guard l(m_);
    calls_.push_back({path, std::move(body)});
    // An unknown path gets an empty queue here, which leads to the error below just as a used-up
    // one does.
    auto& q = replies_[path];
    if (q.empty()) return fail(AppErrorCode::server, "tidak ada balasan");
    auto r = std::move(q.front());
    q.pop_front();
    return r;
  }

  // The callbacks keep raw pointers to this fake, to `online` and to `expired`, so all three must
  // outlive the recorder that gets them. The changes are written without a lock.
  RecorderBackend as_recorder_backend(std::vector<bool>* online, int* expired) {
    RecorderBackend b;
    b.get = [this](std::string path) { return get(this, std::move(path)); };
    b.post = post_fn();
    b.set_net_online = [online](bool v) { online->push_back(v); };
    b.session_expired = [expired] { ++*expired; };
    return b;
  }
  BackendPost post_fn() {
    return [this](std::string path, Json body) { return post(this, std::move(path), std::move(body)); };
  }

 private:
  // Static, with the path taken by value: a coroutine copies its parameters into its own frame, so
  // the path stays valid after the std::function that made the call has returned.
  static rt::Task<AppResult<JsonFetch>> get(FakeBackend* self, std::string path) {
    auto r = self->take(path, nullptr);
    if (!r.ok()) co_return fail(r.error());
    co_return JsonFetch{false, *r, std::nullopt};
  }
  static rt::Task<AppResult<JsonReply>> post(FakeBackend* self, std::string path, Json body) {
    auto r = self->take(path, std::move(body));
    if (!r.ok()) co_return fail(r.error());
    co_return JsonReply{200, *r};
  }

  // Guards both the replies and the calls, as the runtime's threads and the test thread use them
  // at the same time. Mutable so that the const readers can lock it.
  mutable std::mutex m_;
  std::map<std::string, std::deque<AppResult<Json>>> replies_;
  std::vector<Call> calls_;
};

// The recorder's dependencies on the stores and signals a test owns; the
// test adds the settings, the user, the shell and the backend it needs.
struct RecorderParts {
  // All members are references: the struct owns nothing, and the test's objects must outlive the
  // recorder built from them.
  Guarded<RecordingsIndex>& index;
  Guarded<UploadQueue>& queue;
  rt::Notify& wakeup;
  rt::BusyGate& gate;
  std::atomic<bool>& in_progress;
  LiveController& live;
  MicPermissionCell& permission;
};
// Leaves the settings, user, shell and backend unset; the caller fills them in before it builds
// the Recorder. `p` is const, but that does not reach through its references, so the recorder can
// still change the stores.
inline RecorderDeps recorder_deps(rt::Runtime& runtime, platform::AudioPlatform& audio, FileSystem& files,
                                  EventSink& events, const RecorderParts& p) {
  return RecorderDeps{.runtime = runtime,
                      .audio = audio,
                      .files = files,
                      .events = events,
                      .index = p.index,
                      .queue = p.queue,
                      .upload_wakeup = p.wakeup,
                      .busy_gate = p.gate,
                      .start_in_progress = p.in_progress,
                      .live = p.live,
                      .permission = p.permission};
}

// A recorder in one folder on a runtime, sound platform and file system of
// the test's choice, with a live controller that talks to no backend: for
// the tests on real time and real sound.
struct StandaloneRecorder {
  // The dependencies are put together in the initialiser of `recorder`, which works because that
  // member is declared last and the ones it refers to exist by then. One callback captures `this`,
  // so the object must stay where it was built.
  StandaloneRecorder(rt::Runtime& runtime, platform::AudioPlatform& audio, FileSystem& files, EventSink& events,
                     const fs::path& folder, Pengaturan settings)
      : index(files, folder),
        queue(files, folder / "upload-queue.json"),
        live(LiveControllerDeps{.runtime = runtime, .events = events}),
        recorder([&] {
          RecorderDeps d = recorder_deps(runtime, audio, files, events,
                                         {index, queue, wakeup, gate, in_progress, live, permission});
          // A fixed copy taken at construction; changing the caller's settings later has no effect
          // on this recorder.
          d.settings = [settings] { return settings; };
          d.current_user_id = [] { return std::optional<std::string>("u1"); };
          d.detected_meetings = [this] { return meetings; };
          return d;
        }()) {}

  Guarded<RecordingsIndex> index;
  Guarded<UploadQueue> queue;
  rt::Notify wakeup;
  rt::BusyGate gate;
  std::atomic<bool> in_progress{false};
  MicPermissionCell permission;
  LiveController live;
  std::vector<RecordingMeeting> meetings;  // detected; set before a start
  // Has to stay the last member: it is built from references to the others and must be destroyed
  // before them.
  Recorder recorder;
};

// A test first sets what make() reads (live_post, channel_body, encoder_factory), then calls
// make(), then starts recordings. The settings, meetings, signed_in and os_permission are read
// through callbacks at the time they are needed, so they can change after make() too.
class RecorderFixture : public ::testing::Test {
 protected:
  RecorderFixture() {
    audio.set_devices({{"mik-1", "Mikrofon USB", false}, {"mik-2", "Mikrofon Laptop", true}});
  }
  ~RecorderFixture() override {
    // The recorder goes first because it holds a reference to the live controller.
    recorder.reset();
    live.reset();
    // Let aborted tasks see their cancellation before the runtime goes.
    for (int i = 0; i < 5; ++i) rt.settle(std::chrono::milliseconds(5));
  }

  fs::path folder() const { return tmp.path() / "recordings"; }

  // Builds the recorder; `backend` defaults to the scripted fake.
  void make(std::optional<RecorderBackend> backend = std::nullopt) {
    // To build a second recorder, a test resets the first one before it calls make() again: the
    // stores that the old recorder refers to are replaced here.
    index = std::make_unique<Guarded<RecordingsIndex>>(files, folder());
    queue = std::make_unique<Guarded<UploadQueue>>(files, folder() / "upload-queue.json");
    drafts = std::make_unique<DraftLog>(files, folder());
    live = std::make_unique<LiveController>(LiveControllerDeps{
        .runtime = rt.runtime(),
        .events = events,
        .drafts = drafts.get(),
        .post = live_post ? live_post : fake.post_fn(),
        .current_user_id = [this]() -> std::optional<std::string> {
          // Looked up on each call, so a test can sign the user out in the middle of a start.
          if (!signed_in) return std::nullopt;
          return std::string("u1");
        },
        .app_version = "0.4.2",
        .os_name = "linux",
        .channel_body = channel_body,
        .live_idle = &live_idle});
    RecorderDeps d =
        recorder_deps(rt.runtime(), audio, files, events, {*index, *queue, wakeup, gate, in_progress, *live, permission});
    d.probe_bound = std::chrono::milliseconds(500);
    d.pass_interval = std::chrono::milliseconds(5);
    d.reopen_interval = std::chrono::milliseconds(10);
    d.settings = [this] {
      // The recorder may ask from a runtime thread while the test changes the settings, so it gets
      // a copy made under the lock.
      std::lock_guard l(settings_m);
      return settings;
    };
    d.current_user_id = [this]() -> std::optional<std::string> {
      if (!signed_in) return std::nullopt;
      return std::string("u1");
    };
    d.detected_meetings = [this] {
      std::lock_guard l(settings_m);
      return meetings;
    };
    d.mic_permission_status = [this] { return os_permission.load(); };
    d.shell.hide_pill = [this] { shell_log("hide_pill"); };
    d.shell.show_live_panel = [this] { shell_log("show_live_panel"); };
    d.shell.set_tray_recording = [this](bool on) { shell_log(on ? "tray_on" : "tray_off"); };
    d.shell.clear_pill_state = [this] { shell_log("clear_pill"); };
    d.shell.clear_stop_suggestion = [this] { shell_log("clear_stop_suggestion"); };
    // Keeps only the title; the text of a notification is not logged.
    d.shell.notify = [this](std::string_view title, std::string_view) { shell_log("notify:" + std::string(title)); };
    d.backend = backend ? *backend : fake.as_recorder_backend(&online_changes, &expired);
    // The same bytes on each call, counting up from 0xa0: a request for three gives a0, a1, a2.
    // What is derived from them is therefore predictable.
    d.random = [](std::span<std::uint8_t> out) {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xa0 + i);
    };
    // Without a factory the field keeps what RecorderDeps gives it by default.
    if (encoder_factory) d.open_encoder = encoder_factory;
    recorder = std::make_unique<Recorder>(std::move(d));
  }

  void shell_log(std::string what) {
    std::lock_guard l(shell_m);
    shell_calls.push_back(std::move(what));
  }
  std::vector<std::string> shell_log_copy() {
    std::lock_guard l(shell_m);
    return shell_calls;
  }

  // The local start with a plan, run on the test thread.
  RecordingStateSnapshot start_local(LiveStartPlan plan = plan_without_backend_figures(false),
                                     StartRequest req = {}) {
    // Calls the blocking part directly, without the backend requests that start_recording makes. A
    // failure is reported with EXPECT, so the test goes on with a default snapshot.
    auto r = recorder->start_recording_blocking(req, plan);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : RecordingStateSnapshot{};
  }
  // Drives the runtime until `done`, letting real time pass for threads and sockets.
  bool drive_until(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    // The bound is real time on the steady clock; the virtual clock plays no part in it. The
    // condition is checked first, so one that already holds returns at once, and a timeout gives
    // false for the caller to assert on.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      rt.settle(std::chrono::milliseconds(2));
    }
    return true;
  }
  template <class T>
  std::shared_ptr<std::optional<T>> spawn(rt::Task<T> t) {
    auto out = std::make_shared<std::optional<T>>();
    // The lambda captures nothing and takes the task and the slot as parameters, because those
    // live in the coroutine's frame while captures would go with the temporary lambda. The slot is
    // shared, so it stays valid whether the task or the test lets go of it first.
    rt.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> o) -> rt::Task<void> {
      auto r = co_await std::move(inner);
      o->emplace(std::move(r));
    }(std::move(t), out));
    return out;
  }
  template <class T>
  T await(const std::shared_ptr<std::optional<T>>& slot,
          std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    EXPECT_TRUE(drive_until([&] { return slot->has_value(); }, bound));
    // Moves the result out, so a slot should be awaited only once.
    return std::move(**slot);
  }
  AppResult<std::optional<EntriRekaman>> stop() { return await(spawn(recorder->recording_stop())); }

  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& s : events.sent()) out.push_back(s.event);
    return out;
  }

  // Members are destroyed in reverse order, so the folder is removed after the runtime and the
  // stores that work in it are gone.
  TempDir tmp;
  FaultyFileSystem files;
  platform::SimAudioPlatform audio;
  RecordingEventSink events;
  TestRuntime rt{4};
  FakeBackend fake;
  // Set before make(); while it is empty the live controller posts to the fake.
  BackendPost live_post;
  LiveChannelBody channel_body;  // empty: the channels only take their audio
  std::unique_ptr<Guarded<RecordingsIndex>> index;
  std::unique_ptr<Guarded<UploadQueue>> queue;
  std::unique_ptr<DraftLog> drafts;
  rt::Notify wakeup;
  rt::BusyGate gate;
  std::atomic<bool> in_progress{false};
  rt::Watch<std::size_t> live_idle{0};
  MicPermissionCell permission;
  std::atomic<MicPermission> os_permission{MicPermission::diizinkan};
  std::mutex settings_m;
  Pengaturan settings;
  std::vector<RecordingMeeting> meetings;
  // Atomic because a test may flip it from inside a callback of the recorder, such as the encoder
  // factory.
  std::atomic<bool> signed_in{true};
  std::vector<bool> online_changes;
  int expired = 0;
  EncoderFactory encoder_factory;
  std::mutex shell_m;
  std::vector<std::string> shell_calls;
  std::unique_ptr<LiveController> live;
  std::unique_ptr<Recorder> recorder;
};

}  // namespace talvoro::testing_support
