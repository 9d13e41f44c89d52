// The command dispatcher between the pages and the native side: the table of
// the 58 commands, the bridge's own checks (grant of the calling window, the
// name, the arguments) and the running of the handlers, synchronous ones at
// once (those that wait for the desktop answer from the runtime when it is
// done) and asynchronous ones as tasks on the runtime.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/base/app_error.h"
#include "core/src/base/json.h"
#include "core/src/runtime/runtime.h"
#include "platform/api/shell.h"

namespace talvoro {

class AppState;

enum class ArgType : std::uint8_t {
  string,
  optional_string,   // string, null or absent
  optional_u32,      // unsigned 32-bit integer, null or absent
  boolean,
  optional_boolean,  // true, false, null or absent
  any,               // any JSON value, null included; must be present
  detection_mode,    // "tanya", "otomatis" or "abaikan"
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  bool async;
  std::span<const ArgSpec> args;
};

// All 58 commands, in the order of their subsystems.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

// The bridge's plain-text refusal of a call's arguments, or none when they fit.
std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& args);

struct CommandContext {
  AppState& app;
  std::string label;  // the calling window, from the native side
  // When the call came in. An asynchronous handler runs later, on the
  // runtime; this orders it against calls answered meanwhile.
  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();
};

// A handler answers the compact JSON text of its value, or an AppError.
using CommandResult = AppResult<std::string>;
using SyncHandler = std::function<CommandResult(CommandContext&, const Json& args)>;
// Must not capture: write it as a plain function or a capture-less lambda.
using AsyncHandler = std::function<rt::Task<CommandResult>(CommandContext, Json args)>;
// A synchronous command that may have to wait for the desktop (a program it
// starts to open a page): it runs at once on the dispatching thread and either
// answers there or hands over a task that answers from the runtime, so that
// the windows are not held while the desktop takes its time.
using StagedResult = rt::NowOrLater<CommandResult>;
using StagedHandler = std::function<StagedResult(CommandContext&, const Json& args)>;
// Whether the window of `label` may call `command`.
// The gate: may the window with this label, showing a page of this origin,
// call this command (or carry out this shell operation)?
using GrantCheck = std::function<bool(std::string_view label, std::string_view origin, std::string_view command)>;

// Answered by a command whose service is not part of this build yet.
AppError not_available_error();

class Dispatcher {
 public:
  Dispatcher(AppState& app, GrantCheck may_call);

  // Installs the handler of a command of the table; a name that is not in
  // the table, or of the other kind, is a programming error (throws).
  void on_sync(std::string_view name, SyncHandler handler);
  void on_async(std::string_view name, AsyncHandler handler);
  // For a synchronous command of the table.
  void on_staged(std::string_view name, StagedHandler handler);
  bool has_handler(std::string_view name) const;

  // The bridge: refuses a call the window is not granted, an unknown name or
  // arguments that do not fit with plain text; otherwise runs the handler.
  // Every call is answered exactly once, whatever the handler does.
  void handle(platform::CommandCall call);

 private:
  AppState& app_;
  GrantCheck may_call_;
  std::map<std::string, std::variant<SyncHandler, AsyncHandler, StagedHandler>, std::less<>> handlers_;
};

}  // namespace talvoro
