// The one handler of every window's events: a close only hides, focus on the
// main window or the tray popup starts an update check when one is due, the
// tray popup hides when it loses the focus, and the system theme is followed.
#pragma once

#include "platform/api/shell.h"

namespace talvoro {

class AppState;

void on_window_event(AppState& app, const platform::WindowEvent& event);

}  // namespace talvoro
