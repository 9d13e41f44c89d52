#include "src/shell/state.h"

namespace talvoro {

std::string_view serialize_tema(Tema t) { return t == Tema::gelap ? "gelap" : "terang"; }

AppState::AppState(AppEnv e, AppHooks h, std::string url, AppPaths p, Pengaturan s)
    : env(e),
      hooks(std::move(h)),
      events(e.shell),
      base_url(std::move(url)),
      paths(std::move(p)),
      settings(std::move(s)) {
  applied_channel = static_cast<std::uint8_t>(settings.kanal_pembaruan);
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
