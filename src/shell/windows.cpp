/*
 * Creates the shell's windows on demand and decides which of them the user sees. The show
 * functions test whether a window exists, build it from window_options when it does not, place it
 * if needed and then reveal it. The main window receives its route in the page address at creation
 * and through a nav:goto event afterwards. Session and onboarding state choose between the main
 * and onboarding windows, and the commands registered at the end give pages access to the same
 * functions.
 */
#include "src/shell/windows.h"

#include <algorithm>

#include "core/src/shell/geometry.h"
#include "src/shell/base_url.h"
#include "src/shell/state.h"

namespace talvoro {
namespace {

constexpr std::uint32_t kFirstWindows11Build = 22000;
constexpr std::size_t kMaxRouteBytes = 200;

// Windows 11 still reports major version 10, so the build number decides. An unreadable version
// counts as not Windows 11, which turns off both transparency and Mica.
bool is_windows11(AppState& app) {
  auto v = app.env.os.os_version();
  return v && v->family == platform::OsVersion::Family::windows && v->build >= kFirstWindows11Build;
}

geometry::Area area_of(const platform::Monitor& m) {
  return {static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
          static_cast<double>(m.height), m.scale};
}

bool route_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == '_';
}

AppError session_ended() {
  return app_error_new(AppErrorCode::unauthorized, "Sesi aplikasi sudah berakhir. Masuk lagi untuk melanjutkan.");
}

// Returns false when the window could not be made, which includes the case where another caller
// made it first. Callers must therefore not take false to mean that no window exists.
bool create(AppState& app, std::string_view label, std::string_view route = kDefaultRoute) {
  return app.env.shell.windows().create_window(window_options(label, app.base_url, is_windows11(app), route)).ok();
}

}  // namespace

// The result goes into the page address and into the nav:goto payload, so both ways of navigating
// accept the same routes. The emptiness test has to precede front(), which is undefined on an
// empty view. A rejected route is replaced whole, not repaired: "/a//b" gives "/beranda", not
// "/a/b".
std::string sanitize_nav_path(std::string_view route) {
  const bool ok = !route.empty() && route.front() == '/' && route.size() <= kMaxRouteBytes &&
                  route.find("//") == std::string_view::npos &&
                  std::all_of(route.begin(), route.end(), route_char);
  return std::string(ok ? route : kDefaultRoute);
}

// Fields not set here keep the defaults of WindowOptions. Windows created with visible = false
// need a later show, which leaves time to place them or apply a backdrop before they appear.
platform::WindowOptions window_options(std::string_view label, std::string_view base_url, bool windows11,
                                       std::string_view route) {
  platform::WindowOptions o;
  o.label = std::string(label);
  o.title = "talvoro";
  if (label == kMainLabel) {
    o.page = "index.html#" + sanitize_nav_path(route);
    o.title = staging_title("talvoro", base_url);
    o.width = 1200, o.height = 800;
    o.min_width = 960, o.min_height = 600;
    o.decorations = false;
    o.visible = false;
    o.centered = true;
    // Mica is drawn behind the page, so the window must be created transparent wherever apply_mica
    // may succeed.
    o.transparent = windows11;
  } else if (label == kOnboardingLabel) {
    o.page = "index.html#/onboarding";
    o.title = staging_title("talvoro", base_url);
    o.width = 720, o.height = 560;
    o.resizable = false;
    o.maximizable = false;
    o.decorations = false;
    o.centered = true;
  } else if (label == kLiveLabel) {
    o.page = "index.html#/panel";
    o.title = staging_title("talvoro \u2014 Panel live", base_url);
    o.width = 400, o.height = 720;
    o.min_width = 360, o.min_height = 480;
    o.maximizable = false;
    o.decorations = false;
    o.visible = false;
    o.always_on_top = true;
  } else if (label == kPillLabel) {
    o.page = "index.html#/pil";
    o.width = 420, o.height = 120;
    o.resizable = false;
    o.decorations = false;
    o.skip_taskbar = true;
    o.always_on_top = true;
    o.focused = false;
    o.visible = false;
    o.transparent = true;
  } else {
    // Any label not matched above gets the tray popup's options, so a new window needs its own
    // branch before this one.
    o.page = "index.html#/tray";
    o.width = 360, o.height = 520;
    // The popup's flyout fills the window.
    o.surface = platform::PageSurface::sheet;
    o.resizable = false;
    o.decorations = false;
    o.skip_taskbar = true;
    o.always_on_top = true;
    o.visible = false;
  }
  return o;
}

void bring_to_front(AppState& app, std::string_view label) {
  auto& w = app.env.shell.windows();
  (void)w.unminimize(label);
  (void)w.show(label);
  (void)w.set_focus(label);
  // These three are created always on top. The workaround below ends by clearing that flag, which
  // would let them sink behind other windows.
  if (label == kLiveLabel || label == kTrayLabel || label == kPillLabel) return;
  auto focused = w.is_focused(label);
  if (focused && *focused) return;
  // Some window managers refuse the focus to a window that was not clicked;
  // a moment on top brings it forward all the same.
  (void)w.set_always_on_top(label, true);
  (void)w.set_focus(label);
  (void)w.set_always_on_top(label, false);
}

// Returns true only when the backdrop was really applied; show_main_window keeps that answer in
// app.mica, and the theme handler reads it to decide on a renewal.
bool apply_mica(AppState& app, std::string_view label, bool dark) {
  if (!is_windows11(app)) return false;
  return app.env.shell.windows().apply_backdrop(label, dark).ok();
}

