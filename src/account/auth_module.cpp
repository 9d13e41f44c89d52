/*
 * Joins the sign-in service to the running application and offers it as named commands. attach
 * builds the AuthModule with its session, cache and connectivity state, restores the stored
 * session and then binds the cache; commands, links and background work need that to have
 * happened. A command finds the service through AppState, calls it and turns the result into JSON
 * text or an error. The adapters and callbacks keep a reference or pointer to AppState, which
 * therefore has to outlive them.
 */
#include "src/account/auth_module.h"

#include <stdexcept>

#include "build_config.h"
#include "core/src/account/token_store.h"
#include "core/src/base/unicode.h"
#include "core/src/account/web_url.h"
#include "src/shell/setup.h"
#include "src/shell/windows.h"
#include "src/account/api.h"

namespace talvoro {
namespace {

// Looked up at each call, so commands can be registered before attach has built the service. They
// cannot run before that.
AuthService& service(AppState& app) { return app.account().backend()->auth(); }

// The JSON text for commands that succeed without a value.
CommandResult null_answer() { return std::string("null"); }

CommandResult pairing_answer(AppResult<std::string> pairing) {
  if (!pairing) return fail(pairing.error());
  return to_compact(Json{{"pairing", *pairing}});
}

// Takes the task by value: the coroutine's frame then owns it while it is suspended.
rt::Task<CommandResult> pairing_answer_later(rt::Task<AppResult<std::string>> pairing) {
  auto result = co_await std::move(pairing);
  co_return pairing_answer(std::move(result));
}

CommandResult null_or_error(const AppResult<void>& done) {
  if (!done) return fail(done.error());
  return null_answer();
}

rt::Task<CommandResult> null_or_error_later(rt::Task<AppResult<void>> done) {
  const auto result = co_await std::move(done);
  co_return null_or_error(result);
}

// The caller picks how a good result becomes text; an error takes the same way out for each type.
template <class T>
CommandResult answer_of(const AppResult<T>& r, std::string (*text)(const T&)) {
  if (!r.ok()) return fail(r.error());
  return text(*r);
}

// Has exactly the signature that answer_of expects for a Json result.
std::string json_text(const Json& j) { return to_compact(j); }

// Sign-out's part of the other modules, asked for when it happens.
class ModulesSignOut final : public RecordingControl {
 public:
  explicit ModulesSignOut(AppState& app) : app_(app) {}
  void stop_level_monitor() override { app_.recording().stop_level_monitor(); }
  rt::Task<void> finish_recording() override { co_await app_.recording().finish_recording(); }
  bool recording_running() override { return app_.recording().recording_running(); }
  void reset_live_state() override { app_.live().reset_live_state(); }
  void emit_upload_changed() override { app_.recording().emit_upload_changed(); }

 private:
  AppState& app_;
};

}  // namespace

// The windows that sign-in and sign-out use, over the shell and the desktop module.
class AuthModule::Windows final : public AuthWindows {
 public:
  explicit Windows(AppState& app) : app_(app) {}

  // The shell's own choice: a visible main window that asks to sign in again
  // is brought forward instead of opening the onboarding window beside it.
  void show_main_or_onboarding() override { talvoro::show_main_or_onboarding(app_); }
  // The main window comes first, so a window is on screen before the onboarding window goes.
  void finish_onboarding() override {
    app_.desktop().show_main_window();
    auto& w = app_.env.shell.windows();
    if (w.window_exists("onboarding")) (void)w.destroy_window("onboarding");
  }
  // A missing window is opened anew. An existing one may be hidden or minimized and could not take
  // the focus then, so it is shown and restored first; a step that fails does not stop the next.
  void bring_onboarding_forward() override {
    auto& w = app_.env.shell.windows();
    if (!w.window_exists("onboarding")) {
      app_.desktop().show_onboarding();
      return;
    }
    (void)w.show("onboarding");
    (void)w.unminimize("onboarding");
    (void)w.set_focus("onboarding");
  }
  void show_onboarding() override { app_.desktop().show_onboarding(); }
  // A label without a window is passed over, so a sign-out can name every window it knows without
  // asking which are open.
  void hide(std::string_view label) override {
    auto& w = app_.env.shell.windows();
    if (w.window_exists(label)) (void)w.hide(label);
  }

