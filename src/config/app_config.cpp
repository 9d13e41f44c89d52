/*
 * Builds the content-security policies and a few fixed texts from build constants, and parses
 * version numbers and the updater's public key. The policy functions start from one ordered
 * directive list; the variants edit its entries by position before join turns it into a single
 * string, so the order of the list matters to them as well as to the output. Both parsers return a
 * failure with a message on malformed input, not a partly filled value.
 */
#include "src/config/app_config.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "build_config.h"

namespace talvoro::config {

namespace {

struct Directive {
  std::string_view name;
  std::string sources;
};

// Path sources end in "/" so that every object under the bucket's path is
// allowed (a path source without it matches that exact address only).
std::string media_sources(std::string_view media_origin) {
  const std::string endpoint(build::kStorageEndpoint);
  const std::string scheme = "https://";
  const std::string host = endpoint.substr(endpoint.rfind(scheme) == 0 ? scheme.size() : 0);
  std::string out(media_origin);
  out += " " + endpoint + "/" + std::string(build::kFilesBucket) + "/";
  out += " " + endpoint + "/" + std::string(build::kFilesBucketStaging) + "/";
  out += " " + scheme + std::string(build::kFilesBucket) + "." + host;
  out += " " + scheme + std::string(build::kFilesBucketStaging) + "." + host;
  return out;
}

// Callers change script-src as index 1 and connect-src as index 3, so inserting or moving a
// directive ahead of them means changing those indices too.
std::vector<Directive> production_directives(std::string_view media_origin = build::kMediaProjectOrigin) {
  return {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      // The shell's command channel, in its scheme and its HTTP loopback form.
      {"connect-src", "ipc: http://ipc.localhost"},
      {"img-src", "'self' data:"},
      {"font-src", "'self'"},
      {"media-src", media_sources(media_origin)},
      {"object-src", "'none'"},
      {"base-uri", "'none'"},
      {"frame-ancestors", "'none'"},
  };
}

std::string join(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

bool parse_part(std::string_view text, std::uint32_t& out) {
  // A lone "0" is a valid part, but "01" is not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars reports an error above 4294967295, so 4294967296 is refused and does not wrap to 0.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto a = text.find('.');
  // A missing first dot carries npos over to b, so the one check below covers text with no dot and
  // text with one.
  const auto b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (b == std::string_view::npos) return fail("versi tidak sah");
  SemVer v;
  if (!parse_part(text.substr(0, a), v.major) || !parse_part(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_part(text.substr(b + 1), v.patch)) {
    return fail("versi tidak sah");
  }
  return v;
}

std::string package_description() {
  return "Aplikasi desktop " + std::string(build::kWebDomain) + " (Windows)";
}

std::string updater_endpoint() {
  return std::string(build::kUpdateHost) + "/" + std::string(build::kUpdateTarget) + "/beta/latest.json";
}

std::string csp_production() { return join(production_directives()); }

std::string csp_production_with_hashes(std::string_view script_hashes) {
  return csp_production_with_hashes(script_hashes, build::kMediaProjectOrigin);
}

std::string csp_production_with_hashes(std::string_view script_hashes, std::string_view media_origin) {
  auto directives = production_directives(media_origin);
  // Without hashes the result must equal csp_production exactly, with no trailing space in
  // script-src.
  if (!script_hashes.empty()) {
    directives[1].sources += ' ';
    directives[1].sources += script_hashes;
  }
  return join(directives);
}

#ifdef TALVORO_DEV_BUILD
std::string csp_development() {
  auto directives = production_directives();
  // Replaces the sources and adds no hash: browsers ignore 'unsafe-inline' in a script-src that
  // also carries a hash.
  directives[1].sources = "'self' 'unsafe-inline'";
  directives[3].sources += " ws://localhost:1420 http://localhost:1420";
  return join(directives);
}
#endif

Result<UpdaterKey> parse_updater_key(std::string_view base64) {
  // 152 Base64 characters decode to at most 114 bytes, which fit the 120-byte buffer.
  if (base64.size() != 152) return fail("kunci publik pembaruan harus 152 karakter Base64");
  std::array<unsigned char, 120> text{};
  size_t text_len = 0;
  // With no ignore list and no end pointer, libsodium fails on any character outside the alphabet,
  // line ends included.
  if (sodium_base642bin(text.data(), text.size(), base64.data(), base64.size(), nullptr, &text_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("kunci publik pembaruan bukan Base64");
  }
  const std::string_view file(reinterpret_cast<const char*>(text.data()), text_len);
  const auto nl = file.find('\n');
  if (nl == std::string_view::npos) return fail("kunci publik pembaruan tanpa baris kunci");
  const std::string_view comment = file.substr(0, nl);
  // The line ends after the key must go, as the second decoding would refuse them.
  std::string_view key_line = file.substr(nl + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.remove_suffix(1);
  if (comment.rfind("untrusted comment: ", 0) != 0) return fail("kunci publik pembaruan tanpa komentar");

  // 42 bytes: "Ed" at 0 and 1, the key id at 2 to 9 and the 32-byte key from 10.
  std::array<unsigned char, 42> key{};
  size_t key_len = 0;
  if (sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr, &key_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != key.size() || key[0] != 'E' || key[1] != 'd') {
    return fail("kunci publik pembaruan bukan kunci minisign");
  }
  // The key id is stored little-endian and written as upper-case hex.
  std::string id;
  // Byte 9 is the most significant one of the id, so it is written first.
  for (int i = 9; i >= 2; --i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", key[static_cast<size_t>(i)]);
    id += buf;
  }
  // minisign writes the id without its leading zeros.
  const std::string_view shown = std::string_view(id).substr(std::min(id.find_first_not_of('0'), id.size() - 1));
  const auto last_space = comment.rfind(' ');
  // The last word of the comment is taken as the id. Both sides lose their leading zeros but keep
  // at least one digit, so "05AB" and "5AB" match.
  std::string_view named = last_space == std::string_view::npos ? comment : comment.substr(last_space + 1);
  while (named.size() > 1 && named.front() == '0') named.remove_prefix(1);
  if (named != shown) return fail("komentar kunci publik pembaruan tidak menyebut id kuncinya");
  // The returned id keeps all sixteen digits, whatever form the comment used.
  return UpdaterKey{std::string(base64), id, std::string(key_line)};
}

}  // namespace talvoro::config
