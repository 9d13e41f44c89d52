#include "src/recording/recording_wiring.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/sim/sim_audio.h"
#include "src/live/live_module.h"
#include "tests/app/app_fixture.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using testing_support::write_text;

// The backend of a start: the profile answers at once, the meeting request
// stays unanswered until the test answers it.
struct HeldMeetingRequest {
  rt::Notify answer;
  std::atomic<int> asked{0};
};

rt::Task<AppResult<JsonFetch>> profile_that_may_record(std::string) {
  co_return JsonFetch{false, Json{{"quota", {{"can_record", true}}}, {"plan", {{"name", "solo"}}}}, std::nullopt};
}

rt::Task<AppResult<JsonReply>> meeting_answered_when_told(std::shared_ptr<HeldMeetingRequest> held, std::string,
                                                          Json) {
  ++held->asked;
  co_await held->answer.wait();
  co_return JsonReply{200, Json{{"id", "0b7e9f6e-2c1a-4d3b-9a8e-5f4c3b2a1d0e"}}};
}

RecorderBackend backend_holding_the_meeting(const std::shared_ptr<HeldMeetingRequest>& held) {
  RecorderBackend b;
  b.get = profile_that_may_record;
  b.post = [held](std::string path, Json body) { return meeting_answered_when_told(held, std::move(path), std::move(body)); };
  return b;
}

// The recording module in setup and behind the recording seam, on the
// simulated platform.
class RecordingWiringTest : public testing_support::AppFixture {
 protected:
  void start_with_recording(std::optional<RecorderBackend> backend = std::nullopt) {
    RecordingWiring w{.audio = audio};
    w.current_user_id = [] { return std::optional<std::string>("u1"); };
    w.backend = std::move(backend);
    auto recording = std::make_unique<RecordingSubsystem>(std::move(w));
    module = recording.get();
    AppModules m;
    m.live = std::make_unique<LiveSubsystem>("0.0.0-test", "linux");
    m.recording = std::move(recording);
    start(std::move(m));
    services = module->services();
  }

  void TearDown() override {
    if (!host) return;
    if (services) services->retention.abort();
    rt.settle();
    if (app) host->shut_down();
    rt.settle();
    host.reset();
  }

  platform::SimAudioPlatform audio;
  // A start with the defaults, run to its end, then the finish.
  void record_and_finish() {
    AppState& a = *app;
    auto started = rt.runtime().spawn(a.recording().start_recording());
    // The start's file work runs on the blocking pool: wait for it, however
    // loaded the machine (up to 10 s).
    for (int i = 0; i < 500 && !a.recording().recording_running(); ++i) rt.settle(std::chrono::milliseconds(20));
    ASSERT_TRUE(a.recording().recording_running()) << "the recorder records";
    a.recording().finish_recording_blocking();
    rt.settle();
  }

  // A start from the tray that is waiting for the backend's meeting.
  std::shared_ptr<HeldMeetingRequest> start_waiting_on_the_meeting() {
    auto held = std::make_shared<HeldMeetingRequest>();
    start_with_recording(backend_holding_the_meeting(held));
    rt.spawn(app->recording().start_recording());
    EXPECT_TRUE(rt.settle_until([&] { return held->asked == 1; })) << "the start asks for the meeting";
    return held;
  }
  // What a start that went ahead would have left: an index entry, a file,
  // an open microphone.
  void expect_nothing_recorded() {
    EXPECT_EQ(audio.opens().size(), 0u) << "no stream was opened";
    EXPECT_EQ(load_recordings_index(files, data_dir() / "recordings")->entries().size(), 0u);
    for (const auto& f : std::filesystem::directory_iterator(data_dir() / "recordings")) {
      EXPECT_NE(f.path().extension(), ".ogg") << f.path();
    }
  }

  RecordingSubsystem* module = nullptr;
  RecordingServices* services = nullptr;
};

