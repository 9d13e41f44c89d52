// The five windows: how each is created, placed, shown and brought forward,
// the route check of the main window, the choice between the main and the
// onboarding window and the end of onboarding. No operation here reports an
// error: a failed window call is ignored and the steps after a failed
// creation are skipped. Any thread (the shell hands each call to its loop).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/api/shell.h"
#include "src/ipc/dispatcher.h"

namespace talvoro {

class AppState;

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kOnboardingLabel = "onboarding";
inline constexpr std::string_view kLiveLabel = "live";
inline constexpr std::string_view kPillLabel = "pil";
inline constexpr std::string_view kTrayLabel = "tray";
inline constexpr std::string_view kDefaultRoute = "/beranda";

// The route when it is acceptable ("/" first, at most 200 bytes, no "//",
// only ASCII letters, digits, "-", "/" and "_"), else "/beranda".
std::string sanitize_nav_path(std::string_view route);

// The creation options of a window; `route` is used by the main window only.
platform::WindowOptions window_options(std::string_view label, std::string_view base_url, bool windows11,
                                       std::string_view route = kDefaultRoute);

void show_main_window(AppState& app, std::optional<std::string_view> route = std::nullopt);
void show_onboarding(AppState& app);
void show_live_panel(AppState& app);
void show_pill(AppState& app);
void hide_pill(AppState& app);
// Unminimize, show, focus; for the main and onboarding windows also a short
// always-on-top when the focus did not arrive.
void bring_to_front(AppState& app, std::string_view label);
bool apply_mica(AppState& app, std::string_view label, bool dark);
void show_main_or_onboarding(AppState& app);
void finish_onboarding(AppState& app);
// Creates the tray popup when it does not exist yet; false when that fails.
bool ensure_tray_popup(AppState& app);

// show_main, onboarding_done and panel_show.
void register_window_commands(Dispatcher& d);

}  // namespace talvoro
