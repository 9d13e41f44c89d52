#include "src/shell/shortcut.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "core/src/base/unicode.h"
#include "src/shell/state.h"

namespace talvoro {
namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "F" and a decimal number from 1 to 12, leading zeros allowed.
bool function_key(std::string_view p) {
  if (p.size() < 2 || p[0] != 'F') return false;
  std::string_view digits = p.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), ascii_digit)) return false;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 2) return false;
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n >= 1 && n <= 12;
}

std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    out.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) return out;
    start = plus + 1;
  }
}

AppError invalid(std::string text) { return app_error_new(AppErrorCode::invalid_input, std::move(text)); }

rt::Task<void> shortcut_toggle_recording_task(AppState& app) {
  try {
    // A running recording is finished even when the backend has ended the
    // session meanwhile; only a start needs someone signed in. A press while
    // a start still waits on the backend is the toggle's second press: that
    // start's recording ends as soon as it exists.
    if (app.recording().recording_running() || app.start_in_progress.load()) {
      co_await app.env.runtime.run_blocking([&app] { app.recording().finish_recording_blocking(); });
      co_return;
    }
    if (!app.signed_in()) co_return;
    co_await app.recording().start_recording();
  } catch (...) {
    // A failed start or finish is silent.
  }
}

}  // namespace

AppResult<std::string> canonical_shortcut(std::string_view text) {
  bool ctrl = false, alt = false, shift = false;
  std::optional<std::string> key;
  for (auto raw : split_plus(text)) {
    const std::string piece = unicode::trim(raw);
    if (piece.empty()) continue;
    const std::string p = upper_ascii(piece);
    if (p == "CTRL" || p == "CONTROL") {
      ctrl = true;
    } else if (p == "ALT") {
      alt = true;
    } else if (p == "SHIFT") {
      shift = true;
    } else if ((p.size() == 1 && ascii_alnum(p[0])) || function_key(p)) {
      if (key) return fail(invalid("Hanya boleh satu tombol utama."));
      key = p;
    } else {
      return fail(invalid("Tombol pintasan tidak didukung: " + piece));
    }
  }
  if (!ctrl && !alt && !shift) return fail(invalid("Pintasan harus menyertakan Ctrl, Alt, atau Shift."));
  if (!key) return fail(invalid("Pintasan memerlukan satu huruf, angka, atau tombol F1\u2013F12."));
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  return out + *key;
}

std::string registration_form(std::string_view stored) {
  std::string out;
  bool first = true;
  for (auto piece : split_plus(stored)) {
    if (!first) out += '+';
    first = false;
    if (piece == "Ctrl") {
      out += "Control";
    } else if (piece.size() == 1 && ascii_digit(piece[0])) {
      out += "Digit";
      out += piece;
    } else if (piece.size() == 1 && ascii_alnum(piece[0])) {
      out += "Key";
      out += piece;
    } else {
      out += piece;
    }
  }
  return out;
}

AppResult<void> apply_shortcut(AppState& app, std::string_view text) {
  auto& keys = app.env.shell.shortcuts();
  const std::string accelerator = registration_form(text);
  if (!keys.shortcut_is_valid(accelerator)) return fail(invalid("Format pintasan tidak valid."));
  auto registered = app.registered_shortcut.lock();
  (void)keys.unregister_all_shortcuts();
  registered->reset();
  app.shortcut_held = false;
  if (!keys.register_shortcut(accelerator)) {
    return fail(app_error_new(AppErrorCode::shortcut_conflict, "Pintasan dipakai aplikasi lain."));
  }
  *registered = std::string(text);
  return {};
}

CommandResult shortcut_set(AppState& app, std::string_view text) {
  auto canonical = canonical_shortcut(text);
  if (!canonical) return fail(canonical.error());
  const std::string stored = app.settings_copy().pintasan_rekam;

  const std::optional<std::string> registered = *app.registered_shortcut.lock();
  // The same text again still registers it when it is not registered now
  // (the system refused it at start, or the last attempt failed).
  if (*canonical != stored || registered != *canonical) {
    (void)app.env.shell.shortcuts().unregister_all_shortcuts();
    if (auto applied = apply_shortcut(app, *canonical); !applied) {
      (void)apply_shortcut(app, stored);
      return fail(applied.error());
    }
  }

  auto updated = app.settings.update(
      [&](Pengaturan& s) -> AppResult<void> {
        s.pintasan_rekam = *canonical;
        return {};
      },
      {.failed_save_text = "Gagal menyimpan pintasan."});
  if (!updated) return fail(updated.error());
  return serialize_pengaturan(*updated);
}

void on_global_shortcut(AppState& app, std::string_view, platform::KeyState state) {
  if (state == platform::KeyState::released) {
    app.shortcut_held = false;
    return;
  }
  // Holding the combination repeats the press; only the first one acts, so a
  // held key never starts a recording and then stops it again.
  if (app.shortcut_held.exchange(true)) return;
  app.env.runtime.spawn(shortcut_toggle_recording_task(app));
}

void register_shortcut_commands(Dispatcher& d) {
  d.on_sync("shortcut_set", [](CommandContext& ctx, const Json& args) -> CommandResult {
    return shortcut_set(ctx.app, args.at("shortcut").get_ref<const std::string&>());
  });
}

}  // namespace talvoro
