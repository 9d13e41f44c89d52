// The subsystems around the shell, one interface each. The composition root
// (main.cpp) builds one object per subsystem and hands them to setup; the
// shell, the commands and the other subsystems reach them through AppState
// (`app.account()`, `app.recording()`, ...). A subsystem that is not part of
// this build is its NotBuilt* object: it starts nothing, does nothing when the
// tray or a window asks, and every command it would own is answered by the
// dispatcher with "Fitur ini belum tersedia di versi aplikasi ini.".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/src/detection/detected_meeting.h"
#include "core/src/detection/mic_permission.h"
#include "core/src/live/live_state.h"
#include "core/src/runtime/runtime.h"
#include "core/src/settings/pengaturan.h"
#include "platform/api/shell.h"

namespace talvoro {

class AppState;
class FileSystem;
class Dispatcher;
class AuthModule;
class Recorder;
class LiveController;
class RecordingsIndex;
class UploadQueue;
template <class T>
class Guarded;

// What every subsystem offers setup. Setup calls `attach` of every module in
// the order account, live, recording, upload, detection, updater, desktop,
// then `register_commands` of each, then `start_background` in the order
// account (connectivity monitor), recording (start-up repair, retention,
// re-queue), upload (upload worker), detection (catalog fetch, detection
// thread), updater (notification clicks, periodic update check).
class Module {
 public:
  virtual ~Module() = default;
  // The state exists: make what the module owns. Runs on the main thread
  // before any window exists; nothing else can reach the state yet.
  virtual void attach(AppState&) {}
  // Installs the module's commands (names of the dispatcher's table).
  virtual void register_commands(Dispatcher&) {}
  // Starts the module's background tasks; setup does not wait for them.
  virtual void start_background(AppState&) {}
  // Before the runtime stops, in the reverse order of `attach`: end the
  // module's tasks and finish what still runs. What the module made stays
  // until the state goes, after the runtime stopped: a task may still be
  // suspended in it (on a backend reply) and resume, or be destroyed by the
  // runtime's stop; such a task must then end without acting.
  virtual void shut_down(AppState&) {}
};

// The backend side: the session, sign-in and the online flag.
class AccountModule : public Module {
 public:
  // `attach` restores the stored session and binds the response cache.
  virtual bool signed_in() = 0;
  // A link that reached the program (at start, from a second start or from the desktop).
  virtual void handle_deep_link(std::string_view link) = 0;
  // The backend session, connectivity and sign-in; null when not built.
  virtual AuthModule* backend() = 0;
};

// The recorder with the recordings index and the upload queue it writes.
class RecordingModule : public Module {
 public:
  virtual Recorder* recorder() = 0;  // null when not built
  virtual Guarded<RecordingsIndex>* index() = 0;
  virtual Guarded<UploadQueue>* queue() = 0;
  // Setup's openers, before the state exists: load the recordings index or
  // the upload queue in `folder` and keep it for attach(). A failure makes
  // setup try the next folder.
  virtual Status open_recordings_index(FileSystem& files, const std::filesystem::path& folder) = 0;
  virtual Status open_upload_queue(FileSystem& files, const std::filesystem::path& folder) = 0;
  // Status "recording" or "paused".
  virtual bool recording_running() = 0;
  // A start with no application id, title or live choice; its result is dropped.
  virtual rt::Task<void> start_recording() = 0;
  // Finishes a running recording; run on the blocking pool.
  virtual void finish_recording_blocking() = 0;
  // Finishes a running recording on the blocking pool and waits for it.
  virtual rt::Task<void> finish_recording() = 0;
  // Stops a microphone test and finishes a running recording; gives back the
  // live session id held before the finish. Run on the blocking pool.
  virtual std::optional<std::string> quit_finish_blocking() = 0;
  virtual void stop_level_monitor() = 0;
  // Sends "upload:changed" for the signed-in user.
  virtual void emit_upload_changed() = 0;
};

// Live transcription of a running recording.
class LiveModule : public Module {
 public:
  virtual LiveController* controller() = 0;  // null when not built
  virtual LiveStateSnapshot live_snapshot() = 0;
  // The status becomes "off"; the recording goes on.
  virtual void stop_live() = 0;
  virtual rt::Task<void> start_live() = 0;
  // Back to the start-up state, with "live:state".
  virtual void reset_live_state() = 0;
};

// The upload worker and the processing follow-up; its background work is the
// worker, woken by AppState::upload_wakeup.
class UploadModule : public Module {
 public:
  // A click on a notification, with the id it was shown with.
  virtual void on_notification_click(std::optional<std::int32_t>) {}
};

// Meeting detection: the catalog, the detection thread and the pill offers.
class DetectionModule : public Module {
 public:
  // A copy of the detected-meeting list, in its order.
  virtual std::vector<RecordingMeeting> detected_meetings() = 0;
  // A new fetch of the detector catalog (after a sign-in).
  virtual void refresh_catalog() = 0;
  // The kept microphone permission, replaced by each detection pass and by
  // the device list.
  virtual MicPermissionCell& kept_permission() = 0;
  // The desktop's microphone permission, read now; any thread.
  virtual MicPermission mic_permission_status() = 0;
  // A recording start or finish empties the pill's content; a start also
  // ends the stop-suggestion tracking.
  virtual void clear_pill_state() = 0;
  virtual void clear_stop_suggestion() = 0;
};

// The updater.
class UpdaterModule : public Module {
 public:
  // A click on a notification, with the id it was shown with.
  virtual void on_notification_click(std::optional<std::int32_t> id) = 0;
  // The release channel setting changed.
  virtual void set_update_channel(KanalPembaruan channel) = 0;
  // A check started by a window's focus; runs only when one is due.
  virtual void spawn_update_check() = 0;
  // A check asked for by the user.
  virtual rt::Task<void> check_for_update(bool download) = 0;
  // The recording state changed: a ready update may be announced now.
  virtual void on_update_ready() = 0;
};

// The desktop shell: windows, tray, shortcut and the shell's events.
class DesktopModule : public Module {
 public:
  // A failure fails setup.
  virtual Status create_tray() = 0;
  // The recording shortcut from the settings; failures are ignored.
  virtual void apply_shortcut(std::string_view shortcut) = 0;
  virtual void show_main_window() = 0;
  virtual void show_onboarding() = 0;
  // A link as handed to the account side; empty: dropped.
  virtual std::string parse_deep_link(std::string_view raw) = 0;

