// The updater behind the updater seam: the Updater on the application state,
// its six commands, the periodic check, the notice clicks, the checks that
// coming back online starts, and the restart after an install.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/api/installer.h"
#include "src/ipc/dispatcher.h"
#include "src/shell/modules.h"
#include "src/updater/updater.h"

namespace talvoro {

// Set by an install that succeeded: main ends the run, frees what a new copy
// claims (the single-instance lock) and starts the program again.
class RestartRequest {
 public:
  void request() { requested_ = true; }
  bool requested() const { return requested_; }

 private:
  std::atomic<bool> requested_{false};
};

class UpdaterSubsystem : public UpdaterModule {
 public:
  // `update_base`: the update host; the build's own unless a test names its stand-in.
  UpdaterSubsystem(platform::Installer& installer, RestartRequest& restart, std::string update_base = {});
  ~UpdaterSubsystem() override;

  void attach(AppState& app) override;
  void register_commands(Dispatcher& d) override;
  void start_background(AppState& app) override;
  void shut_down(AppState& app) override;

  void on_notification_click(std::optional<std::int32_t> id) override;
  void set_update_channel(KanalPembaruan channel) override;
  void spawn_update_check() override;
  rt::Task<void> check_for_update(bool download) override;
  void on_update_ready() override;

  // The updater of this run; null before attach.
  updater::Updater* core() { return updater_.get(); }

 private:
  class Host;
  platform::Installer& installer_;
  RestartRequest& restart_;
  std::string update_base_;
  std::unique_ptr<Host> host_;
  std::shared_ptr<updater::Updater> updater_;
  rt::TaskHandle periodic_;
  // Ends the installer downloads still running when the run ends.
  std::stop_source run_;
};

// updater_state, updater_check, updater_download, updater_install_restart,
// updater_snooze and updater_window_opened.
void register_updater_commands(Dispatcher& d);

}  // namespace talvoro
