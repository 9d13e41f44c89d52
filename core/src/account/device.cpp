/*
 * Turns a host name into a name fit to show. Text is decoded to UTF-16, its whitespace is
 * collapsed, and the result has to pass a length check and a pattern. A host name that passes is
 * used in its collapsed form; one that fails is stripped of disallowed characters, cut to length
 * and checked again, with a fixed name as the last resort.
 */
#include "core/src/account/device.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/src/base/json.h"

namespace talvoro {
namespace {

constexpr int32_t kMaxUtf16Units = 64;

// U+FEFF does not have the White_Space property, so it is added by hand.
bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || c == 0xFEFF; }

// Must accept the same characters as the pattern below: one allowed here but not there would turn
// a cleaned name into the fallback.
bool is_allowed(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  if ((mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
  switch (c) {
    case ' ': case '.': case '_': case '\'': case 0x2019: case '(': case ')': case '-':
      return true;
    default:
      return false;
  }
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The device name pattern, compiled once on first use.
const icu::RegexPattern* device_name_regex() {
  // A pattern that failed to compile stays null for good, and valid_name then refuses what it is
  // given.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString(u"^[\\p{L}\\p{N} ._'\u2019()-]+$"),
        0, parse_error, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  return pattern.get();
}

icu::UnicodeString collapse(const icu::UnicodeString& s) {
  icu::UnicodeString out;
  bool pending_space = false;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if (is_space(c)) {
      // A space is noted here and written only before the next visible character, so leading and
      // trailing runs vanish: "  a   b " gives "a b".
      pending_space = !out.isEmpty();
      continue;
    }
    if (pending_space) out.append(static_cast<UChar>(' '));
    pending_space = false;
    out.append(c);
  }
  return out;
}

std::optional<icu::UnicodeString> valid_name(const icu::UnicodeString& text) {
  icu::UnicodeString name = collapse(text);
  if (name.length() < 1 || name.length() > kMaxUtf16Units) return std::nullopt;
  const icu::RegexPattern* pattern = device_name_regex();
  if (pattern == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(name, status));
  if (U_FAILURE(status) || !m->matches(status) || U_FAILURE(status)) return std::nullopt;
  return name;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) { return to_utf8(collapse(from_utf8(text))); }

std::optional<std::string> is_valid_device_name(std::string_view text) {
  auto name = valid_name(from_utf8(text));
  if (!name) return std::nullopt;
  return to_utf8(*name);
}

std::string sanitize_device_name(const std::optional<std::string>& host_name) {
  // Tested before decoding, because ICU would replace broken bytes with U+FFFD and hide them.
  if (!host_name || !is_valid_utf8(*host_name)) return std::string(kFallbackDeviceName);
  const icu::UnicodeString host = from_utf8(*host_name);
  if (auto name = valid_name(host)) return to_utf8(*name);

  icu::UnicodeString cleaned;
  for (int32_t i = 0; i < host.length();) {
    const UChar32 c = host.char32At(i);
    i += U16_LENGTH(c);
    if (is_space(c)) {
      cleaned.append(static_cast<UChar>(' '));
    } else if (is_allowed(c)) {
      cleaned.append(c);
    }
  }
  cleaned = collapse(cleaned);
  while (cleaned.length() > kMaxUtf16Units) {
    // Drop the last whole character, never half of a surrogate pair.
    const int32_t last = cleaned.moveIndex32(cleaned.length(), -1);
    cleaned.truncate(last);
  }
  // The cut can leave a space at the end, which the collapse inside valid_name removes. An empty
  // rest, as from "#!?", fails the check and gives the fallback.
  if (auto name = valid_name(cleaned)) return to_utf8(*name);
  return std::string(kFallbackDeviceName);
}

}  // namespace talvoro
