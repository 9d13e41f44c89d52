/*
 * Runs the signature verifier against keys and signature files produced by the external `minisign`
 * command, which must be installed for the fixture tests to pass. The fixture creates key pairs
 * and signs data in a temporary directory, and the helpers split a signature file into lines and
 * put it together again so that one line can be altered. Untouched signatures must verify, while
 * altered data, lines or keys must fail. The key-line test needs no command and builds its input
 * by hand.
 */
#include "core/src/updater/minisign.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <vector>

#include "tests/support/test_support.h"

namespace talvoro::updater {
namespace {

using testing_support::read_text;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_text;

// The encoded length reported by libsodium includes the terminating NUL, so the string is
// allocated one longer and then shortened.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Key pairs and signatures made by the minisign program itself.
class MinisignTest : public ::testing::Test {
 protected:
  // Creates the pair `name`.pub and `name`.key and returns the parsed public key. Failures are
  // recorded with EXPECT because the ASSERT macros cannot be used in a function that returns a
  // value; the caller then gets a zeroed key.
  MinisignKey make_key(const std::string& name) {
    const auto pub = dir_ / (name + ".pub");
    const auto sec = dir_ / (name + ".key");
    // -W makes a key without a password, so the command does not wait for input, and -f allows
    // existing files to be overwritten.
    const auto [rc, out] = run_command("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "'");
    EXPECT_EQ(rc, 0) << out;
    const auto text = read_text(pub).value_or("");
    const auto nl = text.find('\n');
    // Skips the comment line. If the text has no line break, npos + 1 wraps to 0 and the whole
    // text is taken.
    std::string line = text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto key = parse_minisign_key_line(line);
    EXPECT_TRUE(key.ok());
    return key.ok() ? *key : MinisignKey{};
  }

  // The signature file of `data` made with the key `name`; `flags` such as -l.
  std::string sign(const std::string& name, const std::string& data, const std::string& flags = "") {
    // The same file name serves each call, so a later call replaces the earlier data and
    // signature. The result is returned as text, which keeps earlier signatures usable.
    const auto file = dir_ / "installer.bin";
    write_text(file, data);
    const auto [rc, out] = run_command("minisign -S " + flags + " -s '" + (dir_ / (name + ".key")).string() +
                                       "' -m '" + file.string() + "' -t 'talvoro 0.5.0' -c 'uji'");
    EXPECT_EQ(rc, 0) << out;
    return read_text(dir_ / "installer.bin.minisig").value_or("");
  }

  // GoogleTest builds a new fixture object for each test, so key names can be reused between
  // tests.
  TempDir dir_;
};

// Text after the last line break is dropped. A complete signature file therefore gives exactly
// four entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Undoes lines_of for a text that ends in a line break, so only the deliberately altered line
// differs from the original.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(MinisignTest, AcceptsAnUntouchedSignature) {
  const auto key = make_key("talvoro");
  const std::string data = "#!/bin/sh\nexit 0\n";
  const auto sig = sign("talvoro", data);
  EXPECT_TRUE(verify_minisign(key, sig, data).ok());
  EXPECT_TRUE(verify_minisign_base64(key, base64(sig), data).ok());
  // Without the final line break, as some hosts store it.
  EXPECT_TRUE(verify_minisign(key, sig.substr(0, sig.size() - 1), data).ok());
}

TEST_F(MinisignTest, EveryTamperingFails) {
  const auto key = make_key("talvoro");
  const auto other = make_key("lain");
  const std::string data(5000, 'x');
  const auto sig = sign("talvoro", data);
  const auto lines = lines_of(sig);
  ASSERT_EQ(lines.size(), 4u);

  auto flipped = data;
  flipped[1234] ^= 1;
  auto changed_comment = lines;
  // The file signature still matches here; only the global signature, checked last, exposes the
  // new comment.
  changed_comment[2] = "trusted comment: talvoro 9.9.9";
  auto broken_base64 = lines;
  broken_base64[1][5] = '*';
  auto no_global = lines;
  // The remaining text is then empty and decodes to 0 bytes instead of the 64 that a global
  // signature needs.
  no_global.pop_back();
  auto short_global = lines;
  // 40 Base64 characters are well formed but give only 30 bytes, so the length check refuses them.
  short_global[3] = short_global[3].substr(0, 40);
  auto swapped_sig = lines;  // a valid signature of another file under this key
  // Format and key id are right in this line, so the refusal has to come from verifying the
  // signature over the hash of `data`.
  swapped_sig[1] = lines_of(sign("talvoro", "lain"))[1];

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"a byte of the file", sig, flipped},
      {"a byte more", sig, data + "\n"},
      {"the file cut short", sig, data.substr(0, 4999)},
      {"signed by another key", sign("lain", data), data},
      {"the trusted comment changed", join(changed_comment), data},
      {"the signature line not Base64", join(broken_base64), data},
      {"the global signature missing", join(no_global), data},
      {"the global signature truncated", join(short_global), data},
      {"the signature file truncated", sig.substr(0, sig.size() / 2), data},
      {"a signature of another file", join(swapped_sig), data},
      {"the legacy unhashed form", sign("talvoro", data, "-l"), data},
      {"empty", "", data},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_minisign(key, c.signature, c.data).ok()) << c.name;
  }
  // The key id is checked before the signature: another key's id is named as such.
  EXPECT_EQ(verify_minisign(other, sig, data).error().message, "tanda tangan dibuat dengan kunci lain");
  // The added character comes after a complete encoding and must not be ignored.
  EXPECT_FALSE(verify_minisign_base64(key, base64(sig) + "!", data).ok());
  // 100 characters decode without error to 75 bytes. The first line "untrusted comment: uji" takes
  // 23 of them with its line break, so the signature line is cut after 52 characters and the inner
  // file is refused.
  EXPECT_FALSE(verify_minisign_base64(key, base64(sig).substr(0, 100), data).ok());
}

TEST(MinisignKeyLine, RefusesWhatIsNotAnEd25519Key) {
  EXPECT_FALSE(parse_minisign_key_line("").ok());
  EXPECT_FALSE(parse_minisign_key_line("RWQ=").ok());
  // 42 bytes, but not starting with "Ed".
  EXPECT_FALSE(parse_minisign_key_line(base64(std::string(42, 'E'))).ok());
  // 2 + 40 bytes give the required 42. Length and the first two bytes are what the parser looks
  // at, so any filler will do for the key id and the key.
  EXPECT_TRUE(parse_minisign_key_line(base64("Ed" + std::string(40, '\x01'))).ok());
}

}  // namespace
}  // namespace talvoro::updater
