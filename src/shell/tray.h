// The notification-area icon: its menu and texts, the recording badge, the
// tray popup next to the icon, and what each menu item does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/src/live/live_state.h"
#include "platform/api/shell.h"

namespace talvoro {

class AppState;

inline constexpr std::string_view kTrayId = "talvoro";
inline constexpr std::int64_t kDetectionPauseMs = 3'600'000;

// The multiplier as the shortest text that reads back as the same number,
// with "," for the decimal point (1.5 gives "1,5", 2.0 gives "2").
std::string format_quota_multiplier(double m);

struct LiveLabel {
  std::string text;  // as it goes into the menu ("&&" shows one "&")
  bool enabled = true;
  bool operator==(const LiveLabel&) const = default;
};
// The live item for a live state, or none when the item is left out.
std::optional<LiveLabel> live_toggle_label(const LiveStateSnapshot& s);

// The menu for a running recording or none; reads the live state when one runs.
platform::Menu build_tray_menu(AppState& app, bool recording);
// Rebuilds the menu from the recording state and sets it; failures ignored.
void refresh_tray_menu(AppState& app);
// Tooltip, menu and badge of a running recording or of none.
void set_tray_recording(AppState& app, bool recording);
// The tray icon of setup: id "talvoro", tooltip "talvoro", the idle menu.
Status create_tray(AppState& app);
// Listener of "live:state": rebuilds the menu on the UI thread when the live
// item's text changed.
void on_live_state_for_tray(AppState& app, std::string_view payload_json);
// A left click (on its release) opens or closes the tray popup.
void on_tray_icon_click(AppState& app, const platform::TrayEvent& event);
// A chosen menu item, by id; unknown ids are ignored.
void on_tray_menu(AppState& app, std::string_view item_id);

}  // namespace talvoro
