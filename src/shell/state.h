// The one application state, created by the setup step and handed to every
// command, listener and background task for the whole run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/file_system.h"
#include "core/src/base/guarded.h"
#include "core/src/settings/pengaturan.h"
#include "base/result.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/live/live_state.h"
#include "platform/api/folders.h"
#include "platform/api/opener.h"
#include "platform/api/os_version.h"
#include "platform/api/shell.h"
#include "src/shell/event_emitter.h"
#include "src/shell/modules.h"
#include "src/shell/settings_store.h"

namespace talvoro {

// The platform the application runs on.
struct AppEnv {
  platform::Shell& shell;
  platform::Opener& opener;
  platform::OsInfo& os;
  platform::Folders& folders;
  FileSystem& files;
  rt::Runtime& runtime;
};

struct AppPaths {
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  std::filesystem::path settings_file;
  std::filesystem::path recordings_folder;
  std::filesystem::path queue_folder;
};

class AppState {
 public:
  AppState(AppEnv env, AppModules modules, std::string base_url, AppPaths paths, Pengaturan settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppEnv env;
  EventEmitter events;

  // Validated at start-up, without trailing "/".
  const std::string base_url;
  const AppPaths paths;

  // The settings record; every change goes through its `update`.
  SettingsStore settings;

  std::atomic<bool> online{true};
  rt::BusyGate busy_gate;
  std::atomic<bool> start_in_progress{false};
  rt::Notify upload_wakeup;
  // Number of running live-transcription tasks.
  rt::Watch<std::size_t> live_idle{0};

  // The desktop shell's own state: when the tray popup last hid on losing
  // the focus, the Mica flag and the last system theme.
  Guarded<std::optional<platform::Instant>> tray_popup_hidden_at;
  std::atomic<bool> mica{false};
  Guarded<std::optional<Tema>> last_theme;

  // The global shortcut: the registration text that is registered now (none
  // when the last registration failed), and the latch that lets one press of
  // a held combination act once until its release.
  Guarded<std::optional<std::string>> registered_shortcut;
  std::atomic<bool> shortcut_held{false};

  // The live item's last text, held by the tray's live-state listener.
  Guarded<std::optional<std::string>> tray_live_label;

  // The subsystems (src/shell/modules.h).
  AccountModule& account() { return *modules_.account; }
  LiveModule& live() { return *modules_.live; }
  RecordingModule& recording() { return *modules_.recording; }
  UploadModule& upload() { return *modules_.upload; }
  DetectionModule& detection() { return *modules_.detection; }
  UpdaterModule& updater() { return *modules_.updater; }
  DesktopModule& desktop() { return *modules_.desktop; }
  const AppModules& modules() const { return modules_; }

  bool signed_in() { return account().signed_in(); }
  Pengaturan settings_copy() { return settings.copy(); }

 private:
  // Last, so that the modules go first and everything they use still exists.
  AppModules modules_;
};

// Makes the start-up entry follow `enabled`; failures are ignored.
void apply_autostart(AppState& app, bool enabled);
// One desktop notification; failures are ignored.
void notify(AppState& app, std::string_view title, std::string_view body);
// A notification whose click is reported with `id` to the updater.
Status show_desktop_notification(AppState& app, std::int32_t id, std::string_view title, std::string_view body);
// The one way the program asks the desktop to open an address, a settings
// page or a folder.
Status open_in_shell(AppState& app, std::string_view target);
// The same, with the wait for the desktop's answer on the blocking pool, so
// that the calling thread is not held meanwhile.
rt::Task<Status> open_in_shell_off_thread(AppState& app, std::string target);

}  // namespace talvoro
