/*
 * Parses, reads and writes JSON on top of nlohmann, with shared templates serving both object
 * orders. A parse first refuses a byte-order mark and too deep nesting on the raw text and only
 * then builds the value; syntax errors come back as a Result, not as an exception. Writing and
 * sanitizing put U+FFFD in place of bad UTF-8.
 */
#include "core/src/base/json.h"

#include <limits>
#include <set>
#include <vector>

namespace talvoro {
namespace {

template <class J>
std::string dump(const J& value, int indent) {
  // An indent of -1 gives the one-line form. The replace handler matters because the default one
  // throws on invalid UTF-8.
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

template <class J>
Result<J> parse_impl(std::string_view text, ParseOptions options) {
  // nlohmann skips a UTF-8 byte-order mark silently; a BOM is not JSON.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("json: tanda BOM");
  }
  // This must come before the parse, so that no over-deep value is ever built.
  if (nested_deeper_than(text, kMaxJsonDepth)) return fail("json: terlalu dalam bersarang");
  bool repeated = false;
  std::vector<std::set<std::string>> keys;  // one set per open object
  typename J::parser_callback_t callback = nullptr;
  if (options.reject_duplicate_keys) {
    // The parser keeps the last of two equal keys without a word, so repeats can be seen only
    // while it runs. In {"a":1,"a":2} the second insert fails and sets the flag.
    callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) {
      using E = nlohmann::json::parse_event_t;
      switch (event) {
        case E::object_start: keys.emplace_back(); break;
        case E::object_end:
          if (!keys.empty()) keys.pop_back();
          break;
        case E::key:
          // Keys of the top-level object arrive at depth 1. Objects inside a top-level array are
          // deeper, so the top-level option leaves them unchecked.
          if (!keys.empty() && (!options.duplicates_top_level_only || depth == 1)) {
            const auto& key = parsed.template get_ref<const std::string&>();
            if (!keys.back().insert(key).second &&
                (!options.duplicate_matters || options.duplicate_matters(key))) {
              repeated = true;
            }
          }
          break;
        default: break;
      }
      // True keeps the element; a repeat is reported after the parse, so a syntax error takes
      // precedence.
      return true;
    };
  }
  J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false,
                     /*ignore_comments=*/false);
  if (value.is_discarded()) return fail("json: sintaks tidak valid");
  if (repeated) return fail("json: kunci ganda");
  return value;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when ill-formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // These bounds apply to the second byte and are narrowed for four lead bytes: E0 and F0 would
  // otherwise allow overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Keeps the reads below within a text that ends in mid-sequence.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

// Brackets inside strings do not count; the text need not be valid JSON.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // An escape covers one byte only, so after two backslashes a quote still closes the
        // string.
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}


std::string to_compact(const Json& value) { return dump(value, -1); }
std::string to_compact(const OrderedJson& value) { return dump(value, -1); }
std::string to_pretty(const Json& value) { return dump(value, 2); }
std::string to_pretty(const OrderedJson& value) { return dump(value, 2); }

Result<Json> parse_json(std::string_view text, ParseOptions options) {
  return parse_impl<Json>(text, options);
}
Result<OrderedJson> parse_ordered_json(std::string_view text, ParseOptions options) {
  return parse_impl<OrderedJson>(text, options);
}

namespace json_read {

std::optional<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<std::int64_t> as_i64(const Json& v) {
  // Unsigned comes first because nlohmann also counts unsigned values as integers, and
  // 9223372036854775808 would turn negative in the signed read.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Parsed non-negative integers are already unsigned; this serves values built in code from
  // signed integers, such as Json(5).
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const Json& v) {
  auto u = as_u64(v);
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*u);
}

std::optional<double> as_f64(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  // Integers beyond 2^53 may be rounded.
  return v.get<double>();
}

std::optional<std::string> as_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace json_read

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing a single byte keeps what follows: C3 then "b" gives U+FFFD and "b", and ED A0 80
      // gives three replacements.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace talvoro
