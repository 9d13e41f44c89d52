// JSON on nlohmann-json, with the house rules:
// - `Json` keeps object members in ascending byte order (generic objects);
//   `OrderedJson` keeps them in insertion order (records of a fixed type).
// - `to_compact` / `to_pretty` write the two forms byte-exactly; texts that are
//   not valid UTF-8 are written with U+FFFD instead of failing.
// - `parse_json` is strict: one value, JSON white space only around it, no
//   byte-order mark, at most `kMaxJsonDepth` levels of nesting, optionally no
//   key given twice in any object.
// - The typed readers accept only the exact JSON type: 1.0 is not an integer,
//   -1 is not unsigned.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace talvoro {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);
// Two-space indent, "key": value, empty containers as {} and [], no final newline.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Deepest nesting of arrays and objects a parsed text may have. Copying,
// comparing and writing a value recurse once per level, so a deeper text
// (a few hundred kilobytes of brackets) could exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether the arrays and objects of `text` nest deeper than `limit`, found
// without parsing it.
bool nested_deeper_than(std::string_view text, std::size_t limit);

struct ParseOptions {
  // A key given twice in one object is an error (otherwise the last one wins).
  bool reject_duplicate_keys = false;
  // Only the members of the top-level object are checked for repeats.
  bool duplicates_top_level_only = false;
  // When set, only repeats of the keys it accepts are errors.
  std::function<bool(std::string_view key)> duplicate_matters{};
};

// Parses one JSON text. Errors carry a short lower-case text.
Result<Json> parse_json(std::string_view text, ParseOptions options = {});
Result<OrderedJson> parse_ordered_json(std::string_view text, ParseOptions options = {});

namespace json_read {

// Exact-type readers of one value; nullopt when the type differs.
std::optional<bool> as_bool(const Json& v);
std::optional<std::int64_t> as_i64(const Json& v);
std::optional<std::uint64_t> as_u64(const Json& v);
std::optional<std::uint32_t> as_u32(const Json& v);
// Any JSON number, integers included.
std::optional<double> as_f64(const Json& v);
std::optional<std::string> as_string(const Json& v);

// A member that may be absent or null: absent/null → nullopt inside a
// successful read; any other type → an error.
template <class T, class Reader>
Result<std::optional<T>> optional_member(const Json& obj, std::string_view key, Reader read) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  auto v = read(*it);
  if (!v) return fail("tipe salah: " + std::string(key));
  return std::optional<T>{std::move(*v)};
}

}  // namespace json_read

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace talvoro
