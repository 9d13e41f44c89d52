/*
 * Checks identifiers byte by byte against fixed ASCII ranges, so the locale plays no part.
 */
#include "core/src/base/ids.h"

namespace talvoro {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool is_uuid_shaped(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    // A dash is required at the four positions and refused elsewhere, because it is no hexadecimal
    // digit.
    if (dash_position ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool has_non_id_char(std::string_view text) {
  for (char c : text) {
    if (!is_id_char(c)) return true;
  }
  return false;
}

bool is_valid_file_id(std::string_view text) {
  // Empty text needs its own test: has_non_id_char finds no bad byte in it.
  return !text.empty() && text.size() <= 64 && !has_non_id_char(text);
}

}  // namespace talvoro
