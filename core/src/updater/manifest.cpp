/*
 * Reads an update manifest from JSON, builds the address it is fetched from, and decides whether
 * it offers something newer than the running version. Parsing checks presence and types only;
 * evaluate_manifest then judges versions, target and URL. The endpoint and the installer URL pass
 * the same HTTPS check. Failures come back as texts in a Result, and the signature is handed on as
 * text without being verified here.
 */
#include "core/src/updater/manifest.h"

#include "core/src/account/web_url.h"
#include "core/src/base/json.h"
#include "core/src/updater/version.h"

namespace talvoro::updater {
namespace {

using json_read::as_bool;
using json_read::as_string;
using json_read::optional_member;

// A fixed ASCII set: it does not depend on the locale and takes negative char values, which
// std::isspace does not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text and must not outlive it. Text of white space alone
// becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The search goes on after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Tells a missing key ("tanpa url") from a wrong type ("tipe salah: url"). An empty string passes
// here; evaluate_manifest rejects a blank URL or signature.
Result<std::string> required_string(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("tanpa " + std::string(key));
  auto v = as_string(*it);
  if (!v) return fail("tipe salah: " + std::string(key));
  return std::move(*v);
}

Result<ManifestPlatform> parse_platform(const Json& entry) {
  if (!entry.is_object()) return fail("platform bukan objek");
  auto url = required_string(entry, "url");
  if (!url) return fail(url.error());
  auto signature = required_string(entry, "signature");
  if (!signature) return fail(signature.error());
  return ManifestPlatform{std::move(*url), std::move(*signature)};
}

// Text that holds more than white space, as written; otherwise none.
std::optional<std::string> meaningful(const std::optional<std::string>& text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view body) {
  // With duplicate keys refused, there is no question of which of two versions or signatures
  // counts.
  auto parsed = parse_json(body, ParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return fail(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return fail("manifest bukan objek");

  UpdateManifest m;
  auto version = required_string(doc, "version");
  if (!version) return fail(version.error());
  m.version = std::move(*version);

  const auto read_text = [&doc](std::string_view key, std::optional<std::string>& out) -> Status {
    auto v = optional_member<std::string>(doc, key, as_string);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  };
  // The pointers lead into m, so each text lands in its own field. The first member of a wrong
  // type fails the whole manifest.
  for (auto [key, out] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date},
                          std::pair{"channel", &m.channel}, std::pair{"min_version", &m.min_version},
                          std::pair{"signed", &m.signed_}}) {
    if (auto s = read_text(key, *out); !s) return fail(s.error());
  }

  // `platforms` and `wajib` may be absent but not null.
  if (auto it = doc.find("platforms"); it != doc.end()) {
    // An absent object leaves the map empty, which parses well but makes evaluate_manifest fail
    // for any target.
    if (!it->is_object()) return fail("tipe salah: platforms");
    for (const auto& [target, entry] : it->items()) {
      // One malformed entry rejects the manifest, even when it belongs to another target.
      auto platform = parse_platform(entry);
      if (!platform) return fail(platform.error());
      m.platforms.emplace(target, std::move(*platform));
    }
  }
  if (auto it = doc.find("wajib"); it != doc.end()) {
    auto v = as_bool(*it);
    if (!v) return fail("tipe salah: wajib");
    m.wajib = *v;
  }
  return m;
}

// Returns the address as serialized from its parsed parts, which may differ from the text passed
// in.
Result<std::string> validate_update_endpoint(std::string_view text) {
  const auto url = parse_url(trim(text));
  if (!url) return fail("URL pembaruan tidak valid.");
  if (url->scheme != "https") return fail("Endpoint pembaruan wajib memakai HTTPS.");
  if (!url->host || url->host->empty()) return fail("URL pembaruan tidak memiliki host.");
  return serialize_url(*url);
}

Result<std::string> update_endpoint_for_channel(std::string_view base, std::string_view target,
                                                KanalPembaruan channel) {
  std::string address(trim(base));
  while (!address.empty() && address.back() == '/') address.pop_back();
  // Tested after trimming and after dropping trailing slashes, so a base of only slashes counts as
  // empty.
  if (address.empty()) return fail("Endpoint pembaruan kosong.");
  const std::string_view name = serialize_kanal_pembaruan(channel);
  // A placeholder is filled in and nothing is appended. An address ending in .json is used as it
  // stands, the same for each channel. Otherwise the base is a folder: one ending in /updates/ is
  // followed by the target, the channel name and latest.json, with single slashes between them.
  if (address.find("{{channel}}") != std::string::npos) {
    replace_all(address, "{{channel}}", name);
  } else if (!address.ends_with(".json")) {
    address += "/";
    address += target;
    address += "/";
    address += name;
    address += "/latest.json";
  }
  // Checked last, so the target and channel name that were put in are covered too.
  return validate_update_endpoint(address);
}

Result<ManifestVerdict> evaluate_manifest(const UpdateManifest& manifest, std::string_view current,
                                          std::string_view target) {
  // An unreadable running version is an error and not "not newer", so it does not pass for being
  // up to date.
  const auto running = parse_version(current);
  if (!running) return fail("Versi aplikasi tidak sah: " + std::string(current));
  const auto offered = parse_version(manifest.version);
  if (!offered) return fail("Versi manifest tidak sah: " + manifest.version);

  const auto entry = manifest.platforms.find(std::string(target));
  // The entry is checked before the versions are compared, so a manifest unusable for this target
  // fails even when it offers nothing new.
  if (entry == manifest.platforms.end()) return fail("Manifest tidak memuat target " + std::string(target) + ".");
  const ManifestPlatform& platform = entry->second;
  if (trim(platform.signature).empty() || trim(platform.url).empty()) {
    return fail("Manifest tidak memiliki URL atau tanda tangan updater.");
  }
  if (!validate_update_endpoint(platform.url)) return fail("URL installer pada manifest wajib HTTPS.");

  // An equal version counts as not newer, just like an older one.
  if (compare_versions(*offered, *running) != std::strong_ordering::greater) return ManifestVerdict{NotNewer{}};

  UpdateOffer offer;
  // A minimum that is absent and one that does not parse both become nullopt; unlike a bad
  // version, a bad minimum does not fail the manifest.
  const auto minimum = manifest.min_version ? parse_version(*manifest.min_version) : std::nullopt;
  // Either reason is enough: the manifest's own flag makes the update mandatory without a minimum
  // version.
  offer.wajib = is_below_minimum(minimum, *running) || manifest.wajib;
  // Only these two spellings count; "Ov" does not.
  offer.bertanda_tangan_ov = manifest.signed_ == "ov" || manifest.signed_ == "OV";
  offer.versi_baru = strip_version_prefix(manifest.version);
  offer.catatan_rilis = meaningful(manifest.notes);
  offer.tanggal_rilis = meaningful(manifest.pub_date);
  // Trimmed because the check above trimmed it too, but otherwise as the manifest wrote it. The
  // signature keeps its white space.
  offer.url = std::string(trim(platform.url));
  offer.signature = platform.signature;
  return ManifestVerdict{std::move(offer)};
}

}  // namespace talvoro::updater
