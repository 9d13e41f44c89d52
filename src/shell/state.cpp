#include "src/shell/state.h"

namespace talvoro {

AppState::AppState(AppEnv e, AppModules m, std::string url, AppPaths p, Pengaturan s)
    : env(e),
      events(e.shell),
      base_url(std::move(url)),
      paths(std::move(p)),
      settings(s),
      modules_(std::move(m)) {
  applied_channel = static_cast<std::uint8_t>(s.kanal_pembaruan);
  modules_.fill_not_built();
}

void apply_autostart(AppState& app, bool enabled) {
  app.applied_autostart = enabled ? 1 : 0;
  auto& entry = app.env.shell.autostart();
  (void)(enabled ? entry.enable_autostart() : entry.disable_autostart());
}

void notify(AppState& app, std::string_view title, std::string_view body) {
  (void)app.env.shell.notifications().show_notification({std::nullopt, std::string(title), std::string(body)});
}

Status show_desktop_notification(AppState& app, std::int32_t id, std::string_view title, std::string_view body) {
  return app.env.shell.notifications().show_notification({id, std::string(title), std::string(body)});
}

Status open_in_shell(AppState& app, std::string_view target) { return app.env.opener.open(target); }

}  // namespace talvoro