void show_main_window(AppState& app, std::optional<std::string_view> route) {
  auto& w = app.env.shell.windows();
  if (!w.window_exists(kMainLabel)) {
    if (create(app, kMainLabel, route.value_or(kDefaultRoute))) {
      // Done while the new window is still hidden, so it appears with its backdrop. An unreadable
      // theme is treated as light.
      if (is_windows11(app)) {
        auto theme = w.theme(kMainLabel);
        const bool dark = theme && *theme == Tema::gelap;
        app.mica = apply_mica(app, kMainLabel, dark);
      }
      bring_to_front(app, kMainLabel);
      return;
    }
    // Another caller (the tray, a notification, a second start) may have
    // made it meanwhile: this caller's route still goes to it.
    if (!w.window_exists(kMainLabel)) return;
  }
  // Reached only when the window was made by an earlier or a competing call. Without a route the
  // page stays where it is.
  if (route) {
    OrderedJson payload = OrderedJson::object();
    payload["route"] = sanitize_nav_path(*route);
    (void)app.events.emit_json(kMainLabel, "nav:goto", payload);
  }
  bring_to_front(app, kMainLabel);
}

// Unlike the other windows, this one is created visible, so a fresh one needs no bring_to_front.
void show_onboarding(AppState& app) {
  if (app.env.shell.windows().window_exists(kOnboardingLabel)) {
    bring_to_front(app, kOnboardingLabel);
    return;
  }
  (void)create(app, kOnboardingLabel);
}

void show_live_panel(AppState& app) {
  auto& w = app.env.shell.windows();
  if (w.window_exists(kLiveLabel)) {
    bring_to_front(app, kLiveLabel);
    return;
  }
  if (!create(app, kLiveLabel)) return;
  // Placement happens only after creation, so a panel the user has moved stays put on later calls.
  // Without a monitor the window is shown unplaced.
  if (auto m = w.primary_monitor()) {
    const auto p = geometry::live_panel_position(area_of(*m));
    (void)w.set_position(kLiveLabel, p.x, p.y);
  }
  bring_to_front(app, kLiveLabel);
}

void show_pill(AppState& app) {
  auto& w = app.env.shell.windows();
  // Creation is skipped for an existing pill, but the placement below runs on each call and
  // follows a changed monitor.
  if (!w.window_exists(kPillLabel) && !create(app, kPillLabel)) return;
  if (auto m = w.primary_monitor()) {
    const auto p = geometry::pill_position(area_of(*m));
    (void)w.set_position(kPillLabel, p.x, p.y);
  }
  // Shown without taking the keyboard focus from the meeting.
  (void)w.show(kPillLabel);
}

void hide_pill(AppState& app) {
  auto& w = app.env.shell.windows();
  if (w.window_exists(kPillLabel)) (void)w.hide(kPillLabel);
}

bool ensure_tray_popup(AppState& app) {
  return app.env.shell.windows().window_exists(kTrayLabel) || create(app, kTrayLabel);
}

void show_main_or_onboarding(AppState& app) {
  const bool done = app.settings_copy().onboarding_selesai;
  const bool session = app.signed_in();
  if (session && done) {
    show_main_window(app);
    return;
  }
  auto& w = app.env.shell.windows();
  // Signed out with onboarding done, a main window already on screen is kept and no onboarding
  // window is opened over it. If it is hidden or its visibility cannot be read, onboarding is
  // shown instead.
  if (!session && done && !w.window_exists(kOnboardingLabel) && w.window_exists(kMainLabel)) {
    auto visible = w.is_visible(kMainLabel);
    if (visible && *visible) {
      bring_to_front(app, kMainLabel);
      return;
    }
  }
  show_onboarding(app);
}

void finish_onboarding(AppState& app) {
  // Only a change is saved; a failed save is ignored and the windows are not
  // told (they are closing or opening anew).
  if (!app.settings_copy().onboarding_selesai) {
    (void)app.settings.update(
        [](Pengaturan& s) -> AppResult<void> {
          s.onboarding_selesai = true;
          return {};
        },
        {.announce = false});
  }
  // Runs even when the flag was already set, and reads the settings again after the update.
  apply_autostart(app, app.settings_copy().autostart);
  show_main_window(app);
  auto& w = app.env.shell.windows();
  // Destroyed rather than hidden, and only after the main window was asked for, so the screen is
  // not left empty between the two.
  if (w.window_exists(kOnboardingLabel)) (void)w.destroy_window(kOnboardingLabel);
}

void register_window_commands(Dispatcher& d) {
  d.on_async("show_main", [](CommandContext ctx, Json args) -> rt::Task<CommandResult> {
    AppState& app = ctx.app;
    if (!app.signed_in()) {
      show_onboarding(app);
    } else {
      auto it = args.find("route");
      // A route that is absent, null or not a string only brings the window forward. The string
      // passed on lives in args, which the coroutine holds by value, so it outlives the call.
      if (it != args.end() && it->is_string()) {
        show_main_window(app, it->get_ref<const std::string&>());
      } else {
        show_main_window(app);
      }
    }
    auto& w = app.env.shell.windows();
    if (w.window_exists(kTrayLabel)) (void)w.hide(kTrayLabel);
    co_return std::string("null");
  });
  d.on_async("onboarding_done", [](CommandContext ctx, Json) -> rt::Task<CommandResult> {
    AppState& app = ctx.app;
    // The session test comes before any effect: a refused call stops no monitor, saves nothing and
    // leaves the windows alone.
    if (!app.signed_in()) co_return fail(session_ended());
    app.recording().stop_level_monitor();
    finish_onboarding(app);
    co_return std::string("null");
  });
  d.on_sync("panel_show", [](CommandContext& ctx, const Json&) -> CommandResult {
    if (!ctx.app.signed_in()) return fail(session_ended());
    show_live_panel(ctx.app);
    return std::string("null");
  });
}

}  // namespace talvoro
