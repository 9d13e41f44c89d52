// Start-up: the base-URL check, the shell's components in their order, the
// application configuration on a thread of its own, the setup step and the
// windowing event loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/api/shell.h"
#include "src/ipc/dispatcher.h"
#include "src/shell/setup.h"
#include "src/shell/state.h"

namespace talvoro {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Owns the application once setup made it, and turns the shell's events into
// calls of the dispatcher and of the desktop module.
class AppHost {
 public:
  explicit AppHost(GrantCheck grants) : grants_(std::move(grants)) {}
  // Shuts the modules down when nobody did, so that none is destroyed while
  // another one's shut-down (a recording's finish) still calls it.
  ~AppHost() { shut_down(); }
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  // Forwarders for the shell; events that arrive before setup are dropped
  // (command calls are refused with plain text).
  platform::ShellHandlers handlers();
  // Runs the setup step and installs the shell's and every module's commands.
  Status setup(AppEnv env, AppModules modules, SetupOptions options);
  // Before the runtime stops: every module's shut-down, last attached first;
  // events and commands are dropped from here on. Runs once.
  void shut_down();

  AppState* state() { return state_.get(); }
  Dispatcher* dispatcher() { return dispatcher_.get(); }

 private:
  GrantCheck grants_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::atomic<bool> ready_{false};
  bool shut_down_ = false;
};

// The shell's own commands (settings and application commands).
void register_shell_commands(Dispatcher& d);

struct StartupConfig {
  std::string built_base_url;
  bool dev_build = false;
  std::vector<std::string> argv;
  std::string build_channel;
  // Builds the application configuration, the embedded pages and the window
  // icon; runs on the 8 MiB thread.
  std::function<Status()> build_context;
  // Hands what build_context made to the shell, on the calling (UI) thread
  // once the configuration thread has ended.
  std::function<void()> apply_context;
  GrantCheck grants;
  // The subsystems of this run, chosen by the composition root.
  AppModules modules;
};

// The whole start and run: the exit code, or the fatal text that ends
// start-up before any window is shown.
Result<int> run_application(AppEnv env, AppHost& host, StartupConfig config);

}  // namespace talvoro
