// The command grants of the five windows, fixed when the program is built
// (generated from src/config/grants.json). The command bridge asks
// window_may_call before any handler runs; a refused call runs nothing.
#pragma once

#include <span>
#include <string_view>

namespace talvoro::config {

// The shell's own commands, named by service and command. Listening is granted
// to every window; dragging to main, onboarding and live; maximize to main.
inline constexpr std::string_view kShellListen = "event|listen";
inline constexpr std::string_view kShellUnlisten = "event|unlisten";
inline constexpr std::string_view kShellStartDragging = "window|start_dragging";
inline constexpr std::string_view kShellToggleMaximize = "window|toggle_maximize";

// True when the window with this exact label is granted the command (an
// application command by its own name, a shell command as above). Unknown
// labels and unknown commands are refused; the match is exact and
// case-sensitive. Only pages of the embedded assets may call at all: the shell
// checks the page's origin before it asks.
bool window_may_call(std::string_view window_label, std::string_view command);

// The gate of every command call and shell operation: the page is one of the
// embedded pages (its origin is the shell's own) and the window is granted it.
bool gate_allows(std::string_view window_label, std::string_view page_origin, std::string_view command);

// The five window labels, and every granted command name in byte order.
std::span<const std::string_view> window_labels();
std::span<const std::string_view> granted_commands();

}  // namespace talvoro::config