  virtual void on_window_event(const platform::WindowEvent& e) = 0;
  virtual void on_tray_menu(std::string_view item_id) = 0;
  virtual void on_tray_icon_click(const platform::TrayEvent& e) = 0;
  virtual void on_global_shortcut(std::string_view accelerator, platform::KeyState state) = 0;
  virtual void on_second_instance(const std::vector<std::string>& args) = 0;
  virtual void on_deep_link_urls(std::string_view links_json) = 0;
};

// The subsystems of one run; setup puts a NotBuilt* object where one is missing.
struct AppModules {
  std::unique_ptr<AccountModule> account;
  std::unique_ptr<LiveModule> live;
  std::unique_ptr<RecordingModule> recording;
  std::unique_ptr<UploadModule> upload;
  std::unique_ptr<DetectionModule> detection;
  std::unique_ptr<UpdaterModule> updater;
  std::unique_ptr<DesktopModule> desktop;

  // Fills every empty slot with its NotBuilt* object.
  void fill_not_built();
  // Each module once, in attach order.
  std::vector<Module*> in_attach_order() const;
};

// Nobody is signed in; a link still brings the program forward.
class NotBuiltAccount : public AccountModule {
 public:
  void attach(AppState& app) override { app_ = &app; }
  bool signed_in() override { return false; }
  void handle_deep_link(std::string_view link) override;
  AuthModule* backend() override { return nullptr; }

 protected:
  AppState* app_ = nullptr;
};

class NotBuiltRecording : public RecordingModule {
 public:
  Recorder* recorder() override { return nullptr; }
  Guarded<RecordingsIndex>* index() override { return nullptr; }
  Guarded<UploadQueue>* queue() override { return nullptr; }
  // Nothing to load: the folders only have to exist.
  Status open_recordings_index(FileSystem& files, const std::filesystem::path& folder) override;
  Status open_upload_queue(FileSystem& files, const std::filesystem::path& folder) override;
  bool recording_running() override { return false; }
  rt::Task<void> start_recording() override;
  void finish_recording_blocking() override {}
  rt::Task<void> finish_recording() override;
  std::optional<std::string> quit_finish_blocking() override { return std::nullopt; }
  void stop_level_monitor() override {}
  void emit_upload_changed() override {}
};

class NotBuiltLive : public LiveModule {
 public:
  LiveController* controller() override { return nullptr; }
  LiveStateSnapshot live_snapshot() override { return initial_live_state(); }
  void stop_live() override {}
  rt::Task<void> start_live() override;
  void reset_live_state() override {}
};

class NotBuiltUpload : public UploadModule {};

class NotBuiltDetection : public DetectionModule {
 public:
  std::vector<RecordingMeeting> detected_meetings() override;
  void refresh_catalog() override {}
  MicPermissionCell& kept_permission() override { return permission_; }
  MicPermission mic_permission_status() override { return permission_.get(); }
  void clear_pill_state() override {}
  void clear_stop_suggestion() override {}

 private:
  MicPermissionCell permission_;
};

class NotBuiltUpdater : public UpdaterModule {
 public:
  void on_notification_click(std::optional<std::int32_t>) override {}
  void set_update_channel(KanalPembaruan) override {}
  void spawn_update_check() override {}
  rt::Task<void> check_for_update(bool download) override;
  void on_update_ready() override {}
};

// No tray, no windows of its own, events dropped.
class NotBuiltDesktop : public DesktopModule {
 public:
  Status create_tray() override { return {}; }
  void apply_shortcut(std::string_view) override {}
  void show_main_window() override {}
  void show_onboarding() override {}
  std::string parse_deep_link(std::string_view raw) override;
  void on_window_event(const platform::WindowEvent&) override {}
  void on_tray_menu(std::string_view) override {}
  void on_tray_icon_click(const platform::TrayEvent&) override {}
  void on_global_shortcut(std::string_view, platform::KeyState) override {}
  void on_second_instance(const std::vector<std::string>&) override {}
  void on_deep_link_urls(std::string_view) override {}
};

}  // namespace talvoro
