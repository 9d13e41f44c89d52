/*
 * Builds the application state and passes notifications, the start-up entry and open requests on
 * to the shell, the settings store and the opener.
 */
#include "src/shell/state.h"

namespace talvoro {

// Members are initialised in the order of their declaration, so paths is ready when settings reads
// settings_file from it. The modules do not exist yet when settings receives *this.
AppState::AppState(AppEnv e, AppModules m, std::string url, AppPaths p, Pengaturan s)
    : env(e),
      events(e.shell),
      base_url(std::move(url)),
      paths(std::move(p)),
      settings(*this, paths.settings_file, std::move(s)),
      modules_(std::move(m)) {
  // Fills the slots the caller left empty, because the accessors dereference them without a check.
  modules_.fill_not_built();
}

void apply_autostart(AppState& app, bool enabled) { app.settings.apply_autostart(enabled); }

void notify(AppState& app, std::string_view title, std::string_view body) {
  (void)app.env.shell.notifications().show_notification({std::nullopt, std::string(title), std::string(body)});
}

Status show_desktop_notification(AppState& app, std::int32_t id, std::string_view title, std::string_view body) {
  return app.env.shell.notifications().show_notification({id, std::string(title), std::string(body)});
}

Status open_in_shell(AppState& app, std::string_view target) { return app.env.opener.open(target); }

// The target is taken by value: the coroutine may still be suspended when the caller's string is
// gone.
rt::Task<Status> open_in_shell_off_thread(AppState& app, std::string target) {
  // A named callable: GCC 12 mishandles temporaries with captures inside co_await.
  auto open = [&opener = app.env.opener, target = std::move(target)] { return opener.open(target); };
  co_return co_await app.env.runtime.run_blocking(std::move(open));
}

}  // namespace talvoro
