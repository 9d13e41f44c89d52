// Verification of minisign signatures on libsodium: Ed25519 over the
// BLAKE2b-512 hash of the file ("ED"), and the global signature over the
// signature and its trusted comment. Everything else fails closed: the legacy
// unhashed "Ed" form, another key id, a damaged or truncated file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvoro::updater {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// The key line of a public-key file: Base64 of "Ed", the key id and the key.
Result<MinisignKey> parse_minisign_key_line(std::string_view key_line);

// Checks `data` against a signature file (its four lines as minisign writes
// them). Errors are short Indonesian texts.
Status verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data);

// The same with the signature file given as Base64 (as the manifest carries it).
Status verify_minisign_base64(const MinisignKey& key, std::string_view signature_base64, std::string_view data);

}  // namespace talvoro::updater
