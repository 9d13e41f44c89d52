// The shell's small commands: application information, clipboard, web pages,
// the theme, the microphone privacy page and the window and panel commands.
#pragma once

#include <optional>
#include <string>

#include "core/src/base/json.h"
#include "platform/api/os_version.h"
#include "src/ipc/dispatcher.h"

namespace talvoro {

inline constexpr std::size_t kMaxClipboardBytes = 4'194'304;
inline constexpr std::string_view kMicPrivacyPage = "ms-settings:privacy-microphone";

// {"version", "os", "os_build", "mica"}.
OrderedJson app_info(std::string_view base_url, const std::optional<platform::OsVersion>& os, bool mica);
// The site path that `target` names ("/jadwal", "/notulen/{id}", ...), or none.
std::optional<std::string> web_path_for(const Json& target);

CommandResult clipboard_write(AppState& app, const std::string& text);
StagedResult open_web(AppState& app, const Json& target);
StagedResult open_mic_privacy_settings(AppState& app);
std::string theme_get(AppState& app, std::string_view label);
CommandResult panel_set_mode(AppState& app, const std::string& mode);
void panel_set_always_on_top(AppState& app, bool enabled);
void win_toggle_maximize(AppState& app, std::string_view label);

void register_app_commands(Dispatcher& d);

}  // namespace talvoro
