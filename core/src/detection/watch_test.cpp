/*
 * These tests run the watch loop against a simulated consent store and count its passes. The
 * fixture is also the detector's host: it answers with a recording phase computed from the store's
 * virtual clock, so minutes of waiting are played through without real delay. Changes and the stop
 * are scheduled on that clock before the loop starts, because the loop runs on the test's own
 * thread until it returns. The last test uses real time and a second thread to check that a stop
 * ends a wait in progress.
 */
#include "core/src/detection/watch.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/sim_consent_store.h"
#include "platform/sim/sim_process_list.h"
#include "tests/support/recording_event_sink.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::SimConsentStore;

// Where the virtual clock starts. The times in the tests are offsets from it, in milliseconds.
constexpr std::int64_t kT0 = 1'767'225'600'000;

// Counts passes by the process snapshots they take; the recording phase is
// scripted against the store's virtual clock.
class WatchLoop : public ::testing::Test, public DetectionHost {
 protected:
  Pengaturan settings() override { return {}; }
  bool signed_in() override { return false; }
  RecordingView recording_status() override {
    RecordingView view;
    view.status = phase();
    return view;
  }
  std::optional<std::string> recorded_kunci() override { return std::nullopt; }
  void show_pill() override {}
  void hide_pill() override {}
  // Both clocks read the store's time, so the detector and the loop see the same moment.
  std::int64_t now_epoch_ms() override { return store.now_epoch_ms(); }
  std::int64_t now_steady_ms() override { return store.now_epoch_ms(); }

  RecordingPhase phase() {
    const auto t = store.now_epoch_ms() - kT0;
    // The end is exclusive: at exactly `recording_until` the phase is idle again. With both limits
    // at their default of -1 no time fits, and the phase stays idle.
    return t >= recording_from && t < recording_until ? RecordingPhase::recording : RecordingPhase::idle;
  }
  // Runs the loop until the store's clock reaches `end_ms`, then stops it.
  void run_until(std::int64_t end_ms) {
    std::stop_source stop;
    // The stop is requested from within the store's own schedule. It runs the loop's stop
    // callback, which interrupts the store.
    store.at(kT0 + end_ms, [&stop](SimConsentStore&) { stop.request_stop(); });
    watch_consent_store(detector, store, [this] { return phase(); }, stop.get_token());
  }
  int passes() const { return processes.reads(); }

  std::int64_t recording_from = -1;
  std::int64_t recording_until = -1;
  SimConsentStore store{SimConsentStore::Time::virtual_time, kT0};
  platform::SimProcessList processes;
  platform::SimWindowList windows;
  testing_support::RecordingEventSink events;
  MicPermissionCell permission;
  // Members are initialised in the order they are declared, and the detector is built from those
  // above it, so it must stay below them.
  Detector detector{{store, processes, windows}, *this, events, permission, *load_catalog(builtin_catalog_text())};
};

TEST_F(WatchLoop, IdleItPassesOnChangesOnlyAndTimeOutsRunNone) {
  store.add_key({});
  // The first wait times out at 30 s without a pass. The second ends early at 45 s with the start,
  // the third at 46 s with the stop, which makes two passes after the first one.
  store.at(kT0 + 45'000, [](SimConsentStore& s) { s.program_started({"NonPackaged", "C:#zoom.exe"}, 1); });
  store.at(kT0 + 46'000, [](SimConsentStore& s) { s.program_stopped({"NonPackaged", "C:#zoom.exe"}, 2); });
  run_until(120'000);
  EXPECT_EQ(passes(), 3) << "the first pass and one per change";
  const auto waits = store.waits();
  ASSERT_GE(waits.size(), 4u);
  // These are the limits the loop asked for, not the time that passed: the waits cut short by a
  // change also count as 30 s.
  for (auto w : waits) EXPECT_EQ(w, 30'000ms);
  EXPECT_EQ(events.payloads("meeting:ended").size(), 1u);
}

TEST_F(WatchLoop, WhileRecordingItPassesEveryFiveSeconds) {
  store.add_key({});
  recording_from = 0;
  recording_until = 30'000;
  run_until(90'000);
  // The first pass, then one after each 5 s wait that ends while recording:
  // the wait ending at 30 s finds the recording over and runs none.
  EXPECT_EQ(passes(), 1 + 5);
  const auto waits = store.waits();
  ASSERT_GE(waits.size(), 7u);
  // Six waits begin at 0, 5, 10, 15, 20 and 25 s, while recording. The seventh begins at 30 s,
  // when the phase is idle, and takes the long limit.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(waits[i], 5'000ms) << i;
  EXPECT_EQ(waits[6], 30'000ms);
}

TEST_F(WatchLoop, ANotificationThatCannotBeArmedIsTriedAgainEachRound) {
  store.add_key({});
  // Arming fails at 0 s and again at 30 s, so the start at 10 s goes unseen. It succeeds at 60 s,
  // after the failure is lifted at 40 s, in time for the change at 70 s.
  store.fail_arming(true);
  store.at(kT0 + 10'000, [](SimConsentStore& s) { s.program_started({"NonPackaged", "C:#zoom.exe"}, 1); });
  store.at(kT0 + 40'000, [](SimConsentStore& s) { s.fail_arming(false); });
  store.at(kT0 + 70'000, [](SimConsentStore& s) { s.program_stopped({"NonPackaged", "C:#zoom.exe"}, 2); });
  run_until(100'000);
  EXPECT_EQ(passes(), 2) << "the change while unarmed is missed; the one after re-arming is seen";
}

TEST_F(WatchLoop, AStoreThatCannotBeOpenedEndsTheThreadAfterOnePass) {
  store.fail_open({});
  // No stop is ever requested from this source, so the call can return just because the store did
  // not open.
  std::stop_source never;
  watch_consent_store(detector, store, [this] { return phase(); }, never.get_token());
  EXPECT_EQ(passes(), 1);
  EXPECT_EQ(permission.get(), MicPermission::tidak_diketahui);
}

TEST(WatchLoopThread, AStopWakesTheWaitAndTheThreadEndsAtOnce) {
  SimConsentStore store{SimConsentStore::Time::real_time};
  store.add_key({});
  platform::SimProcessList processes;
  platform::SimWindowList windows;
  testing_support::RecordingEventSink events;
  MicPermissionCell permission;
  struct Idle final : DetectionHost {
    Pengaturan settings() override { return {}; }
    bool signed_in() override { return false; }
    RecordingView recording_status() override { return {}; }
    std::optional<std::string> recorded_kunci() override { return std::nullopt; }
    void show_pill() override {}
    void hide_pill() override {}
    std::int64_t now_epoch_ms() override { return 0; }
    std::int64_t now_steady_ms() override { return 0; }
  } host;
  Detector detector({store, processes, windows}, host, events, permission, *load_catalog(builtin_catalog_text()));
  // Declared after what the lambda refers to, the thread is destroyed first and joins before those
  // objects go. The jthread hands its own stop token to the lambda.
  std::jthread thread([&](std::stop_token stop) {
    watch_consent_store(detector, store, [] { return RecordingPhase::idle; }, std::move(stop));
  });
  while (processes.reads() == 0) std::this_thread::sleep_for(1ms);
  const auto asked = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  // The bound leaves room for a slow machine and is still far below the idle wait, so a stop that
  // did not wake the loop would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "not the 30 s wait";
}

}  // namespace
}  // namespace talvoro