 private:
  AppState& app_;
};

// Uses the recording control it is given, as a test might do, and otherwise the one over the
// application's modules.
AuthModule::AuthModule(AppState& app, AuthPlatform platform)
    : platform_(std::move(platform)),
      recording_(platform_.recording ? platform_.recording : std::make_shared<ModulesSignOut>(app)),
      windows_(std::make_unique<Windows>(app)),
      net_(app.events),
      cache_(app.env.files, app.paths.cache_folder) {
  // Unlike the recording control these two have no substitute, and both are dereferenced when the
  // service is built below.
  if (!platform_.random || !platform_.host) throw std::logic_error("sumber acak dan nama komputer diperlukan");
  auto client = http::Client::create(app.env.runtime, http::backend_client_config());
  if (!client) throw std::runtime_error("klien HTTP tidak bisa dibuat");
  // Must exist before auth_, whose dependencies take *session_. The note file lies in the data
  // folder, outside the cache folder.
  session_ = std::make_unique<BackendSession>(app.base_url, std::string(build::kVersion), std::move(*client),
                                              app.env.runtime, device_session_entry(platform_.credentials),
                                              std::make_shared<SignOutNote>(
                                                  app.env.files, app.paths.data_folder / kSignOutNoteFile));
  // The callbacks copy this pointer and ask AppState at the moment they run, so a changed
  // onboarding setting counts at once.
  AppState* a = &app;
  auth_ = std::make_unique<AuthService>(AuthDeps{
      *session_, net_, cache_, app.events, *platform_.random, *platform_.host, *windows_, *recording_,
      [a](std::string_view url) { return open_in_shell(*a, url); },
      [a] { return a->settings_copy().onboarding_selesai; },
      [a] { a->detection().refresh_catalog(); }});
  // Uploads that wait for a connection are woken as soon as it is back.
  net_.on_turned_on([a] { a->upload_wakeup.notify(); });
  // AppState's own copy of the flag follows every change.
  app.events.listen("net:changed", [a](std::string_view payload) {
    // Enough for this event's text: {"online":false} contains no "true".
    a->online.store(payload.find("true") != std::string_view::npos);
  });
}

AuthModule::~AuthModule() = default;

AuthWindows& AuthModule::windows() { return *windows_; }

// Stops the work but keeps the objects, so a command that arrives late still finds the service.
void AuthModule::stop() {
  monitor_.abort();
  auth_->stop();
}

void AuthModule::start_connectivity_monitor(AppState& app) {
  // A second call does nothing, so one monitor at most is running.
  if (monitor_.valid()) return;
  monitor_ = app.env.runtime.spawn(connectivity_monitor(net_, app.env.runtime, app.base_url));
}

// The function keeps a pointer to the module, which must outlive it, and asks for the session at
// each call.
std::function<rt::Task<AppResult<JsonReply>>(std::string, Json)> authorized_post(AuthModule& auth) {
  AuthModule* a = &auth;
  return [a](std::string path, Json body) {
    return send_authorized(a->session(), ApiMethod::post, std::move(path), std::move(body));
  };
}

std::function<rt::Task<AppResult<JsonFetch>>(std::string)> authorized_get(AuthModule& auth) {
  AuthModule* a = &auth;
  return [a](std::string path) { return get_json_etag(a->session(), std::move(path)); };
}

// Asks anew each time, so the answer follows sign-in and sign-out; nobody signed in gives nullopt.
std::function<std::optional<std::string>()> signed_in_user_id(AuthModule& auth) {
  AuthModule* a = &auth;
  return [a]() -> std::optional<std::string> {
    auto u = a->session().current_user_id();
    if (!u) return std::nullopt;
    return u->user_id;
  };
}

AccountSubsystem::AccountSubsystem(AuthPlatform platform) : platform_(std::move(platform)) {}
AccountSubsystem::~AccountSubsystem() = default;

void AccountSubsystem::attach(AppState& app) {
  // Receives a copy of the platform parts. The result of the restore below is dropped on purpose:
  // a start without a usable session goes on signed out.
  auth_ = std::make_unique<AuthModule>(app, platform_);
  (void)auth_->session().restore_stored_session();
  // After the restore, since the cache belongs to the user who is signed in.
  auth_->auth().bind_cache();
}

void AccountSubsystem::register_commands(Dispatcher& d) { register_auth_commands(d); }

void AccountSubsystem::start_background(AppState& app) { auth_->start_connectivity_monitor(app); }

void AccountSubsystem::shut_down(AppState&) { auth_->stop(); }

// May be asked before attach and then says false; the other methods here rely on auth_ being set.
bool AccountSubsystem::signed_in() { return auth_ && auth_->session().current_user_id().has_value(); }

void AccountSubsystem::handle_deep_link(std::string_view link) { auth_->auth().handle_deep_link(link); }

// Synchronous commands answer at once and asynchronous ones through a coroutine. The latter take
// context and arguments by value, because references could dangle once the coroutine is suspended.
void register_auth_commands(Dispatcher& d) {
  d.on_sync("auth_state", [](CommandContext& ctx, const Json&) -> CommandResult {
    return auth_state_text(service(ctx.app).current_auth_state());
  });
  // sign_in either has its result at once or returns a task for it. Both go through
  // pairing_answer, so the caller sees the same JSON, {"pairing":"..."}, either way.
  d.on_staged("auth_sign_in", [](CommandContext& ctx, const Json&) -> StagedResult {
    auto started = service(ctx.app).sign_in();
    if (auto* now = std::get_if<AppResult<std::string>>(&started)) return pairing_answer(std::move(*now));
    return pairing_answer_later(std::get<rt::Task<AppResult<std::string>>>(std::move(started)));
  });
  d.on_staged("auth_reopen_browser", [](CommandContext& ctx, const Json&) -> StagedResult {
    auto opened = service(ctx.app).reopen_browser();
    if (auto* now = std::get_if<AppResult<void>>(&opened)) return null_or_error(*now);
    return null_or_error_later(std::get<rt::Task<AppResult<void>>>(std::move(opened)));
  });
  d.on_sync("auth_cancel", [](CommandContext& ctx, const Json&) -> CommandResult {
    service(ctx.app).cancel();
    return null_answer();
  });
  d.on_sync("net_online", [](CommandContext& ctx, const Json&) -> CommandResult {
    return std::string(ctx.app.account().backend()->net().online() ? "true" : "false");
  });
  d.on_async("auth_submit_code", [](CommandContext ctx, Json args) -> rt::Task<CommandResult> {
    auto done = co_await service(ctx.app).submit_code(args.at("code").get<std::string>());
    if (!done) co_return fail(done.error());
    co_return null_answer();
  });
  // Answers null whatever happened on the way; a session that could not be removed is reported
  // through the "auth:error" event.
  d.on_async("auth_sign_out", [](CommandContext ctx, Json) -> rt::Task<CommandResult> {
    co_await service(ctx.app).sign_out();
    co_return null_answer();
  });
  d.on_async("me", [](CommandContext ctx, Json) -> rt::Task<CommandResult> {
    auto r = co_await api_me(service(ctx.app));
    co_return answer_of(r, &cached_response_text);
  });
  d.on_async("meetings", [](CommandContext ctx, Json) -> rt::Task<CommandResult> {
    auto r = co_await api_meetings(service(ctx.app));
    co_return answer_of(r, &cached_response_text);
  });
  d.on_async("meeting", [](CommandContext ctx, Json args) -> rt::Task<CommandResult> {
    auto r = co_await api_meeting(service(ctx.app), args.at("id").get<std::string>());
    co_return answer_of(r, &cached_response_text);
  });
  // Edits answer with the bare JSON, while the reads above use the cached-response text, as only
  // those can come from the cache.
  d.on_async("meeting_patch_speakers", [](CommandContext ctx, Json args) -> rt::Task<CommandResult> {
    auto r = co_await api_patch_speakers(service(ctx.app), args.at("id").get<std::string>(), args.at("speakers"));
    co_return answer_of(r, &json_text);
  });
  d.on_async("meeting_patch_summary", [](CommandContext ctx, Json args) -> rt::Task<CommandResult> {
    auto r = co_await api_patch_summary(service(ctx.app), args.at("id").get<std::string>(), args.at("patch"));
    co_return answer_of(r, &json_text);
  });
}

}  // namespace talvoro
