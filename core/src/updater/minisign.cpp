/*
 * Checks a minisign signature file against data held in memory, using a public key parsed
 * beforehand. The text is split into four lines, then the signature line is decoded and its form
 * and key id are compared, then the file signature is verified over a hash, and finally the global
 * signature over the first signature plus the trusted comment. The first failed step returns its
 * own error, and success is reached only past the last one. The functions share no state of their
 * own, but each public one initialises libsodium before using it.
 */
#include "core/src/updater/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

namespace talvoro::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Strict decoding: no character is skipped, not even white space, and padding is required. An
// empty text gives an empty vector, so callers must check the length themselves.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // Four characters give three bytes, and the extra 3 cover an incomplete last group: 100
  // characters get room for 78 bytes, enough for a 74-byte signature.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at the first foreign character and still
  // reports success. Comparing `end` with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits off one line (without "\n" or "\r\n"); none when no line ends there.
std::optional<std::string_view> take_line(std::string_view& text) {
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  text.remove_prefix(nl + 1);
  return line;
}

}  // namespace

Result<MinisignKey> parse_minisign_key_line(std::string_view key_line) {
  // A repeated call returns 1, so only a negative result means failure.
  if (sodium_init() < 0) return fail("libsodium tidak siap");
  const auto raw = decode_base64(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key; the copies below rely
  // on this length.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("kunci publik tidak sah");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view file, std::string_view data) {
  if (sodium_init() < 0) return fail("libsodium tidak siap");
  // Each call moves `file` past the line it returns, so the order of these three must stay; what
  // remains is the global signature line.
  const auto untrusted = take_line(file);
  const auto sig_line = take_line(file);
  const auto trusted = take_line(file);
  // The last line may end without a line break.
  std::string_view global_line = file;
  if (auto line = take_line(global_line); line) {
    // Nothing may follow the line break of the fourth line.
    if (!global_line.empty()) return fail("berkas tanda tangan rusak");
    global_line = *line;
  }
  if (!untrusted || !sig_line || !trusted || !untrusted->starts_with(kUntrustedPrefix) ||
      !trusted->starts_with(kTrustedPrefix)) {
    return fail("berkas tanda tangan rusak");
  }

  const auto sig = decode_base64(*sig_line);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the Ed25519 signature, which
  // therefore starts at offset 10.
  if (!sig || sig->size() != 74) return fail("tanda tangan rusak");
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail("jenis tanda tangan tidak didukung");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return fail("tanda tangan dibuat dengan kunci lain");
  }
  const unsigned char* signature = sig->data() + 10;

  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.public_key.data()) != 0) {
    return fail("tanda tangan tidak cocok dengan berkas");
  }

  const auto global = decode_base64(global_line);
  if (!global || global->size() != crypto_sign_BYTES) return fail("tanda tangan global rusak");
  const std::string_view comment = trusted->substr(kTrustedPrefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment, without its
  // prefix or line ending. This ties the comment to this one signature.
  std::vector<unsigned char> signed_part(signature, signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.public_key.data()) != 0) {
    return fail("komentar tepercaya tidak cocok");
  }
  return {};
}

Status verify_minisign_base64(const MinisignKey& key, std::string_view signature_base64, std::string_view data) {
  if (sodium_init() < 0) return fail("libsodium tidak siap");
  const auto file = decode_base64(signature_base64);
  if (!file) return fail("tanda tangan bukan Base64");
  return verify_minisign(key, std::string_view(reinterpret_cast<const char*>(file->data()), file->size()), data);
}

}  // namespace talvoro::updater
