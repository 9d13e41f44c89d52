// The fixed application configuration: identity, package information, the
// content-security policies of the pages, the link scheme and the updater.
// Everything here is decided when the program is built; nothing is read from
// a file, the registry or the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvoro::config {

struct SemVer {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH" with no leading zeros and nothing after it.
Result<SemVer> parse_semver(std::string_view text);

inline constexpr std::string_view kPackageName = "talvoro-desktop";
inline constexpr std::string_view kLinkScheme = "talvoro";
inline constexpr std::string_view kUpdaterInstallMode = "passive";

std::string package_description();  // "Aplikasi desktop {web domain} (Windows)"
// The configured manifest address: the beta channel of the build's update
// target. The update checks form their own address from the user's channel.
std::string updater_endpoint();     // "{update host}/{target}/beta/latest.json"

// The ten directives of the production policy in order, without the script hash.
std::string csp_production();
// The production policy as a page is served with it: script-src carries the
// given hashes (each "'sha256-...'") after its own source.
std::string csp_production_with_hashes(std::string_view script_hashes);
// The same with another origin in place of the build's meeting-audio origin
// (the scenario's program plays the meetings from the stand-in storage).
std::string csp_production_with_hashes(std::string_view script_hashes, std::string_view media_origin);

#ifdef TALVORO_DEV_BUILD
// Where a development build loads its pages from, and the policy it uses then.
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";
std::string csp_development();
#endif

// The updater's minisign public key as configured (152 characters of Base64 of
// the whole public-key file) and the parts it must decode to.
struct UpdaterKey {
  std::string base64;        // as configured
  std::string key_id;        // 16 upper-case hex digits from the comment line
  std::string key_line;      // the second line: Base64 of "Ed" + id + 32-byte key
};
Result<UpdaterKey> parse_updater_key(std::string_view base64);

}  // namespace talvoro::config
