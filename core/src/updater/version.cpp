/*
 * Turns a release text into three 64-bit numbers and an optional pre-release text, and ranks two
 * such results. Parsing and ranking share the same dot splitter and number reader: parsing refuses
 * the text when one of its three numbers cannot be read, while ranking takes an unreadable
 * identifier as plain text. The helpers pass views into the caller's text, so that text must
 * outlive them; only results are copied.
 */
#include "core/src/updater/version.h"

#include <algorithm>
#include <vector>

namespace talvoro::updater {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A non-empty run of digits whose value fits in 64 bits (leading zeros allowed).
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit 5
    // still fits (UINT64_MAX), but 6 lowers the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    // Without a dot this takes the whole rest, so empty text gives one empty part and "rc." gives
    // "rc" and "". Callers rely on those empty parts to refuse stray dots.
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = parse_u64(a);
  const auto nb = parse_u64(b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Does not check that a version remains: "vabc" gives "abc".
std::string strip_version_prefix(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return std::string(text);
}

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Must come before the search for "-": in "1.4.0+a-b" the dash belongs to the metadata and
  // starts no pre-release.
  text = text.substr(0, text.find('+'));

  ReleaseVersion v;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    for (std::string_view id : split_dots(pre)) {
      if (id.empty()) return std::nullopt;
    }
    v.pre = std::string(pre);
    text = text.substr(0, dash);
  }
  const auto numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_u64(numbers[0]);
  const auto minor = parse_u64(numbers[1]);
  const auto patch = parse_u64(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Can return equal where operator== is false: "rc.01" and "rc.1" rank alike but differ as text.
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (!a.pre && !b.pre) return std::strong_ordering::equal;
  if (!a.pre) return std::strong_ordering::greater;
  if (!b.pre) return std::strong_ordering::less;
  const auto ia = split_dots(*a.pre);
  const auto ib = split_dots(*b.pre);
  const std::size_t shared = std::min(ia.size(), ib.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto c = compare_identifiers(ia[i], ib[i]); c != 0) return c;
  }
  return ia.size() <=> ib.size();
}

bool is_below_minimum(const std::optional<ReleaseVersion>& minimum, const ReleaseVersion& current) {
  return minimum && compare_versions(current, *minimum) == std::strong_ordering::less;
}

}  // namespace talvoro::updater
