/*
 * Turns random bytes and SHA-256 digests into text for a PKCE exchange. The digest of a verifier
 * becomes the challenge, and the challenge is hashed once more for a short pairing code, so that
 * code can be worked out from the challenge alone.
 */
#include "core/src/account/pkce.h"

#include <array>
#include <vector>

#include <sodium.h>

namespace talvoro {

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // The length macro counts the ending NUL, which is dropped here.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // At most 4 bits wait from the byte before, so whatever is shifted out at the top has already
    // been written.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1f]);
    }
  }
  // Left-over bits are filled with zeros on the right and no "=" follows: the byte 0xFF splits
  // into 11111 and 111, giving "74".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view text) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return digest;
}

Result<std::string> random_base64url(platform::RandomSource& random, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (auto filled = random.fill(bytes); !filled) return fail(filled.error());
  std::string encoded = base64url_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return encoded;
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

std::string pairing_code(std::string_view challenge) {
  const auto digest = sha256(challenge);
  // Five bytes are 40 bits, exactly eight characters, so both halves are full.
  const std::string b32 = base32_encode(std::span(digest).first(5));
  return b32.substr(0, 4) + "-" + b32.substr(4, 4);
}

}  // namespace talvoro
