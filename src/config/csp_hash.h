// Content-security hashes of the interface's script.
#pragma once

#include <string>
#include <string_view>

namespace talvoro::config {

// CRLF and lone CR become LF, as the hash covers the script however its line
// ends were written.
std::string normalize_line_ends(std::string_view text);

// "'sha256-" + Base64(SHA-256(normalized script)) + "'": 53 characters.
std::string script_hash(std::string_view script);

}  // namespace talvoro::config
