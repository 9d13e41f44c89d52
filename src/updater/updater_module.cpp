/*
 * Builds the updater for one run of the application and ties it to the settings, windows,
 * notifications, events and busy gate. attach creates the host adapter and the updater and must
 * come before start_background, which spawns the periodic check. shut_down stops that task and
 * cancels a running download. The other entry points forward to the updater and do nothing while
 * there is none; calls in the opposite direction go through Host, which answers from AppState.
 */
#include "src/updater/updater_module.h"

#include "build_config.h"
#include "src/account/auth_module.h"
#include "src/shell/event_emitter.h"
#include "src/shell/settings_store.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

// 1u << 20 is 1048576 bytes, or 1 MiB, the largest response body this client is set to accept.
constexpr std::size_t kManifestCap = 1u << 20;

// The updater's own HTTP client; one with default settings when that fails.
std::shared_ptr<http::Client> make_client(rt::Runtime& runtime) {
  http::ClientConfig config;
  config.user_agent = "talvoro-desktop/" + std::string(build::kVersion);
  config.request_timeout = std::chrono::seconds(15);
  config.max_body_bytes = kManifestCap;
  if (auto made = http::Client::create(runtime, config)) return *made;
  auto fallback = http::Client::create(runtime, http::ClientConfig{});
  return fallback ? *fallback : nullptr;
}

}  // namespace

// Holds references only, so the AppState and the RestartRequest must outlive it.
class UpdaterSubsystem::Host final : public updater::UpdaterHost {
 public:
  Host(AppState& app, RestartRequest& restart) : app_(app), restart_(restart) {}

  bool recording_idle() override { return !app_.recording().recording_running(); }
  bool online() override {
    AuthModule* backend = app_.account().backend();
    // The account backend's network state decides when there is a backend; otherwise the
    // application's own flag does.
    return backend ? backend->net().online() : app_.online.load();
  }
  bool automatic_updates() override { return app_.settings_copy().pembaruan_otomatis; }
  KanalPembaruan update_channel() override { return app_.settings_copy().kanal_pembaruan; }
  void change_settings(const std::function<bool(Pengaturan&)>& change) override {
    // A change with nothing to store is refused, so nothing is saved or announced.
    (void)app_.settings.update([&](Pengaturan& p) -> AppResult<void> {
      if (change(p)) return {};
      return Unexpected{app_error_default(AppErrorCode::invalid_input)};
    });
  }
  bool window_visible(std::string_view label) override {
    auto visible = app_.env.shell.windows().is_visible(label);
    return visible.ok() && *visible;
  }
  Status show_notification(const platform::Notification& n, std::function<void(bool)> on_shown) override {
    return app_.env.shell.notifications().show_notification_reported(n, std::move(on_shown));
  }
  void close_notification(std::int32_t id) override { app_.env.shell.notifications().close_notification(id); }
  void emit_updater_state(const OrderedJson& snapshot) override { (void)talvoro::emit_updater_state(app_.events, snapshot); }
  void show_main_window(std::string_view route) override { talvoro::show_main_window(app_, route); }
  void restart_app() override {
    // Recorded before the exit begins, so the wish to restart is already in place when the program
    // ends.
    restart_.request();
    app_.env.shell.exit(0);
  }

 private:
  AppState& app_;
  RestartRequest& restart_;
};

// An empty update_base selects the update host fixed by the build.
UpdaterSubsystem::UpdaterSubsystem(platform::Installer& installer, RestartRequest& restart, std::string update_base)
    : installer_(installer),
      restart_(restart),
      update_base_(update_base.empty() ? std::string(build::kUpdateHost) : std::move(update_base)) {}

// Defined here because deleting host_ needs the complete Host type, which only this source file
// has.
UpdaterSubsystem::~UpdaterSubsystem() = default;

void UpdaterSubsystem::attach(AppState& app) {
  // The updater keeps a plain reference to the host, so the host is created first and has to stay
  // as long as the updater does.
  host_ = std::make_unique<Host>(app, restart_);
  updater::UpdaterConfig config;
  config.update_base = update_base_;
  config.initial_channel = app.settings_copy().kanal_pembaruan;
  config.component.current_version = std::string(build::kVersion);
  config.component.target = std::string(build::kUpdateTarget);
  config.component.public_key = std::string(build::kUpdaterPublicKey);
  config.component.user_agent = "talvoro-desktop/" + std::string(build::kVersion);
  // The install mode of the configuration, "passive": no questions asked.
  config.component.installer_args = {"--passive"};
  // Ties downloads to the run: request_stop in shut_down reaches them through this token.
  config.component.download.cancel = run_.get_token();
  updater_ = std::make_shared<updater::Updater>(app.env.runtime, app.busy_gate, *host_, installer_,
                                                make_client(app.env.runtime), std::move(config));
  // Coming back online starts a check when one is due.
  if (AuthModule* backend = app.account().backend()) {
    // Weak, so the registered callback does not keep the updater alive; once it is gone, lock()
    // gives null and nothing is started.
    std::weak_ptr<updater::Updater> weak = updater_;
    backend->net().on_turned_on([weak] {
      if (auto u = weak.lock()) u->spawn_update_check();
    });
  }
}

void UpdaterSubsystem::register_commands(Dispatcher& d) { register_updater_commands(d); }

void UpdaterSubsystem::start_background(AppState& app) {
  periodic_ = app.env.runtime.spawn(updater_->periodic_update_check());
}

void UpdaterSubsystem::shut_down(AppState&) {
  // The periodic task goes first so that it starts no further check, then a running download is
  // cancelled, and last the updater gives back the gate, which also ends a waiting install
  // command.
  periodic_.abort();
  run_.request_stop();
  if (updater_) updater_->shut_down();
}

void UpdaterSubsystem::on_notification_click(std::optional<std::int32_t> id) {
  if (updater_) updater_->on_notification_click(id);
}

void UpdaterSubsystem::set_update_channel(KanalPembaruan channel) {
  if (updater_) updater_->set_update_channel(channel);
}

void UpdaterSubsystem::spawn_update_check() {
  if (updater_) updater_->spawn_update_check();
}

rt::Task<void> UpdaterSubsystem::check_for_update(bool download) {
  if (!updater_) co_return;
  // A second owner keeps the updater alive across the suspension. The check runs as a manual one,
  // so a recording does not make it be skipped.
  auto keep = updater_;
  (void)co_await keep->check_for_update(true, download);
}

void UpdaterSubsystem::on_update_ready() {
  if (updater_) updater_->on_update_ready();
}

}  // namespace talvoro
