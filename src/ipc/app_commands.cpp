/*
 * Turns page commands into calls on the desktop shell and answers them in JSON. Opening something
 * outside the program is staged: a coroutine waits for the desktop and answers afterwards, while
 * the other commands answer directly. A page does not pass an address to open; it names a kind,
 * which web_path_for maps to a path under the base URL. Window commands act on the calling window
 * and panel commands on the one labelled "live"; both ignore a window call that fails.
 */
#include "src/ipc/app_commands.h"

#include <cctype>

#include "build_config.h"
#include "core/src/base/ids.h"
#include "src/shell/base_url.h"
#include "src/shell/state.h"

namespace talvoro {
namespace {

constexpr std::uint32_t kFirstWindows11Build = 22000;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

CommandResult null_answer() { return std::string("null"); }

// Answers null once the desktop has opened `target`, or `failure`.
rt::Task<CommandResult> open_and_answer(AppState& app, std::string target, std::string_view failure) {
  // `target` is owned by the coroutine, but `failure` is only a view that is read after the
  // suspension. Callers must pass text that outlives the task, such as a string literal.
  const Status opened = co_await open_in_shell_off_thread(app, std::move(target));
  if (!opened.ok()) co_return fail(AppErrorCode::server, failure);
  co_return null_answer();
}

}  // namespace

OrderedJson app_info(std::string_view base_url, const std::optional<platform::OsVersion>& os, bool mica) {
  const std::string version = reported_version(build::kVersion, base_url);

  // On Windows the build number decides between 10 and 11; elsewhere the
  // system is named as it is, with its kernel release as the build.
  std::string name = "windows-10";
  // Stays JSON null when the system version could not be read; the name is then still
  // "windows-10".
  OrderedJson os_build = nullptr;
  if (os) {
    // Linux is tested first so that its kernel numbers are not compared with the Windows limit.
    // For Windows, build 22000 gives "windows-11" and 21999 "windows-10".
    if (os->family == platform::OsVersion::Family::linux) {
      name = "linux";
    } else if (os->build >= kFirstWindows11Build) {
      name = "windows-11";
    }
    os_build = std::to_string(os->major) + "." + std::to_string(os->minor) + "." + std::to_string(os->build);
  }
  OrderedJson j = OrderedJson::object();
  j["version"] = version;
  j["os"] = name;
  j["os_build"] = os_build;
  j["mica"] = mica;
  return j;
}

std::optional<std::string> web_path_for(const Json& target) {
  // The exact member counts checked below make unknown members a refusal instead of something
  // silently ignored.
  if (!target.is_object() || target.size() > 2) return std::nullopt;
  auto kind_it = target.find("kind");
  if (kind_it == target.end() || !kind_it->is_string()) return std::nullopt;
  const std::string& kind = kind_it->get_ref<const std::string&>();

  if (kind == "notulen") {
    if (target.size() != 2) return std::nullopt;
    auto id = target.find("id");
    // Only an id in UUID shape enters the path, so text such as "../../etc" cannot change which
    // page is opened.
    if (id == target.end() || !id->is_string() || !is_uuid_shaped(id->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    return "/notulen/" + lower_ascii(id->get_ref<const std::string&>());
  }
  if (target.size() != 1) return std::nullopt;
  if (kind == "jadwal") return "/jadwal";
  if (kind == "unggah") return "/upload";
  if (kind == "privasi") return "/kebijakan-privasi";
  if (kind == "langganan") return "/langganan";
  if (kind == "dashboard") return "/dashboard";
  return std::nullopt;
}

CommandResult clipboard_write(AppState& app, const std::string& text) {
  // The limit counts bytes, not characters, and a text of exactly kMaxClipboardBytes still passes.
  if (text.size() > kMaxClipboardBytes) {
    return fail(AppErrorCode::server, "Teks terlalu panjang untuk disalin.");
  }
  if (!app.env.shell.clipboard().write_clipboard_text(text)) {
    return fail(AppErrorCode::server, "Gagal menyalin ke clipboard.");
  }
  return null_answer();
}

StagedResult open_web(AppState& app, const Json& target) {
  auto path = web_path_for(target);
  // An unknown target is answered directly, without starting a task or reaching the opener.
  if (!path) return CommandResult(fail(AppErrorCode::not_found, "Tautan tidak dikenal."));
  return open_and_answer(app, app.base_url + *path, "Peramban tidak bisa dibuka. Coba lagi.");
}

StagedResult open_mic_privacy_settings(AppState& app) {
  return open_and_answer(app, std::string(kMicPrivacyPage), "Pengaturan privasi Windows tidak bisa dibuka.");
}

std::string theme_get(AppState& app, std::string_view label) {
  auto theme = app.env.shell.windows().theme(label);
  // A theme that cannot be read, for instance because the window does not exist, is answered as
  // the light default `terang`.
  const Tema t = theme ? *theme : Tema::terang;
  return to_compact(Json(std::string(serialize_tema(t))));
}

CommandResult panel_set_mode(AppState& app, const std::string& mode) {
  double width = 0;
  if (mode == "lebar") {
    width = 760;
  } else if (mode == "ringkas") {
    width = 400;
  } else {
    // The mode is checked before the window, so an unknown one is an error even while no live
    // panel exists. The names are case-sensitive.
    return fail(app_error_default(AppErrorCode::invalid_input));
  }
  auto& windows = app.env.shell.windows();
  // Without a live panel there is nothing to resize, and the answer is still null.
  if (windows.window_exists("live")) (void)windows.set_size("live", width, 720);
  return null_answer();
}

void panel_set_always_on_top(AppState& app, bool enabled) {
  auto& windows = app.env.shell.windows();
  if (windows.window_exists("live")) (void)windows.set_always_on_top("live", enabled);
}

void win_toggle_maximize(AppState& app, std::string_view label) {
  auto& windows = app.env.shell.windows();
  auto resizable = windows.is_resizable(label);
  // Unknown counts as not resizable here, so the window is left alone.
  if (!resizable || !*resizable) return;
  auto maximized = windows.is_maximized(label);
  // If the shell cannot tell whether the window is maximized, the toggle maximizes it.
  if (maximized && *maximized) {
    (void)windows.unmaximize(label);
  } else {
    (void)windows.maximize(label);
  }
}

void register_app_commands(Dispatcher& d) {
  d.on_sync("app_info", [](CommandContext& ctx, const Json&) -> CommandResult {
    return to_compact(app_info(ctx.app.base_url, ctx.app.env.os.os_version(), ctx.app.mica.load()));
  });
  d.on_sync("clipboard_write", [](CommandContext& ctx, const Json& args) -> CommandResult {
    return clipboard_write(ctx.app, args.at("text").get<std::string>());
  });
  d.on_staged("open_web", [](CommandContext& ctx, const Json& args) -> StagedResult {
    return open_web(ctx.app, args.at("target"));
  });
  d.on_sync("theme_get", [](CommandContext& ctx, const Json&) -> CommandResult {
    return theme_get(ctx.app, ctx.label);
  });
  d.on_staged("open_mic_privacy_settings", [](CommandContext& ctx, const Json&) -> StagedResult {
    return open_mic_privacy_settings(ctx.app);
  });
  d.on_sync("panel_set_mode", [](CommandContext& ctx, const Json& args) -> CommandResult {
    return panel_set_mode(ctx.app, args.at("mode").get<std::string>());
  });
  d.on_sync("panel_set_always_on_top", [](CommandContext& ctx, const Json& args) -> CommandResult {
    panel_set_always_on_top(ctx.app, args.at("enabled").get<bool>());
    return null_answer();
  });
  // The window is taken from the calling context, not from the arguments, so a page cannot name
  // another window.
  d.on_sync("win_minimize", [](CommandContext& ctx, const Json&) -> CommandResult {
    (void)ctx.app.env.shell.windows().minimize(ctx.label);
    return null_answer();
  });
  d.on_sync("win_toggle_maximize", [](CommandContext& ctx, const Json&) -> CommandResult {
    win_toggle_maximize(ctx.app, ctx.label);
    return null_answer();
  });
  // Closing only hides the window; it keeps existing and can be shown again.
  d.on_sync("win_close", [](CommandContext& ctx, const Json&) -> CommandResult {
    (void)ctx.app.env.shell.windows().hide(ctx.label);
    return null_answer();
  });
}

}  // namespace talvoro
