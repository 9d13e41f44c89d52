// settings_get and settings_update.
#pragma once

#include "core/src/base/json.h"
#include "src/ipc/dispatcher.h"

namespace talvoro {

// The settings record in its compact form.
std::string settings_get(AppState& app);
// Checks and applies the keys of `patch` in their fixed order, saves the file
// and then applies the start-up entry and the release channel when they
// changed; answers the whole record.
CommandResult settings_update(AppState& app, const Json& patch);

void register_settings_commands(Dispatcher& d);

}  // namespace talvoro
