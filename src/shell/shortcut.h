// The global recording shortcut: the text the user enters and its canonical
// form, the registration with the system, and what a key press does.
#pragma once

#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "platform/api/shell.h"
#include "src/ipc/dispatcher.h"

namespace talvoro {

class AppState;

// "ctrl + alt + n" → "Ctrl+Alt+N": modifiers in the order Ctrl, Alt, Shift,
// then one letter, digit or F1–F12; code 18 with the user's text otherwise.
AppResult<std::string> canonical_shortcut(std::string_view text);
// "Ctrl+Alt+N" → "Control+Alt+KeyN", the naming of the shortcut facility.
std::string registration_form(std::string_view stored);

// Registers `text` (stored form) as the only global shortcut of the program.
AppResult<void> apply_shortcut(AppState& app, std::string_view text);
// The command: validates, registers, stores and answers the settings record.
CommandResult shortcut_set(AppState& app, std::string_view text);
// A press of the registered combination toggles the recording, once per
// press: auto-repeated presses before the release are ignored.
void on_global_shortcut(AppState& app, std::string_view accelerator, platform::KeyState state);

void register_shortcut_commands(Dispatcher& d);

}  // namespace talvoro
