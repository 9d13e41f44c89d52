// Wires the desktop shell's parts (windows, window events, tray, shortcut,
// links) into the application's hooks and the dispatcher.
#pragma once

#include "src/ipc/dispatcher.h"
#include "src/shell/state.h"

namespace talvoro {

// Fills the hooks of the setup step and of the shell's events that belong to
// the desktop shell; hooks already set are kept.
void install_desktop_hooks(AppHooks& hooks);
// show_main, onboarding_done, panel_show and shortcut_set.
void register_desktop_commands(Dispatcher& d);

// The embedded interface as the shell serves it, under the policy `csp`.
platform::PageSource embedded_page_source(std::string csp);

}  // namespace talvoro
