// The recording pipeline of one run, built once the AppState exists: the
// recordings index and upload queue from the folders setup chose, the drafts,
// the live controller and the recorder, installed as AppState::recorder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/src/base/guarded.h"
#include "core/src/detection/mic_permission.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "core/src/base/result.h"
#include "core/src/live/draf.h"
#include "core/src/recordings/unggah.h"
#include "platform/api/audio.h"
#include "src/recording/recorder.h"
#include "src/account/auth.h"
#include "src/live/live_control.h"

namespace talvoro {

class AppState;
struct AppHooks;

struct RecordingServices {
  std::unique_ptr<Guarded<RecordingsIndex>> index;
  std::unique_ptr<Guarded<UploadQueue>> queue;
  std::unique_ptr<DraftLog> drafts;
  MicPermissionCell permission;
  std::unique_ptr<LiveController> live;
  std::unique_ptr<Recorder> recorder;
  AppState* app = nullptr;
  std::function<std::optional<std::string>()> current_user_id;
  // The daily retention task over `index`; it must end before the index goes.
  rt::TaskHandle retention;

  // Ends the retention task, finishes a running recording and takes the
  // recorder out of the state. Off the runtime thread it waits (bounded) for
  // the task to end; on it, the caller lets the runtime settle first.
  ~RecordingServices();
};

struct RecordingWiring {
  platform::AudioPlatform& audio;
  // The signed-in user; empty: nobody is.
  std::function<std::optional<std::string>()> current_user_id{};
  RecorderBackend backend{};
  std::string app_version{};
  std::string os_name{};
  RecorderShell shell{};
  std::function<std::vector<RecordingMeeting>()> detected_meetings{};
  // The live channels' speech-to-text task; empty: the queues are only consumed.
  LiveChannelBody channel_body{};
};

// What sign-out asks of the recording pipeline, once it is installed.
class RecordingSignOut final : public RecordingControl {
 public:
  void attach(RecordingServices* services) { s_ = services; }
  void stop_level_monitor() override;
  rt::Task<void> finish_recording() override;
  void reset_live_state() override;
  void emit_upload_changed() override;

 private:
  RecordingServices* s_ = nullptr;
};

// Loads the index and the queue (a damaged file is an empty list) and
// installs the recorder into `app`.
Result<std::unique_ptr<RecordingServices>> install_recording(AppState& app, RecordingWiring wiring);

// The shell side a recording start and finish drive: the pill, the live panel
// and the tray badge.
RecorderShell desktop_recorder_shell(AppState& app);

// Fills the setup and shell hooks that reach the recording pipeline: the
// start-up repair, retention and re-queue of the recordings store, and the
// start, finish and live toggles of the tray, the shortcut and the quit.
// `services` gives the installed pipeline, or nullptr before it exists.
void install_recording_hooks(AppHooks& hooks, std::function<RecordingServices*()> services);

}  // namespace talvoro
