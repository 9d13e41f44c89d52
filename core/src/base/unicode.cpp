/*
 * Each helper repairs its input to valid UTF-8 first, so later steps can rely on whole sequences.
 * Trimming and counting work on the UTF-8 bytes, lower-casing goes through ICU's UTF-16 string,
 * and cutting by graphemes asks ICU's break rules, falling back to code points when they cannot be
 * loaded.
 */
#include "core/src/base/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/src/base/json.h"

namespace talvoro::unicode {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  icu::UnicodeString s = from_utf8(text);
  // The root locale keeps the result the same for every user: "I" becomes "i" even under Turkish
  // settings.
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string trim(std::string_view text) {
  const std::string clean = sanitize_utf8(text);
  const auto* p = reinterpret_cast<const uint8_t*>(clean.data());
  const auto len = static_cast<int32_t>(clean.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, len, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  int32_t end = len;
  // The backward scan stops at `begin`, so a text of white space alone gives an empty string.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return clean.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t code_point_count(std::string_view text) {
  const std::string clean = sanitize_utf8(text);
  std::size_t n = 0;
  for (unsigned char c : clean) {
    // Bytes of the form 10xxxxxx continue a code point, so counting the others counts code points:
    // "é" is C3 A9 and adds one.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string truncate_code_points(std::string_view text, std::size_t max) {
  const std::string clean = sanitize_utf8(text);
  std::size_t n = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80) {
      // The lead byte after the first `max` code points marks the cut: "aéb" with `max` 2 stops at
      // byte 3 and keeps "aé".
      if (n == max) return clean.substr(0, i);
      ++n;
    }
  }
  return clean;
}

std::string cut_graphemes(std::string_view text, std::size_t max) {
  std::string clean = sanitize_utf8(text);
  // A grapheme has at least one code point, so a text this short needs no break iterator.
  if (code_point_count(clean) <= max) return clean;
  // Returning here also keeps `max - 1` below from wrapping around.
  if (max == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> chars(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // The UText refers to `clean`'s bytes without copying them, so `clean` must stay unchanged until
  // it is closed.
  UText* ut = utext_openUTF8(nullptr, clean.data(), static_cast<int64_t>(clean.size()), &status);
  if (chars) chars->setText(ut, status);
  if (U_FAILURE(status) || !chars) {
    // Without the break rules (missing ICU data), whole code points.
    utext_close(ut);
    return truncate_code_points(clean, max - 1) + "\u2026";
  }
  // Native indexes of a UTF-8 text are its byte offsets.
  std::size_t kept = 0;
  std::size_t count = 0;
  for (int32_t end = chars->next(); end != icu::BreakIterator::DONE; end = chars->next()) {
    if (++count > max) break;
    // The last place is left for the ellipsis: with `max` 3 and five graphemes, `kept` stops after
    // the second and the fourth ends the loop.
    if (count < max) kept = static_cast<std::size_t>(end);
  }
  utext_close(ut);
  if (count <= max) return clean;
  clean.resize(kept);
  return clean + "\u2026";
}

}  // namespace talvoro::unicode
