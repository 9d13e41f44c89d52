/*
 * Reacts to what a window reports by acting on the shared application state. Hiding the tray popup
 * leaves an instant there, and a theme report is compared with the last one stored there before
 * the pages are told. Results of the window calls made here are dropped.
 */
#include "src/shell/window_events.h"

#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {

void on_window_event(AppState& app, const platform::WindowEvent& e) {
  auto& w = app.env.shell.windows();
  using K = platform::WindowEventKind;
  switch (e.kind) {
    case K::close_requested:
      // The shell never closes a window by itself; a close only hides it.
      (void)w.hide(e.label);
      return;
    case K::focus_gained:
      if (e.label == kMainLabel || e.label == kTrayLabel) app.updater().spawn_update_check();
      return;
    case K::focus_lost: {
      if (e.label != kTrayLabel) return;
      auto visible = w.is_visible(kTrayLabel);
      // A missing, unreadable or already hidden popup stops here, so the stored instant marks a
      // real hide.
      if (!visible || !*visible) return;
      (void)w.hide(kTrayLabel);
      *app.tray_popup_hidden_at.lock() = app.env.runtime.time().now();
      return;
    }
    case K::theme_changed: {
      const Tema tema = e.theme;
      {
        // Every window reports the change; only the first one counts.
        auto last = app.last_theme.lock();
        if (*last == tema) return;
        *last = tema;
      }
      // The lock on last_theme ended with the block above, so it is not held while the event goes
      // out.
      OrderedJson payload = OrderedJson::object();
      payload["tema"] = std::string(serialize_tema(tema));
      (void)app.events.emit_json("", "theme:changed", payload);
      if (app.mica && w.window_exists(kMainLabel)) (void)apply_mica(app, kMainLabel, tema == Tema::gelap);
      return;
    }
  }
}

}  // namespace talvoro
