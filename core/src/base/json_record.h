// Strict reading of one JSON object into a fixed record: a required member
// that is missing, null or of another type, or an optional member of another
// type, throws BadRecord; the caller turns that into "the record is unreadable".
// Members not asked for are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/json.h"

namespace talvoro::json_record {

struct BadRecord {};

template <class T>
T need(std::optional<T> v) {
  if (!v) throw BadRecord{};
  return std::move(*v);
}

class Reader {
 public:
  explicit Reader(const Json& obj) : obj_(obj) {
    if (!obj.is_object()) throw BadRecord{};
  }

  // The member's value; throws when it is missing or null.
  const Json& required(std::string_view key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) throw BadRecord{};
    return *it;
  }
  // nullptr when the member is missing or null.
  const Json* optional(std::string_view key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string text(std::string_view key) const { return need(json_read::as_string(required(key))); }
  bool boolean(std::string_view key) const { return need(json_read::as_bool(required(key))); }
  std::uint64_t u64(std::string_view key) const { return need(json_read::as_u64(required(key))); }
  std::uint32_t u32(std::string_view key) const { return need(json_read::as_u32(required(key))); }
  std::int64_t i64(std::string_view key) const { return need(json_read::as_i64(required(key))); }

  std::optional<std::string> opt_text(std::string_view key) const { return opt(key, json_read::as_string); }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const { return opt(key, json_read::as_u64); }
  std::optional<std::int64_t> opt_i64(std::string_view key) const { return opt(key, json_read::as_i64); }

 private:
  template <class Read>
  auto opt(std::string_view key, Read read) const -> decltype(read(std::declval<const Json&>())) {
    const Json* v = optional(key);
    if (v == nullptr) return std::nullopt;
    return need(read(*v));
  }

  const Json& obj_;
};

// An optional text as a JSON value: the text, or null.
inline OrderedJson text_or_null(const std::optional<std::string>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
template <class N>
OrderedJson number_or_null(const std::optional<N>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Enumerations written as texts: `texts[value]` names each value.
template <class E, std::size_t N>
std::string_view enum_text(const std::array<std::string_view, N>& texts, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? texts[i] : texts[0];
}
template <class E, std::size_t N>
std::optional<E> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// One record read with `read` (which throws BadRecord), or the error `what`.
template <class Read>
auto read_record(const Json& v, Read read, std::string_view what) -> Result<decltype(read(v))> {
  try {
    return read(v);
  } catch (const BadRecord&) {
    return fail(std::string(what));
  }
}

// The stores' file form: {"versi": 1, "<list_key>": [record, ...]}, pretty.
template <class T, class ToJson>
std::string write_versioned_list(std::string_view list_key, const std::vector<T>& records, ToJson to_json) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : records) list.push_back(to_json(r));
  OrderedJson file = OrderedJson::object();
  file["versi"] = 1;
  file[std::string(list_key)] = std::move(list);
  return to_pretty(file);
}

// Reads the file form back; any unreadable record fails the whole file.
template <class Read>
auto read_versioned_list(std::string_view text, std::string_view list_key, Read read, std::string_view what)
    -> Result<std::vector<decltype(read(std::declval<const Json&>()))>> {
  using T = decltype(read(std::declval<const Json&>()));
  auto parsed = parse_json(text);
  if (!parsed) return fail(std::move(parsed).error());
  try {
    const Reader r(*parsed);
    (void)r.u32("versi");
    const Json& list = r.required(list_key);
    if (!list.is_array()) throw BadRecord{};
    std::vector<T> records;
    records.reserve(list.size());
    for (const auto& item : list) records.push_back(read(item));
    return records;
  } catch (const BadRecord&) {
    return fail(std::string(what));
  }
}

}  // namespace talvoro::json_record
