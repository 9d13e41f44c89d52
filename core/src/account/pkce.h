// PKCE (RFC 7636, method S256) secrets and the short pairing code that the
// sign-in page shows next to the one the application shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/api/random_source.h"

namespace talvoro {

// RFC 4648 section 5, without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// RFC 4648 section 6 alphabet ("A"-"Z", "2"-"7"), most significant bit first, without padding.
std::string base32_encode(std::span<const std::uint8_t> bytes);
// SHA-256 of the bytes of `text`.
std::array<std::uint8_t, 32> sha256(std::string_view text);

// `n` bytes of the random source as base64url without padding.
Result<std::string> random_base64url(platform::RandomSource& random, std::size_t n);

// S256: base64url(SHA-256(verifier)), 43 characters.
std::string pkce_challenge(std::string_view verifier);

// "ABCD-EFGH": the first 8 base32 characters of SHA-256 of the challenge's text.
std::string pairing_code(std::string_view challenge);

}  // namespace talvoro
