/*
 * Turns every line end into LF, hashes the result with SHA-256 and wraps the Base64 digest as a
 * script-src source.
 */
#include "src/config/csp_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace talvoro::config {

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CRLF pair, so the pair gives one line end and not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string script_hash(std::string_view script) {
  const std::string normalized = normalize_line_ends(script);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size(), digest);
  // 32 bytes need 4 * 11 = 44 characters, plus the NUL that EVP_EncodeBlock writes; n leaves the
  // NUL out.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace talvoro::config
