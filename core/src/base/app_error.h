// The one error value of the application layer: a code the interface acts on
// and an Indonesian message shown to the user unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace talvoro {

enum class AppErrorCode : std::uint8_t {
  offline = 0,
  unauthorized = 1,
  invalid_code = 2,
  no_pending_sign_in = 3,
  not_found = 4,
  retention_expired = 5,
  rate_limited = 6,
  mic_denied = 7,
  shortcut_conflict = 8,
  quota_exceeded = 9,
  already_recording = 10,
  live_not_in_plan = 11,
  live_session_active = 12,
  live_session_closed = 13,
  live_key_limit_reached = 14,
  live_provider_unavailable = 15,
  retry_limit_reached = 16,
  update_required = 17,
  invalid_input = 18,
  server = 19,
};

inline constexpr int kAppErrorCodeCount = 20;

struct AppError {
  AppErrorCode code;
  std::string message;
  bool operator==(const AppError&) const = default;
};

template <class T>
using AppResult = Result<T, AppError>;

// The JSON name of a code ("offline", "unauthorized", ...).
std::string_view app_error_code_name(AppErrorCode code);

AppError app_error_new(AppErrorCode code, std::string_view text);
// Codes 1 to 19 only; code 0 is made with `offline_error`.
AppError app_error_default(AppErrorCode code);
// The default text of a code 1 to 19.
std::string_view default_error_text(AppErrorCode code);
// "Tidak tersambung ke {domain}. Periksa koneksi internet Anda."
std::string offline_text();
AppError offline_error();

// {"code": name, "message": text}, in that order.
nlohmann::ordered_json serialize_app_error(const AppError& error);
std::string serialize_app_error_text(const AppError& error);

inline Unexpected<AppError> fail(AppError e) { return {std::move(e)}; }
inline Unexpected<AppError> fail(AppErrorCode code, std::string_view text) {
  return {app_error_new(code, text)};
}

// After reading one value of a settings patch: a failed read becomes code 18
// with the settings text; the reader's own error is dropped.
template <class T, class E>
AppResult<T> invalid_settings_error(Result<T, E> read) {
  if (read.ok()) return std::move(read).value();
  return fail(app_error_default(AppErrorCode::invalid_input));
}

// After saving the settings file: any failure becomes code 19
// "Gagal menyimpan pengaturan.".
AppResult<void> settings_save_error(const Status& saved);

}  // namespace talvoro
