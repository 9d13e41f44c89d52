// The release manifest ("latest.json") of a channel: its address, the check
// every update address passes, the strict reading of the document and its
// evaluation against the running version. Pure functions; failures are the
// Indonesian texts shown to the user.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "core/src/settings/pengaturan.h"

namespace talvoro::updater {

struct ManifestPlatform {
  std::string url;
  std::string signature;  // Base64 of the installer's minisign signature file
  bool operator==(const ManifestPlatform&) const = default;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ManifestPlatform> platforms;
  std::optional<std::string> channel;
  std::optional<std::string> min_version;
  bool wajib = false;
  std::optional<std::string> signed_;  // the key "signed"
};

// The whole document, or an error when it is not JSON, repeats a key anywhere,
// lacks `version` or a platform's `url`/`signature`, or has a value of the
// wrong type. Unknown keys are ignored.
Result<UpdateManifest> parse_manifest(std::string_view body);

struct UpdateOffer {
  std::string versi_baru;
  std::optional<std::string> catatan_rilis;
  std::optional<std::string> tanggal_rilis;
  bool wajib = false;
  bool bertanda_tangan_ov = false;
  std::string url;
  std::string signature;
  bool operator==(const UpdateOffer&) const = default;
};

struct NotNewer {
  bool operator==(const NotNewer&) const = default;
};

using ManifestVerdict = std::variant<NotNewer, UpdateOffer>;

// The normalised https address, or "URL pembaruan tidak valid.",
// "Endpoint pembaruan wajib memakai HTTPS." or "URL pembaruan tidak memiliki host.".
Result<std::string> validate_update_endpoint(std::string_view text);

// The manifest address of a channel from the update base address: "{{channel}}"
// replaced, a ".json" base used as it is, else base/{target}/{channel}/latest.json.
Result<std::string> update_endpoint_for_channel(std::string_view base, std::string_view target,
                                                KanalPembaruan channel);

// Evaluates the manifest for the platform `target` (such as "linux-x86_64").
Result<ManifestVerdict> evaluate_manifest(const UpdateManifest& manifest, std::string_view current,
                                          std::string_view target);

}  // namespace talvoro::updater
