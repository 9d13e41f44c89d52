// The one application state, created by the setup step and handed to every
// command, listener and background task for the whole run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/file_system.h"
#include "core/src/settings/pengaturan.h"
#include "core/src/base/result.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/live/live_state.h"
#include "platform/api/folders.h"
#include "platform/api/opener.h"
#include "platform/api/os_version.h"
#include "platform/api/shell.h"
#include "src/shell/event_emitter.h"

namespace talvoro {

// The theme of a window: 1 "gelap", anything else "terang".
enum class Tema : std::uint8_t { terang = 0, gelap = 1 };
std::string_view serialize_tema(Tema t);

// The platform the application runs on.
struct AppEnv {
  platform::Shell& shell;
  platform::Opener& opener;
  platform::OsInfo& os;
  platform::Folders& folders;
  FileSystem& files;
  rt::Runtime& runtime;
};

class AppState;
class AuthModule;
class Recorder;

// The entry points of the subsystems around the shell. Each stays empty until
// its module is wired in; the setup step and the shell's handlers skip an
// empty one, so a service that is not built is simply not started.
struct AppHooks {
  using Step = std::function<void(AppState&)>;

  // Setup, in the order it calls them.
  Step restore_session;
  std::function<bool(AppState&)> signed_in;
  Step bind_cache;
  std::function<Status(AppState&)> create_tray;
  Step start_connectivity_monitor;
  Step repair_recordings;
  Step start_retention;
  Step queue_finished_recordings;
  Step start_upload_worker;
  Step start_catalog_fetch;
  Step start_detection_thread;
  std::function<void(AppState&, std::optional<std::int32_t>)> on_notification_click;
  Step start_periodic_update_check;
  std::function<void(AppState&, std::string_view shortcut)> apply_shortcut;
  Step show_main_window;
  Step show_onboarding;
  std::function<std::string(std::string_view)> parse_deep_link;
  std::function<void(AppState&, std::string_view link)> handle_deep_link;

  // The shell's events.
  std::function<void(AppState&, const platform::WindowEvent&)> on_window_event;
  std::function<void(AppState&, std::string_view item_id)> on_tray_menu;
  std::function<void(AppState&, const platform::TrayEvent&)> on_tray_icon_click;
  std::function<void(AppState&, std::string_view accelerator, platform::KeyState)> on_global_shortcut;
  std::function<void(AppState&, const std::vector<std::string>& args)> on_second_instance;
  std::function<void(AppState&, std::string_view links_json)> on_deep_link_urls;

  // Side effect of a changed release channel (the updater).
  std::function<void(AppState&, KanalPembaruan)> set_update_channel;

  // The recording, live-transcription and updater sides that the tray, the
  // shortcut and the windows drive. An empty one does nothing.
  std::function<bool(AppState&)> recording_running;  // status "recording" or "paused"
  // A start with no application id, title or live choice; its result is dropped.
  std::function<rt::Task<void>(AppState&)> start_recording;
  // Run on the blocking pool.
  Step finish_recording_blocking;
  Step shortcut_finish_blocking;
  // Stops a microphone test and finishes a running recording; gives back the
  // live session id held before the finish.
  std::function<std::optional<std::string>(AppState&)> quit_finish_blocking;
  std::function<LiveStateSnapshot(AppState&)> live_snapshot;
  Step stop_live;  // the status becomes "off"; the recording goes on
  std::function<rt::Task<void>(AppState&)> start_live;
  Step stop_level_monitor;
  Step spawn_update_check;                                      // runs only when a check is due
  std::function<rt::Task<void>(AppState&, bool download)> check_for_update;  // asked by the user
  Step on_update_ready;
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
  AppState(AppEnv env, AppHooks hooks, std::string base_url, AppPaths paths, Pengaturan settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppEnv env;
  const AppHooks hooks;
  EventEmitter events;

  // Validated at start-up, without trailing "/".
  const std::string base_url;
  const AppPaths paths;

  // The settings record; every save happens while this lock is held.
  std::mutex settings_mutex;
  Pengaturan settings;

  // What was last handed to the start-up entry and to the updater, so that a
  // later change of the setting is applied even when an earlier, partly
  // refused patch already changed the stored value. -1: never applied.
  std::atomic<int> applied_autostart{-1};
  std::atomic<std::uint8_t> applied_channel{0};

  // The backend side: session, online flag, response cache and sign-in
  // (src/auth_module.h); made by the restore_session hook.
  std::shared_ptr<AuthModule> auth;

  std::atomic<bool> online{true};
  rt::BusyGate busy_gate;
  std::atomic<bool> start_in_progress{false};
  rt::Notify upload_wakeup;
  // Number of running live-transcription tasks.
  rt::Watch<std::size_t> live_idle{0};

  // The recording lifecycle, once it is wired in (owned by the caller of setup).
  Recorder* recorder = nullptr;

  std::mutex tray_popup_mutex;
  std::optional<platform::Instant> tray_popup_hidden_at;
  std::atomic<bool> mica{false};
  std::mutex theme_mutex;
  std::optional<Tema> last_theme;

  // The global shortcut: the registration text that is registered now (none
  // when the last registration failed), and the latch that lets one press of
  // a held combination act once until its release.
  std::mutex shortcut_mutex;
  std::optional<std::string> registered_shortcut;
  std::atomic<bool> shortcut_held{false};

  // The live item's last text, held by the tray's live-state listener.
  std::mutex tray_live_mutex;
  std::optional<std::string> tray_live_label;

  bool signed_in() { return hooks.signed_in && hooks.signed_in(*this); }
  Pengaturan settings_copy() {
    std::lock_guard lock(settings_mutex);
    return settings;
  }
};

// Makes the start-up entry follow `enabled`; failures are ignored.
void apply_autostart(AppState& app, bool enabled);
// One desktop notification; failures are ignored.
void notify(AppState& app, std::string_view title, std::string_view body);
// A notification whose click is reported with `id` to the notification-click hook.
Status show_desktop_notification(AppState& app, std::int32_t id, std::string_view title, std::string_view body);
// The one way the program asks the desktop to open an address, a settings
// page or a folder.
Status open_in_shell(AppState& app, std::string_view target);

}  // namespace talvoro
