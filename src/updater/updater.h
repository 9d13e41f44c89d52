// The updater: its record and the update-ready notice, the checks (on
// demand, hourly when due, every six hours), the download, the installation
// with restart, and what the six updater commands answer. It reaches the rest
// of the application only through UpdaterHost.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/http/http_client.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/settings/pengaturan.h"
#include "core/src/updater/manifest.h"
#include "core/src/updater/updater_state.h"
#include "platform/api/installer.h"
#include "platform/api/shell.h"
#include "src/updater/update_component.h"

namespace talvoro::updater {

inline constexpr std::int32_t kUpdateNoticeId = 202602;

// What the updater uses of the application. Every method may be called from
// any thread; none may call back into the updater.
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  virtual bool recording_idle() = 0;  // the recording status is "idle"
  virtual bool online() = 0;
  virtual bool automatic_updates() = 0;  // pembaruan_otomatis
  virtual KanalPembaruan update_channel() = 0;
  // Runs `change` under the settings lock; saves when it returns true (a
  // failed save is ignored).
  virtual void change_settings(const std::function<bool(Pengaturan&)>& change) = 0;
  // False for a window that does not exist or whose state cannot be read.
  virtual bool window_visible(std::string_view label) = 0;
  // Shows a desktop notification; `on_shown` as Notifications::show_notification_reported.
  virtual Status show_notification(const platform::Notification& n, std::function<void(bool shown)> on_shown) = 0;
  virtual void close_notification(std::int32_t id) = 0;
  virtual void emit_updater_state(const OrderedJson& snapshot) = 0;
  virtual void show_main_window(std::string_view route) = 0;
  // Ends the program and starts it anew.
  virtual void restart_app() = 0;
};

struct UpdaterConfig {
  std::string update_base;  // the update host, fixed by the build
  KanalPembaruan initial_channel = KanalPembaruan::beta;
  ComponentConfig component;
  std::chrono::seconds first_check_delay{4};
  std::chrono::seconds check_interval{21600};
  std::int64_t due_after_seconds = 3600;
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(rt::Runtime& runtime, rt::BusyGate& busy_gate, UpdaterHost& host, platform::Installer& installer,
          std::shared_ptr<http::Client> client, UpdaterConfig config);

  // A recording runs or the busy gate is held (by a start, an upload or an install).
  bool is_busy();
  UpdaterStateSnapshot state_snapshot(bool busy);
  UpdaterStateSnapshot snapshot_for_ui(bool busy, bool automatic);
  // Re-sends "updater:state" and shows the update-ready notice when due.
  void on_update_ready();
  void set_updater_error(std::string text);
  void set_update_channel(KanalPembaruan channel);

  rt::Task<AppResult<UpdaterStateSnapshot>> check_for_update(bool manual, bool download);
  rt::Task<void> periodic_update_check();
  rt::Task<void> check_update_if_due();
  void spawn_update_check();

  // The commands' bodies.
  UpdaterStateSnapshot command_state();
  // Answers only on failure; on success the program restarts (and the
  // command ends unanswered when the run shuts down).
  rt::Task<AppError> install_restart();
  UpdaterStateSnapshot snooze(std::string versi);
  std::optional<std::string> window_opened(std::string_view label);
  void on_notification_click(std::optional<std::int32_t> id);
  // The run ends: gives back the gate a successful install kept.
  void shut_down();

 private:
  struct Downloaded {
    FoundUpdate update;
    std::shared_ptr<const std::string> bytes;
    KanalPembaruan channel;
  };

  rt::Task<AppResult<UpdaterStateSnapshot>> run_check(bool manual, bool download, bool busy);
  rt::Task<AppResult<UpdaterStateSnapshot>> download_step(const std::string& address, const UpdateOffer& offer,
                                                          KanalPembaruan channel);
  UpdaterStateSnapshot latest_step(std::optional<KanalPembaruan> channel);
  bool channel_left(KanalPembaruan channel);
  AppError record_failure(std::string text);
  void maybe_show_notice(const std::string& versi);
  template <class F>
  void modify(F change) {
    std::lock_guard lock(record_m_);
    change(record_);
  }
  std::int64_t unix_now() const;
  std::string iso_now() const;

  rt::Runtime& runtime_;
  rt::BusyGate& gate_;
  UpdaterHost& host_;
  platform::Installer& installer_;
  std::shared_ptr<http::Client> client_;
  const UpdaterConfig config_;

  std::mutex record_m_;
  UpdaterStateSnapshot record_;
  std::optional<std::string> notice_in_flight_;  // under record_m_

  std::mutex snooze_m_;
  UpdateSnooze snooze_;

  std::mutex slot_m_;
  std::optional<Downloaded> slot_;

  std::atomic<std::int64_t> last_check_at_{-1};
  std::atomic<bool> check_in_progress_{false};

  // Held from a successful install until the process ends.
  std::mutex install_m_;
  std::optional<rt::BusyGate::WriteGuard> install_guard_;
  rt::Notify run_ended_;
};

}  // namespace talvoro::updater
