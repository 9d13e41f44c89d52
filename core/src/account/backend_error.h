// Turns a failed backend answer (status and body) into the AppError the user
// sees. Error bodies are JSON objects with a "code" (such as
// "LIVE_NOT_IN_PLAN") and an "error" text for the user; both are optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"

namespace talvoro {

// The sign-in variant serves only the sign-in code exchange.
enum class ErrorVariant : std::uint8_t { normal, sign_in };

// The body's string "code", exactly as sent (an empty string still counts).
std::optional<std::string> read_body_code(std::string_view body);
// True when the body carries a code: a 401 with a code means a rejected token.
bool body_has_error_code(std::string_view body);
// The body's "error" text trimmed of white space, when 1 to 300 characters remain.
std::optional<std::string> read_body_error_text(std::string_view body);
// `code` with the body's error text when allowed and present, else its default text.
AppError app_error_from_body(AppErrorCode code, std::string_view body, bool server_text_allowed);
// The fixed status/code table of the backend contract. Never fails.
AppError map_backend_error(std::uint16_t status, std::string_view body, ErrorVariant variant);

}  // namespace talvoro