TEST_F(RecordingWiringTest, SetupRepairsAndQueuesARecordingCutOffByACrash) {
  const std::string id = "rec-1767225000-0123456789ab";
  EntriRekaman cut;
  cut.id = id;
  cut.berkas = id + ".ogg";
  cut.judul = "Rapat mingguan";
  cut.mulai_ms = 1'767'225'000'000;
  cut.status = StatusRekaman::merekam;
  cut.owner_user_id = "u1";
  EntriRekaman empty = cut;
  empty.id = "rec-1767225000-ba9876543210";
  empty.berkas = empty.id + ".ogg";
  // Killed within its first second, with the backend out of reach.
  EntriRekaman headers_only = cut;
  headers_only.id = "rec-1767225000-00000000cafe";
  headers_only.berkas = headers_only.id + ".ogg";
  const auto folder = data_dir() / "recordings";
  write_text(folder / "index.json", serialize_indeks_file({cut, empty, headers_only}));
  write_text(folder / cut.berkas, std::string(4000, 'x'));  // audio reached the disk
  write_text(folder / empty.berkas, "");                    // this one never got any
  ASSERT_OK(open_ogg_opus_encoder(files, folder / headers_only.berkas));  // its two header pages alone

  start_with_recording();
  ASSERT_NE(services, nullptr);
  {
    auto index = services->index->lock();
    ASSERT_EQ(index->entries().size(), 1u) << "the recording without audio is removed";
    const EntriRekaman& e = index->entries()[0];
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.status, StatusRekaman::selesai);
    EXPECT_EQ(e.ukuran_byte, 4000u);
    EXPECT_TRUE(e.berkas_ada);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / empty.berkas));
  EXPECT_FALSE(std::filesystem::exists(folder / headers_only.berkas));
  auto queue = services->queue->lock();
  EXPECT_EQ(queue->items().size(), 1u) << "nothing without audio is uploaded";
  ASSERT_NE(queue->find(id), nullptr);
  EXPECT_EQ(queue->find(id)->status, StatusUnggah::menunggu_unggah);
}

TEST_F(RecordingWiringTest, ADamagedIndexIsKeptAsideAndTheProgramRecords) {
  const auto folder = data_dir() / "recordings";
  write_text(folder / "index.json", "{\"versi\": 1, \"entri\": [");
  write_text(folder / "upload-queue.json", "rusak");
  start_with_recording();
  ASSERT_NE(services, nullptr) << "the recorder is built on an empty index";
  EXPECT_EQ(app->paths.recordings_folder, folder);
  EXPECT_EQ(app->paths.queue_folder, folder);
  record_and_finish();
  EXPECT_EQ(testing_support::read_text(folder / "index.json.rusak"), "{\"versi\": 1, \"entri\": [");
  EXPECT_EQ(testing_support::read_text(folder / "upload-queue.json.rusak"), "rusak");
  auto loaded = load_recordings_index(files, folder);
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->entries().size(), 1u);
  EXPECT_EQ(loaded->entries()[0].status, StatusRekaman::selesai);
}

TEST_F(RecordingWiringTest, AnUnopenableRecordingsFolderFallsBackToTheTemporaryFolder) {
  // The data folder's "recordings" is a file: neither the index nor the
  // queue can be opened there.
  write_text(data_dir() / "recordings", "bukan folder");
  const auto temp = tmp.path() / "tmp" / "talvoro-recordings";
  const std::string id = "rec-1767225000-0123456789ab";
  EntriRekaman cut;
  cut.id = id;
  cut.berkas = id + ".ogg";
  cut.judul = "Rapat sebelumnya";
  cut.status = StatusRekaman::merekam;
  cut.owner_user_id = "u1";
  write_text(temp / "index.json", serialize_indeks_file({cut}));
  write_text(temp / cut.berkas, std::string(2000, 'x'));

  start_with_recording();
  ASSERT_NE(services, nullptr);
  EXPECT_EQ(app->paths.recordings_folder, temp);
  EXPECT_EQ(app->paths.queue_folder, temp);
  EXPECT_EQ(services->index->lock()->entries().at(0).status, StatusRekaman::selesai) << "repaired";
  EXPECT_NE(services->queue->lock()->find(id), nullptr) << "queued";
  record_and_finish();
  EXPECT_EQ(load_recordings_index(files, temp)->entries().size(), 2u) << "the new recording lives there too";
}

TEST_F(RecordingWiringTest, AnIndexOrQueueThatCannotBeReadMovesToTheTemporaryFolder) {
  const auto data = data_dir() / "recordings";
  const auto temp = tmp.path() / "tmp" / "talvoro-recordings";
  struct Case {
    const char* file;
    std::filesystem::path recordings, queue;
  };
  for (const Case& c : {Case{"index.json", temp, temp}, Case{"upload-queue.json", data, temp}}) {
    std::filesystem::remove_all(tmp.path() / "data");
    std::filesystem::remove_all(tmp.path() / "tmp");
    write_text(data / c.file, R"({"versi": 1})");
    files.break_op(testing_support::FsOp::read);  // the file exists but cannot be read
    start_with_recording();
    files.heal(testing_support::FsOp::read);
    ASSERT_NE(services, nullptr) << c.file << ": the recorder is built";
    EXPECT_EQ(app->paths.recordings_folder, c.recordings) << c.file;
    EXPECT_EQ(app->paths.queue_folder, c.queue) << c.file;
    TearDown();
    app = nullptr;
    services = nullptr;
  }
}

