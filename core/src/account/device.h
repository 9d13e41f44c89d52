// The device name that the sign-in page shows ("perangkat"): the computer's
// host name, cleaned to 1-64 UTF-16 code units of letters, numbers, spaces
// and ". _ ' ’ ( ) -", else "PC Windows".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

inline constexpr std::string_view kFallbackDeviceName = "PC Windows";

// Runs of whitespace (Unicode White_Space and U+FEFF) become one space;
// leading and trailing whitespace disappears.
std::string collapse_whitespace(std::string_view text);

// The collapsed text when it is 1-64 UTF-16 code units long and made only of
// the allowed characters; otherwise nothing.
std::optional<std::string> is_valid_device_name(std::string_view text);

// The device name for a host name (nothing, or text that is not valid UTF-8,
// gives the fallback).
std::string sanitize_device_name(const std::optional<std::string>& host_name);

}  // namespace talvoro
