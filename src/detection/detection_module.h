// Meeting detection in the running program: the detector with the built-in
// catalog, the catalog fetch from the backend, the detection thread
// "talvoro-deteksi" and the pill offers through the shell's pill window.
//
// The thread runs from `start_background` until `shut_down` (or the module's
// end), which asks it to stop, wakes it from its wait and joins it, so it
// never outlives the state it reads.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/src/detection/detector.h"
#include "core/src/runtime/runtime.h"
#include "platform/api/consent_store.h"
#include "platform/api/process_list.h"
#include "src/shell/modules.h"

namespace talvoro {

struct DetectionPlatform {
  platform::ConsentStore& consent;
  platform::ProcessList& processes;
  platform::WindowList& windows;
  RecognitionOptions recognition{};
};

inline constexpr std::string_view kDetectorsPath = "/api/desktop/v1/detectors";

// A detected meeting as the recording start reads it.
RecordingMeeting recording_meeting_of(const DetectedMeeting& m);

class DetectionService final : public DetectionModule {
 public:
  explicit DetectionService(DetectionPlatform platform);
  ~DetectionService() override;

  void attach(AppState& app) override;
  void register_commands(Dispatcher& d) override;
  void start_background(AppState& app) override;
  void shut_down(AppState& app) override;

  std::vector<RecordingMeeting> detected_meetings() override;
  void refresh_catalog() override;
  MicPermissionCell& kept_permission() override { return permission_; }
  MicPermission mic_permission_status() override;
  void clear_pill_state() override;
  void clear_stop_suggestion() override;

  // Null before `attach`.
  Detector* detector() { return detector_.get(); }
  // Whether the detection thread runs.
  bool thread_running() const;

 private:
  class Host;
  void stop_thread();

  DetectionPlatform platform_;
  MicPermissionCell permission_;
  AppState* app_ = nullptr;
  std::unique_ptr<Host> host_;
  std::unique_ptr<Detector> detector_;
  mutable std::mutex tasks_m_;
  std::vector<rt::TaskHandle> fetches_;
  bool stopping_ = false;  // under tasks_m_: no fetch starts after shut_down
  std::jthread thread_;
};

class BackendSession;

// One fetch of the catalog while someone is signed in: replaces the catalog
// in use and the kept tag when the backend answers a valid document; every
// failure leaves both, silently, and the online flag is not touched.
rt::Task<void> fetch_detector_catalog(BackendSession& session, Detector& detector);
rt::Task<void> fetch_detector_catalog(AppState& app, Detector& detector);

}  // namespace talvoro