TEST_F(RecordingWiringTest, NoFolderForTheIndexOrTheQueueIsFatal) {
  struct Case {
    const char* what;
    std::vector<std::filesystem::path> blocked;
    const char* message;
  };
  const auto temp = tmp.path() / "tmp" / "talvoro-recordings";
  const std::vector<Case> cases = {
      {"index", {data_dir() / "recordings", temp}, "folder rekaman"},
      {"queue", {data_dir() / "recordings" / "upload-queue.json", temp / "upload-queue.json"}, "antrean unggah"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tmp.path() / "data");
    std::filesystem::remove_all(tmp.path() / "tmp");
    const bool index = std::string(c.what) == "index";
    for (const auto& b : c.blocked) write_text(b, index ? "bukan folder" : R"({"versi": 1, "items": []})");
    if (!index) files.break_op(testing_support::FsOp::read);
    RecordingWiring w{.audio = audio};
    AppModules m;
    m.live = std::make_unique<LiveSubsystem>("0.0.0-test", "linux");
    m.recording = std::make_unique<RecordingSubsystem>(std::move(w));
    AppHost h(grants);
    SetupOptions o;
    o.base_url = "https://talvoro.id";
    o.build_channel = "beta";
    auto done = h.setup(env(), std::move(m), std::move(o));
    files.heal(testing_support::FsOp::read);
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(done.error().message, c.message) << c.what;
  }
}

TEST_F(RecordingWiringTest, TheShellSeesNoRecordingWhenIdle) {
  start_with_recording();
  AppState& a = *app;
  EXPECT_FALSE(a.recording().recording_running());
  EXPECT_EQ(a.recording().quit_finish_blocking(), std::nullopt);
  EXPECT_EQ(a.live().live_snapshot(), initial_live_state());
  a.recording().finish_recording_blocking();  // nothing to finish is not an error
  EXPECT_FALSE(a.recording().recording_running());
}

// The page's start is a task that waits for the blocking pool, while the
// stop is answered at once: a stop sent right after the start comes first.
TEST_F(RecordingWiringTest, AMicrophoneTestStopThatOvertakesItsStartLeavesNoTestRunning) {
  start_with_recording();
  AudioDevices& devices = module->recorder()->devices();
  auto start = shell.call("main", "audio_test_start");
  auto stop = shell.call("main", "audio_test_stop");
  ASSERT_TRUE(stop->reply().has_value()) << "answered at once";
  ASSERT_FALSE(start->reply().has_value()) << "not yet run";
  ASSERT_TRUE(rt.settle_until([&] { return start->reply().has_value(); }));
  EXPECT_FALSE(devices.mic_test_running());
  ASSERT_TRUE(devices.wait_idle(std::chrono::milliseconds(3000)));
  EXPECT_EQ(audio.open_streams(), 0) << "the microphone is not held";

  // A start asked after the stop runs, and the next stop ends it.
  (void)call("main", "audio_test_start");
  EXPECT_TRUE(devices.mic_test_running());
  (void)call("main", "audio_test_stop");
  EXPECT_FALSE(devices.mic_test_running());
  ASSERT_TRUE(devices.wait_idle(std::chrono::milliseconds(3000)));
}

// The end of main: the modules shut down while the runtime still runs, so the
// meeting's reply may still arrive; the start must then leave no recording.
TEST_F(RecordingWiringTest, AStartWaitingOnTheBackendAtQuitRecordsNothingWhenTheReplyComesLate) {
  auto held = start_waiting_on_the_meeting();
  host->shut_down();
  held->answer.notify();
  rt.settle(std::chrono::milliseconds(50));
  expect_nothing_recorded();
  EXPECT_FALSE(app->start_in_progress) << "the start has ended";
  rt.runtime().stop();
  host.reset();
}

// Or the runtime stops first and the start never hears back: it goes with
// the runtime's stop, before the application state does.
TEST_F(RecordingWiringTest, AStartWaitingOnTheBackendAtQuitEndsWithTheRuntime) {
  auto held = start_waiting_on_the_meeting();
  host->shut_down();
  rt.settle();  // the aborted retention task ends
  rt.runtime().stop();
  host.reset();
  held->answer.notify();
  expect_nothing_recorded();
}

TEST_F(RecordingWiringTest, QuittingFinishesAndSavesTheRunningRecording) {
  start_with_recording();
  rt.runtime().spawn(app->recording().start_recording());
  for (int i = 0; i < 500 && !app->recording().recording_running(); ++i) rt.settle(std::chrono::milliseconds(20));
  ASSERT_TRUE(app->recording().recording_running());
  host->shut_down();
  rt.settle();
  rt.runtime().stop();
  host.reset();
  auto index = load_recordings_index(files, data_dir() / "recordings");
  ASSERT_EQ(index->entries().size(), 1u);
  EXPECT_EQ(index->entries()[0].status, StatusRekaman::selesai);
  EXPECT_TRUE(index->entries()[0].berkas_ada);
  auto queue = load_upload_queue(files, data_dir() / "recordings");
  EXPECT_NE(queue->find(index->entries()[0].id), nullptr) << "queued for upload";
}

