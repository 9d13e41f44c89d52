// Unicode text helpers on ICU. Input that is not valid UTF-8 is read with
// U+FFFD in place of each ill-formed sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoro::unicode {

// Full lower-case mapping (root locale), e.g. "İ" becomes "i̇".
std::string to_lower(std::string_view text);
// Removes White_Space code points from both ends.
std::string trim(std::string_view text);
// Number of code points.
std::size_t code_point_count(std::string_view text);
// The first `max` code points.
std::string truncate_code_points(std::string_view text, std::size_t max);
// At most `max` user-perceived characters (grapheme clusters): a longer text
// keeps its first `max - 1` and ends in "…".
std::string cut_graphemes(std::string_view text, std::size_t max);

}  // namespace talvoro::unicode
