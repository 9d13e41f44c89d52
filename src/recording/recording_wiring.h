// The recording pipeline of one run, built once the AppState exists: the
// recordings index and upload queue from the folders setup chose and the
// recorder over the live controller, behind the recording seam.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/src/base/guarded.h"
#include "core/src/detection/mic_permission.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "base/result.h"
#include "core/src/recordings/unggah.h"
#include "platform/api/audio.h"
#include "src/recording/recorder.h"
#include "src/live/live_control.h"
#include "src/shell/modules.h"

namespace talvoro {

class AppState;

struct RecordingServices {
  std::unique_ptr<Guarded<RecordingsIndex>> index;
  std::unique_ptr<Guarded<UploadQueue>> queue;
  std::unique_ptr<Recorder> recorder;
  AppState* app = nullptr;
  std::function<std::optional<std::string>()> current_user_id;
  // The daily retention task over `index`; it must end before the index goes.
  rt::TaskHandle retention;

  // The quit: ends the retention task and shuts the recorder down (no start
  // from here on, a running recording finished). Off the runtime thread it
  // waits (bounded) for the task to end; on it, the caller lets the runtime
  // settle. The services themselves stay: a start that waits on the backend
  // still points into them until the runtime has stopped.
  void shut_down();
  // What shut_down does, when it has not run.
  ~RecordingServices();

 private:
  bool shut_down_ = false;
};

struct RecordingWiring {
  platform::AudioPlatform& audio;
  // The signed-in user; empty: the account module's.
  std::function<std::optional<std::string>()> current_user_id{};
  // Empty: the account module's backend.
  std::optional<RecorderBackend> backend{};
  // Empty: the desktop's pill, live panel and tray badge.
  std::optional<RecorderShell> shell{};
};

// Makes the recorder over `live` with the index and the queue setup opened;
// one not given is loaded from the folder setup chose (a damaged file is an
// empty list).
Result<std::unique_ptr<RecordingServices>> install_recording(AppState& app, RecordingWiring wiring,
                                                             LiveController& live,
                                                             std::optional<RecordingsIndex> index = {},
                                                             std::optional<UploadQueue> queue = {});

// The shell side a recording start and finish drive: the pill, the live panel
// and the tray badge.
RecorderShell desktop_recorder_shell(AppState& app);

// The recording seam's real module. Its background work is the start-up
// repair of the recordings, the retention task and the re-queue of finished
// recordings; without a live controller (live not built) it stays empty and
// behaves as not built. Its shut-down finishes and saves a running recording
// and refuses new starts; the services go with the module, after the runtime
// stopped.
class RecordingSubsystem : public RecordingModule {
 public:
  explicit RecordingSubsystem(RecordingWiring wiring) : wiring_(std::move(wiring)) {}
  void attach(AppState& app) override;
  void register_commands(Dispatcher& d) override;
  void start_background(AppState& app) override;
  void shut_down(AppState& app) override;

  Recorder* recorder() override { return s_ ? s_->recorder.get() : nullptr; }
  Guarded<RecordingsIndex>* index() override { return s_ ? s_->index.get() : nullptr; }
  Guarded<UploadQueue>* queue() override { return s_ ? s_->queue.get() : nullptr; }
  Status open_recordings_index(FileSystem& files, const std::filesystem::path& folder) override;
  Status open_upload_queue(FileSystem& files, const std::filesystem::path& folder) override;
  bool recording_running() override;
  rt::Task<void> start_recording() override;
  void finish_recording_blocking() override;
  rt::Task<void> finish_recording() override;
  std::optional<std::string> quit_finish_blocking() override;
  void stop_level_monitor() override;
  void emit_upload_changed() override;

  RecordingServices* services() { return s_.get(); }

 private:
  RecordingWiring wiring_;
  // What setup opened, until attach() builds the services on it.
  std::optional<RecordingsIndex> opened_index_;
  std::optional<UploadQueue> opened_queue_;
  std::unique_ptr<RecordingServices> s_;
};

}  // namespace talvoro