// A host that goes without its shut-down (a start-up path that returns
// early, a test that stops half-way) still finishes the recording while the
// subsystems it tells are there.
TEST_F(RecordingWiringTest, AHostDroppedWithoutItsShutDownStillSavesTheRunningRecording) {
  start_with_recording();
  // The start's own task ends before the host goes (it holds the busy gate
  // in the state until it returns).
  auto started = rt.runtime().spawn(app->recording().start_recording());
  for (int i = 0; i < 500 && !started.finished(); ++i) rt.settle(std::chrono::milliseconds(20));
  ASSERT_TRUE(started.finished());
  ASSERT_TRUE(app->recording().recording_running());
  services->retention.abort();
  rt.settle();
  app = nullptr;
  services = nullptr;
  host.reset();
  rt.settle();
  auto index = load_recordings_index(files, data_dir() / "recordings");
  ASSERT_EQ(index->entries().size(), 1u);
  EXPECT_EQ(index->entries()[0].status, StatusRekaman::selesai);
}

// The real recorder behind the desktop's tray and global shortcut, counting
// the finishes that have returned (a press's finish runs on the blocking pool).
class CountingRecording final : public RecordingSubsystem {
 public:
  using RecordingSubsystem::RecordingSubsystem;
  void finish_recording_blocking() override {
    RecordingSubsystem::finish_recording_blocking();
    ++finished;
  }
  std::atomic<int> finished{0};
};

class RecordingFromTheDesktopTest : public testing_support::DesktopFixture {
 protected:
  void TearDown() override {
    if (finisher.joinable()) {
      try {
        release.set_value();
      } catch (const std::future_error&) {
        // already released
      }
      finisher.join();
    }
    if (!host) return;
    if (auto* s = module->services()) s->retention.abort();
    rt.settle();
    host->shut_down();
    rt.settle();
    host.reset();
  }

  void start_recording_desktop() {
    RecordingWiring w{.audio = audio};
    w.current_user_id = [] { return std::optional<std::string>("u1"); };
    auto recording = std::make_unique<CountingRecording>(std::move(w));
    module = recording.get();
    modules.recording = std::move(recording);
    modules.live = std::make_unique<LiveSubsystem>("0.0.0-test", "linux");
    start_desktop();
  }

  // Records, then finishes on a thread of its own and holds that finish
  // after the recorder has stopped but before the shell is back to idle,
  // while `press` is handled; afterwards nothing may record any more.
  void press_during_the_finish(const std::function<void()>& press) {
    start_recording_desktop();
    AppState& a = *app;
    rt.spawn(a.recording().start_recording());
    for (int i = 0; i < 500 && !a.recording().recording_running(); ++i) rt.settle(std::chrono::milliseconds(20));
    ASSERT_TRUE(a.recording().recording_running()) << "the recorder records";

    auto released = release.get_future().share();
    a.events.listen("upload:changed", [this, released](std::string_view) {
      if (held.exchange(true)) return;
      entered.set_value();
      released.wait();
    });
    finisher = std::thread([&a] { a.recording().finish_recording_blocking(); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    press();
    rt.settle();
    EXPECT_FALSE(a.start_in_progress) << "the press started a recording while the last one was finishing";

    release.set_value();
    finisher.join();
    // The press's own finish, which must not outlive the test's state.
    ASSERT_TRUE(rt.settle_until([&] { return module->finished.load() == 2; })) << "the press finished";
    ASSERT_TRUE(rt.settle_until([&] { return !a.start_in_progress.load(); }));
    EXPECT_FALSE(a.recording().recording_running());
    auto index = load_recordings_index(files, data_dir() / "recordings");
    EXPECT_EQ(index->entries().size(), 1u) << "only the recording that was finished";
  }

  platform::SimAudioPlatform audio;
  CountingRecording* module = nullptr;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> held{false};
  std::thread finisher;
};

// The tray item still reads "Berhenti mencatat" and the panel still shows the
// recording until the finish ends: a second press then stops, it never starts.
TEST_F(RecordingFromTheDesktopTest, TheTrayItemPressedAgainWhileTheRecordingFinishesStartsNoNewOne) {
  press_during_the_finish([&] { shell.choose_menu("rekam"); });
}

TEST_F(RecordingFromTheDesktopTest, TheShortcutPressedAgainWhileTheRecordingFinishesStartsNoNewOne) {
  press_during_the_finish([&] {
    shell.press_shortcut("Control+Alt+KeyN", platform::KeyState::pressed);
    shell.press_shortcut("Control+Alt+KeyN", platform::KeyState::released);
  });
}

}  // namespace
}  // namespace talvoro
