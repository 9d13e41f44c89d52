/*
 * Ties the meeting detector to the running program. attach builds the detector from the built-in
 * catalog and a Host that answers its questions from AppState; start_background then spawns a
 * catalog fetch on the runtime and starts the thread that watches the consent store. attach has to
 * come first, as start_background uses the detector unchecked. The mutex tasks_m_ covers the fetch
 * handles and the stopping flag, which together let shut_down end the fetches while others may
 * still ask for one.
 */
#include "src/detection/detection_module.h"

#include <stdexcept>
#include <system_error>

#include "base/threads.h"
#include "core/src/account/session.h"
#include "core/src/detection/watch.h"
#include "src/account/auth_module.h"
#include "src/detection/detector_commands.h"
#include "src/recording/recorder.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {

// The values are given by position, so their order has to follow the fields of RecordingMeeting.
// Any source other than peramban is passed on as "aplikasi".
RecordingMeeting recording_meeting_of(const DetectedMeeting& m) {
  return RecordingMeeting{m.id,
                          m.app_id,
                          m.platform,
                          m.nama,
                          m.kunci,
                          m.pid_rekam,
                          m.sumber_jenis == SumberJenis::peramban ? "peramban" : "aplikasi"};
}

// The pass's view of the running program.
class DetectionService::Host final : public DetectionHost {
 public:
  explicit Host(AppState& app) : app_(app) {}
  Pengaturan settings() override { return app_.settings_copy(); }
  bool signed_in() override { return app_.signed_in(); }
  // Without a recorder the view is the default one; an idle recorder still passes on its judul.
  RecordingView recording_status() override {
    Recorder* rec = app_.recording().recorder();
    if (!rec) return {};
    const auto s = rec->recording_status();
    switch (s.status) {
      case RecordingStatus::recording: return {RecordingPhase::recording, s.judul};
      case RecordingStatus::paused: return {RecordingPhase::paused, s.judul};
      case RecordingStatus::idle: break;
    }
    return {RecordingPhase::idle, s.judul};
  }
  std::optional<std::string> recorded_kunci() override {
    Recorder* rec = app_.recording().recorder();
    return rec ? rec->recorder_kunci() : std::nullopt;
  }
  // The namespace is spelled out because the plain name would find this member, which takes no
  // argument, instead of the shell's function.
  void show_pill() override { talvoro::show_pill(app_); }
  void hide_pill() override { talvoro::hide_pill(app_); }
  std::int64_t now_epoch_ms() override { return app_.env.runtime.time().now_epoch_ms(); }
  std::int64_t now_steady_ms() override { return app_.env.runtime.time().steady_ms(); }

 private:
  AppState& app_;
};

// The coroutine holds both arguments by reference across its wait, so session and detector must
// outlive the task.
rt::Task<void> fetch_detector_catalog(BackendSession& session, Detector& detector) {
  if (!session.current_user_id()) co_return;
  auto answer = co_await get_json_etag(session, std::string(kDetectorsPath), detector.catalog_etag());
  if (!answer.ok() || answer->not_modified) co_return;
  // The answer is turned back into text so that it passes the same load_catalog check as the
  // built-in catalog.
  auto catalog = load_catalog(to_compact(answer->value));
  if (!catalog.ok()) co_return;
  // The tag is stored after the catalog it belongs to was accepted. Kept for a refused document,
  // it would bring 304 answers from then on and the program would stay on its old catalog.
  detector.replace_catalog(std::move(*catalog));
  if (answer->etag) detector.set_catalog_etag(std::move(*answer->etag));
}

rt::Task<void> fetch_detector_catalog(AppState& app, Detector& detector) {
  AuthModule* auth = app.account().backend();
  if (auth) co_await fetch_detector_catalog(auth->session(), detector);
}

DetectionService::DetectionService(DetectionPlatform platform) : platform_(platform) {}

// Covers a module that ends without shut_down; after one, stop_thread finds nothing to join.
DetectionService::~DetectionService() { stop_thread(); }

