/*
 * Builds the live controller out of the application state and answers the live commands through
 * it. attach gathers the controller's dependencies, and the backend callbacks are added only when
 * the account has a backend. Each command looks the controller up when it is called, so before
 * attach live_state answers with the initial state and the other two with the not-available error.
 */
#include "src/live/live_module.h"

#include "src/account/auth_module.h"
#include "src/ipc/dispatcher.h"
#include "src/live/stt_channel.h"
#include "src/shell/base_url.h"
#include "src/shell/state.h"

namespace talvoro {

void LiveSubsystem::attach(AppState& app) {
  drafts_ = std::make_unique<DraftLog>(app.env.files, app.paths.recordings_folder);
  LiveControllerDeps deps{.runtime = app.env.runtime, .events = app.events, .drafts = drafts_.get()};
  // Without a backend these callbacks stay empty, so code that uses them has to test them first,
  // as the channel's key request does.
  if (AuthModule* auth = app.account().backend()) {
    deps.post = authorized_post(*auth);
    deps.current_user_id = signed_in_user_id(*auth);
    deps.set_net_online = [auth](bool on) { auth->net().set_net_online(on); };
    deps.session_expired = [auth] { auth->auth().notify_session_expired_once(); };
  }
  // The notifier keeps a plain pointer to the state, which therefore has to outlive the
  // controller.
  AppState* a = &app;
  deps.notify = [a](std::string_view title, std::string_view body) { notify(*a, title, body); };
  deps.app_version = reported_version(app_version_, app.base_url);
  deps.os_name = os_name_;
  deps.live_idle = &app.live_idle;
  if (stt_socket_) deps.channel_body = stt_channel_body(*stt_socket_);
  live_ = std::make_unique<LiveController>(std::move(deps));
}

void LiveSubsystem::register_commands(Dispatcher& d) { register_live_commands(d); }

// The runtime still runs here: the controller's tasks end, the controller
// itself goes with the module.
void LiveSubsystem::shut_down(AppState&) {
  if (live_) live_->shut_down();
}

rt::Task<void> LiveSubsystem::start_live() {
  // There is no reply to fill here, so a refused start is dropped.
  if (live_) (void)co_await live_->start_live();
}

namespace {

rt::Task<CommandResult> live_set(CommandContext ctx, Json args) {
  LiveController* live = ctx.app.live().controller();
  if (!live) co_return fail(not_available_error());
  // The dispatcher has checked that `enabled` is a boolean.
  if (!args.at("enabled").get<bool>()) co_return serialize_live_state(live->stop_live(LiveStatus::off));
  auto started = co_await live->start_live();
  // A start can be refused, for instance when no recording runs; the error then becomes the
  // command's reply.
  if (!started.ok()) co_return fail(started.error());
  co_return serialize_live_state(*started);
}

}  // namespace

void register_live_commands(Dispatcher& d) {
  d.on_sync("live_state", [](CommandContext& ctx, const Json&) -> CommandResult {
    return serialize_live_state(ctx.app.live().live_snapshot());
  });
  d.on_async("live_set", live_set);
  d.on_sync("live_mark_moment", [](CommandContext& ctx, const Json& args) -> CommandResult {
    LiveController* live = ctx.app.live().controller();
    if (!live) return fail(not_available_error());
    std::optional<std::string> label;
    // A missing or null label leaves the optional empty, and the moment is marked without one.
    if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
    auto m = live->mark_moment(label);
    if (!m.ok()) return fail(m.error());
    return to_compact(live_moment_to_json(*m));
  });
}

}  // namespace talvoro
