/*
 * Connects the interface to the updater through six named commands. Each handler looks up the
 * updater of the run, answers with the not-available error when there is none, and otherwise turns
 * the state, version or error it receives into the command's answer. State, snooze and
 * window-opened answer synchronously; check, download and install are coroutines that hold a
 * shared_ptr, so the updater outlives their suspensions.
 */
#include <memory>

#include "src/shell/state.h"
#include "src/updater/updater_module.h"

namespace talvoro {
namespace {

// The updater of the run, kept alive for the whole command.
std::shared_ptr<updater::Updater> updater_of(AppState& app) {
  // Null when the application carries another updater type or the module has no core, so callers
  // test the result before use.
  auto* module = dynamic_cast<UpdaterSubsystem*>(&app.updater());
  if (!module || !module->core()) return nullptr;
  return module->core()->shared_from_this();
}

CommandResult snapshot_answer(const AppResult<updater::UpdaterStateSnapshot>& r) {
  if (!r) return Unexpected{r.error()};
  return to_compact(updater::to_json(*r));
}

CommandResult updater_state(CommandContext& ctx, const Json&) {
  auto u = updater_of(ctx.app);
  if (!u) return Unexpected{not_available_error()};
  return to_compact(updater::to_json(u->command_state()));
}

// The context is taken by value because the coroutine can outlive the caller's reference.
rt::Task<CommandResult> updater_check(CommandContext ctx, Json) {
  auto u = updater_of(ctx.app);
  if (!u) co_return Unexpected{not_available_error()};
  // With the setting off, the check stops at the offer and leaves the fetching to
  // updater_download.
  const bool automatic = ctx.app.settings_copy().pembaruan_otomatis;
  // Named results: GCC 12 mishandles temporaries around co_await.
  auto result = co_await u->check_for_update(true, automatic);
  co_return snapshot_answer(result);
}

rt::Task<CommandResult> updater_download(CommandContext ctx, Json) {
  auto u = updater_of(ctx.app);
  if (!u) co_return Unexpected{not_available_error()};
  auto result = co_await u->check_for_update(true, true);
  co_return snapshot_answer(result);
}

rt::Task<CommandResult> updater_install_restart(CommandContext ctx, Json) {
  auto u = updater_of(ctx.app);
  if (!u) co_return Unexpected{not_available_error()};
  // Returns only with an error; a successful install shows itself as a restart instead of an
  // answer.
  AppError error = co_await u->install_restart();
  co_return Unexpected{std::move(error)};
}

CommandResult updater_snooze(CommandContext& ctx, const Json& args) {
  auto u = updater_of(ctx.app);
  if (!u) return Unexpected{not_available_error()};
  return to_compact(updater::to_json(u->snooze(args.at("versi").get<std::string>())));
}

CommandResult updater_window_opened(CommandContext& ctx, const Json&) {
  auto u = updater_of(ctx.app);
  if (!u) return Unexpected{not_available_error()};
  const auto version = u->window_opened(ctx.label);
  // JSON null means there is no new version to announce in this window.
  return to_compact(version ? Json(*version) : Json(nullptr));
}

}  // namespace

void register_updater_commands(Dispatcher& d) {
  d.on_sync("updater_state", updater_state);
  d.on_async("updater_check", updater_check);
  d.on_async("updater_download", updater_download);
  d.on_async("updater_install_restart", updater_install_restart);
  d.on_sync("updater_snooze", updater_snooze);
  d.on_sync("updater_window_opened", updater_window_opened);
}

}  // namespace talvoro
