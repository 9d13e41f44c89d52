// The setup step: run once on the main thread before any window exists. It
// resolves the folders, loads the settings, creates the one AppState and
// starts the services around the shell in their fixed order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/file_system.h"
#include "core/src/settings/pengaturan.h"
#include "base/result.h"
#include "src/shell/state.h"

namespace talvoro {

struct SetupOptions {
  std::string base_url;                 // as validated by start-up
  std::vector<std::string> argv;        // the program's path first
  std::vector<std::string> link_schemes{"talvoro"};
  std::string build_channel;            // the build's release channel text
};

// The settings at start: the file's record; when there is none, or it cannot
// be read or is damaged, the defaults with the release channel of the build.
Pengaturan load_startup_settings(FileSystem& files, const std::filesystem::path& path,
                                 std::string_view build_channel);

// The first argument longer than 8 bytes that begins with "talvoro:" (ASCII
// case ignored), the program's path included.
std::optional<std::string> find_deep_link_arg(const std::vector<std::string>& args);

// The arguments a restart after an update starts the program with: those of
// this start without its "talvoro:" links, which were handled once already (a
// sign-in link handed on again would start a stale exchange).
std::vector<std::string> restart_args(const std::vector<std::string>& args);

// Creates the AppState; an error fails start-up.
// Missing modules are their NotBuilt* objects.
Result<std::unique_ptr<AppState>> setup_app_state(AppEnv env, AppModules modules, SetupOptions options);

}  // namespace talvoro
