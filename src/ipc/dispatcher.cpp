/*
 * Checks a page's command call against a fixed table and turns it into one answer. The path
 * through handle() is the grant check, the name, the parsing and fitting of the arguments, and
 * only then the installed handler. A synchronous handler is answered on the spot, an asynchronous
 * one becomes a task, and a staged one may do either. Handlers are put in place beforehand by
 * on_sync, on_async and on_staged, which hold each name to its kind in the same table. Refusals by
 * these checks are JSON strings, while handler failures go out as serialized AppErrors.
 */
#include "src/ipc/dispatcher.h"

#include <array>
#include <stdexcept>

#include "src/shell/state.h"

namespace talvoro {
namespace {

using A = ArgType;

constexpr ArgSpec kText[] = {{"text", A::string}};
constexpr ArgSpec kTarget[] = {{"target", A::any}};
constexpr ArgSpec kRoute[] = {{"route", A::optional_string}};
constexpr ArgSpec kMode[] = {{"mode", A::string}};
constexpr ArgSpec kEnabled[] = {{"enabled", A::boolean}};
// The bridge asks only that the key is there; the shape of the value is the handler's to check, as
// settings_update does when it refuses a patch that is not an object.
constexpr ArgSpec kPatch[] = {{"patch", A::any}};
constexpr ArgSpec kShortcut[] = {{"shortcut", A::string}};
constexpr ArgSpec kCode[] = {{"code", A::string}};
constexpr ArgSpec kId[] = {{"id", A::string}};
constexpr ArgSpec kSpeakers[] = {{"id", A::string}, {"speakers", A::any}};
constexpr ArgSpec kSummary[] = {{"id", A::string}, {"patch", A::any}};
constexpr ArgSpec kStart[] = {
    {"appid", A::optional_string}, {"title", A::optional_string}, {"pid", A::optional_u32}, {"live", A::optional_boolean}};
constexpr ArgSpec kMic[] = {{"mic", A::optional_string}};
constexpr ArgSpec kLabel[] = {{"label", A::optional_string}};
constexpr ArgSpec kKunci[] = {{"kunci", A::optional_string}};
constexpr ArgSpec kMinutes[] = {{"minutes", A::optional_u32}};
constexpr ArgSpec kRule[] = {{"appid", A::string}, {"rule", A::detection_mode}};
constexpr ArgSpec kVersi[] = {{"versi", A::string}};

constexpr bool S = false;  // answered at once, on the dispatching thread
constexpr bool T = true;   // run as a task

// The size must move with the rows. One row too many does not compile, but one too few leaves a
// last entry with an empty name, which find_command("") would then match.
constexpr std::array<CommandSpec, 58> kCommands = {{
    // Application shell
    {"app_info", S, {}},
    {"clipboard_write", S, kText},
    {"open_web", S, kTarget},
    {"show_main", T, kRoute},
    {"onboarding_done", T, {}},
    {"panel_show", S, {}},
    {"panel_set_mode", S, kMode},
    {"panel_set_always_on_top", S, kEnabled},
    {"win_minimize", S, {}},
    {"win_toggle_maximize", S, {}},
    {"win_close", S, {}},
    {"settings_get", S, {}},
    {"settings_update", S, kPatch},
    {"shortcut_set", S, kShortcut},
    {"theme_get", S, {}},
    {"open_mic_privacy_settings", S, {}},
    // Backend access and sign-in
    {"auth_state", S, {}},
    {"auth_sign_in", S, {}},
    {"auth_reopen_browser", S, {}},
    {"auth_cancel", S, {}},
    {"auth_submit_code", T, kCode},
    {"auth_sign_out", T, {}},
    {"me", T, {}},
    {"meetings", T, {}},
    {"meeting", T, kId},
    {"meeting_patch_speakers", T, kSpeakers},
    {"meeting_patch_summary", T, kSummary},
    {"net_online", S, {}},
    // Recording
    {"recording_start", T, kStart},
    {"recording_stop", T, {}},
    {"recording_pause", S, {}},
    {"recording_resume", S, {}},
    {"recording_state", S, {}},
    {"audio_devices", T, {}},
    {"audio_test_start", T, kMic},
    {"audio_test_stop", S, {}},
    {"audio_play_test_tone", T, {}},
    // Recordings store and upload
    {"upload_queue_list", S, {}},
    {"upload_retry", S, kId},
    {"meeting_retry_process", T, kId},
    {"local_recordings_summary", S, {}},
    {"local_recordings_clear", S, {}},
    {"local_recordings_open_folder", S, {}},
    // Live transcription
    {"live_set", T, kEnabled},
    {"live_mark_moment", S, kLabel},
    {"live_state", S, {}},
    // Meeting detection
    {"detector_state", S, {}},
    {"detector_pill_current", S, {}},
    {"detector_dismiss", S, kKunci},
    {"detector_pause", S, kMinutes},
    {"detector_rule_set", S, kRule},
    {"detector_catalog", S, {}},
    // Updater
    {"updater_check", T, {}},
    {"updater_download", T, {}},
    {"updater_install_restart", T, {}},
    {"updater_snooze", S, kVersi},
    {"updater_state", S, {}},
    {"updater_window_opened", S, {}},
}};

bool fits(ArgType type, const Json& v) {
  switch (type) {
    case A::string: return v.is_string();
    case A::optional_string: return v.is_null() || v.is_string();
    // Null is let through before as_u32 sees it. A number must fit 32 bits without a sign:
    // 4294967295 passes, while -1, 1.5 and 4294967296 do not.
    case A::optional_u32: return v.is_null() || json_read::as_u32(v).has_value();
    case A::boolean: return v.is_boolean();
    case A::optional_boolean: return v.is_null() || v.is_boolean();
    case A::any: return true;
    // The is_string test has to come first, since get_ref throws on a value of another type.
    case A::detection_mode: return v.is_string() && parse_detection_mode(v.get_ref<const std::string&>()).has_value();
  }
  return false;
}

// Absent and null are separate cases: the optional types take both, while `any` takes null but
// still needs its key.
bool may_be_absent(ArgType type) {
  return type == A::optional_string || type == A::optional_u32 || type == A::optional_boolean;
}

// Pages read replies as JSON, so a plain refusal is quoted and escaped into a JSON string.
std::string json_text(std::string_view plain) { return to_compact(Json(std::string(plain))); }

std::string error_text(const AppError& e) { return serialize_app_error_text(e); }

// Built on the first call and then kept. A function-local static is initialized once even when
// several threads get here together, so tasks and the dispatching thread can share it.
const std::string& server_error_text() {
  static const std::string text = error_text(app_error_default(AppErrorCode::server));
  return text;
}

// The success value is moved out of `result`, so callers must not read it afterwards.
void answer(const platform::Responder& r, CommandResult& result) {
  if (result.ok()) {
    r.resolve(std::move(result).value());
  } else {
    r.reject(error_text(result.error()));
  }
}

// Whatever becomes of an asynchronous call (the handler throws, the task is
// aborted, the runtime stops), the page gets a coded error.
struct CodedAnswerGuard {
  platform::Responder responder;
  // Covers the ends that no catch block sees: when a coroutine is destroyed while suspended, only
  // the destructors of its locals run. The answered() test keeps a reply that was already given.
  ~CodedAnswerGuard() {
    if (!responder.answered()) responder.reject(server_error_text());
  }
};

// Task and responder are taken by value because this coroutine outlives the handle() call that
// spawned it; references to that call's locals would dangle.
rt::Task<void> answer_when_done(rt::Task<CommandResult> task, platform::Responder responder) {
  CodedAnswerGuard guard{responder};
  try {
    CommandResult result = co_await std::move(task);
    answer(guard.responder, result);
  } catch (...) {
    guard.responder.reject(server_error_text());
  }
}

// The handler is copied into the coroutine's frame, so replacing it in the map leaves a running
// call untouched. It is called inside the try block, so a throw while the task is being made is
// answered like one from the task itself.
rt::Task<void> run_async(AsyncHandler handler, CommandContext ctx, Json args, platform::Responder responder) {
  CodedAnswerGuard guard{responder};
  try {
    CommandResult result = co_await handler(std::move(ctx), std::move(args));
    answer(guard.responder, result);
  } catch (...) {
    guard.responder.reject(server_error_text());
  }
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

// The pointer leads into the constant table and stays valid for the whole run.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Arguments are checked in the order of the spec and the first misfit is reported:
// meeting_patch_speakers with {} names `id`, not `speakers`. Keys that the spec does not list are
// ignored.
std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& args) {
  for (const auto& a : spec.args) {
    auto it = args.find(a.key);
    if (it == args.end()) {
      if (may_be_absent(a.type)) continue;
      return "perintah " + std::string(spec.name) + " tanpa argumen " + std::string(a.key);
    }
    if (!fits(a.type, *it)) {
      return "perintah " + std::string(spec.name) + ": argumen " + std::string(a.key) + " bertipe salah";
    }
  }
  return std::nullopt;
}

AppError not_available_error() {
  return app_error_new(AppErrorCode::server, "Fitur ini belum tersedia di versi aplikasi ini.");
}

Dispatcher::Dispatcher(AppState& app, GrantCheck may_call) : app_(app), may_call_(std::move(may_call)) {}

// The kind is checked before the map is touched, so a throw leaves the installed handlers as they
// were. Installing a name again replaces its handler.
void Dispatcher::on_sync(std::string_view name, SyncHandler handler) {
  const auto* spec = find_command(name);
  if (!spec || spec->async) throw std::logic_error("bukan perintah sinkron: " + std::string(name));
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

void Dispatcher::on_async(std::string_view name, AsyncHandler handler) {
  const auto* spec = find_command(name);
  if (!spec || !spec->async) throw std::logic_error("bukan perintah asinkron: " + std::string(name));
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

// Staged handlers share the names of the synchronous kind, so installing one replaces a plain
// handler of that name. handle() tells them apart by the type held in the variant.
void Dispatcher::on_staged(std::string_view name, StagedHandler handler) {
  const auto* spec = find_command(name);
  if (!spec || spec->async) throw std::logic_error("bukan perintah sinkron: " + std::string(name));
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

bool Dispatcher::has_handler(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

void Dispatcher::handle(platform::CommandCall call) {
  const platform::Responder& r = call.responder;
  try {
    // An empty grant check refuses every call. Asking it before the table lookup means that a
    // window without the grant gets the same refusal whether or not the command exists.
    if (!may_call_ || !may_call_(call.label, call.origin, call.name)) {
      r.reject(json_text("perintah " + call.name + " tidak diizinkan untuk jendela " + call.label));
      return;
    }
    const CommandSpec* spec = find_command(call.name);
    if (!spec) {
      r.reject(json_text("perintah " + call.name + " tidak dikenal"));
      return;
    }
    // Empty argument text counts as {}, so commands without arguments need not send any.
    Json args = Json::object();
    if (!call.args_json.empty()) {
      auto parsed = parse_json(call.args_json);
      if (!parsed || !parsed->is_object()) {
        r.reject(json_text("perintah " + call.name + ": argumen harus berupa objek JSON"));
        return;
      }
      args = std::move(parsed).value();
    }
    if (auto refused = check_arguments(*spec, args)) {
      r.reject(json_text(*refused));
      return;
    }

    // Looked up after the argument check, so a misfitting call gets its plain-text refusal even
    // where no handler is installed.
    auto it = handlers_.find(call.name);
    if (it == handlers_.end()) {
      r.reject(error_text(not_available_error()));
      return;
    }
    // `arrived` takes its time here, before any task is spawned, so it marks the call and not the
    // start of its handler.
    CommandContext ctx{app_, call.label};
    if (auto* sync = std::get_if<SyncHandler>(&it->second)) {
      CommandResult result = (*sync)(ctx, args);
      answer(r, result);
    } else if (auto* staged = std::get_if<StagedHandler>(&it->second)) {
      // `ctx` and `args` are locals passed by reference. A task that the handler hands over must
      // own what it needs from them, since they end with this call.
      StagedResult out = (*staged)(ctx, args);
      if (auto* now = std::get_if<CommandResult>(&out)) {
        answer(r, *now);
      } else {
        app_.env.runtime.spawn(answer_when_done(std::get<rt::Task<CommandResult>>(std::move(out)), r));
      }
    } else {
      // The handler is copied, not moved, out of the map, so that the next call still finds it.
      // The context and arguments are moved, as nothing here reads them again.
      app_.env.runtime.spawn(run_async(std::get<AsyncHandler>(it->second), std::move(ctx), std::move(args), r));
    }
  } catch (...) {
    // A handler that throws (or a reply that cannot be made) answers the
    // coded error instead of taking the interface thread down.
    if (!r.answered()) r.reject(server_error_text());
  }
}

}  // namespace talvoro
