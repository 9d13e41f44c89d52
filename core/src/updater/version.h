// Release version texts: parsing and the Semantic Versioning 2.0.0 order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::updater {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string> pre;  // the pre-release text; build metadata is not kept
  bool operator==(const ReleaseVersion&) const = default;
};

// Accepts surrounding white space, any number of leading lower-case "v" and
// leading zeros; drops build metadata after "+". None when not a version.
std::optional<ReleaseVersion> parse_version(std::string_view text);

// Precedence of a relative to b (pre-releases below the release, numeric
// identifiers below non-numeric ones, more identifiers above fewer).
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// True when a minimum is given and `current` orders below it.
bool is_below_minimum(const std::optional<ReleaseVersion>& minimum, const ReleaseVersion& current);

// The text with white space trimmed at both ends and every leading "v" removed.
std::string strip_version_prefix(std::string_view text);

}  // namespace talvoro::updater
