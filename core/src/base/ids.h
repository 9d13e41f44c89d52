// Byte-wise identifier checks; nothing outside ASCII passes either test.
#pragma once

#include <string_view>

namespace talvoro {

// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits (any case) elsewhere.
bool is_uuid_shaped(std::string_view text);
// True when a byte lies outside A-Z, a-z, 0-9, "-" and "_" (empty text: false).
bool has_non_id_char(std::string_view text);
// 1 to 64 bytes of the identifier alphabet: safe as a file-name stem.
bool is_valid_file_id(std::string_view text);

}  // namespace talvoro