void DetectionService::attach(AppState& app) {
  app_ = &app;
  auto builtin = load_catalog(builtin_catalog_text());
  // The catalog is built into the program, so a failure here is a mistake in the build and not a
  // condition to run with.
  if (!builtin.ok()) throw std::logic_error("detectors.json bawaan valid");
  // The host is made first because the detector is given a reference to it; the header declares
  // them in the same order, so the detector is also destroyed first.
  host_ = std::make_unique<Host>(app);
  detector_ = std::make_unique<Detector>(DetectionSources{platform_.consent, platform_.processes, platform_.windows},
                                         *host_, app.events, permission_, std::move(*builtin), platform_.recognition);
}

void DetectionService::register_commands(Dispatcher& d) { register_detector_commands(d); }

void DetectionService::start_background(AppState& app) {
  refresh_catalog();
  Detector& detector = *detector_;
  platform::ConsentStore& store = platform_.consent;
  // A thread that cannot start leaves the program running without detection.
  try {
    // If the constructor throws, thread_ stays empty, so stop_thread and thread_running treat it
    // as never started. The captures refer to the objects themselves, not to the local names, and
    // stay valid after this function returns.
    thread_ = std::jthread([&detector, &store, &app](std::stop_token stop) {
      name_this_thread("talvoro-deteksi");
      // Looks the recorder up on each call, so one that appears after the thread started is seen.
      const auto phase = [&app] {
        Recorder* rec = app.recording().recorder();
        if (!rec) return RecordingPhase::idle;
        switch (rec->recording_status().status) {
          case RecordingStatus::recording: return RecordingPhase::recording;
          case RecordingStatus::paused: return RecordingPhase::paused;
          case RecordingStatus::idle: break;
        }
        return RecordingPhase::idle;
      };
      watch_consent_store(detector, store, phase, std::move(stop));
    });
  } catch (const std::system_error&) {
  }
}

// Can be called again, since a joined thread is no longer joinable. The detection thread itself
// must not call it, as it would be joining itself.
void DetectionService::stop_thread() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void DetectionService::shut_down(AppState& app) {
  stop_thread();
  std::vector<rt::TaskHandle> fetches;
  {
    std::lock_guard lock(tasks_m_);
    // Flag and swap share one lock, so a concurrent refresh_catalog either has its handle in the
    // list taken here or sees the flag and starts nothing.
    stopping_ = true;
    fetches.swap(fetches_);
  }
  for (auto& f : fetches) f.abort();
  // On the runtime's own thread the aborted tasks end once it turns again.
  if (app.env.runtime.on_runtime_thread()) return;
  // The tasks were all aborted before the first wait, so they wind down side by side. Each wait
  // ends after two seconds at most, and its result is ignored so that a stuck fetch cannot hold up
  // the quit for good.
  for (auto& f : fetches) (void)f.wait_finished(std::chrono::milliseconds(2000));
}

std::vector<RecordingMeeting> DetectionService::detected_meetings() {
  std::vector<RecordingMeeting> out;
  if (!detector_) return out;
  for (const auto& m : detector_->meetings()) out.push_back(recording_meeting_of(m));
  return out;
}

void DetectionService::refresh_catalog() {
  if (!app_ || !detector_) return;
  std::lock_guard lock(tasks_m_);
  if (stopping_) return;
  // Drops the handles of ended fetches, or the list would grow with each refresh.
  std::erase_if(fetches_, [](const rt::TaskHandle& h) { return h.finished(); });
  // Spawned under the lock, so the handle is in the list before shut_down can take it.
  fetches_.push_back(app_->env.runtime.spawn(fetch_detector_catalog(*app_, *detector_)));
}

MicPermission DetectionService::mic_permission_status() {
  return talvoro::mic_permission_status(platform_.consent);
}

void DetectionService::clear_pill_state() {
  if (detector_) detector_->clear_pill_state();
}

void DetectionService::clear_stop_suggestion() {
  if (detector_) detector_->clear_stop_suggestion();
}

// True from a successful start until stop_thread has joined the thread.
bool DetectionService::thread_running() const { return thread_.joinable(); }

}  // namespace talvoro
