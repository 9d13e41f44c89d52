/*
 * Checks the policies, package texts, version parsing and updater key parsing. Expected policies
 * are put together here from the same build constants, apart from the code under test, and
 * compared as whole strings, so order and separators count too. The key tests make a fresh key
 * file with libsodium on each run, encode it with b64 and hand it to parse_updater_key; the last
 * test parses the key the build is configured with.
 */
#include "src/config/app_config.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "build_config.h"
#include "tests/support/test_support.h"

namespace talvoro::config {
namespace {

std::string media() {
  const std::string e(build::kStorageEndpoint);
  const std::string host = e.substr(std::string("https://").size());
  const std::string b(build::kFilesBucket), s(build::kFilesBucketStaging);
  return std::string(build::kMediaProjectOrigin) + " " + e + "/" + b + "/ " + e + "/" + s + "/ https://" + b + "." +
         host + " https://" + s + "." + host;
}

struct Row {
  const char* prod;
  const char* dev;  // nullptr: the same as in production
};

// Production and development policies, directive by directive, in order.
TEST(ContentSecurityPolicy, ProductionAndDevelopmentDirectivesAreExact) {
  // The rows keep a pointer into this string, so it has to outlive them.
  const std::string m = "media-src " + media();
  const Row rows[] = {
      {"default-src 'self'", nullptr},
      {"script-src 'self'", "script-src 'self' 'unsafe-inline'"},
      {"style-src 'self' 'unsafe-inline'", nullptr},
      {"connect-src ipc: http://ipc.localhost", "connect-src ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420"},
      {"img-src 'self' data:", nullptr},
      {"font-src 'self'", nullptr},
      {m.c_str(), nullptr},
      {"object-src 'none'", nullptr},
      {"base-uri 'none'", nullptr},
      {"frame-ancestors 'none'", nullptr},
  };
  std::string prod, dev;
  for (const auto& r : rows) {
    // The comma operator puts both separators under the one condition, so neither policy starts
    // with "; ".
    if (!prod.empty()) prod += "; ", dev += "; ";
    prod += r.prod;
    dev += r.dev ? r.dev : r.prod;
  }
  EXPECT_EQ(csp_production(), prod);
#ifdef TALVORO_DEV_BUILD
  EXPECT_EQ(csp_development(), dev);
  EXPECT_EQ(kDevUrl, "http://localhost:1420/");
#endif
}

TEST(ContentSecurityPolicy, MediaSourcesAreFiveHttpsOriginsAndBucketPathsEndInSlash) {
  const std::string csp = csp_production();
  // 10 is the length of "media-src ", so start points at the first source.
  const auto start = csp.find("media-src ") + 10;
  const std::string sources = csp.substr(start, csp.find(';', start) - start);
  std::vector<std::string> list;
  // The loop also runs when i equals the size, so a trailing space would add an empty entry and
  // break the count of five. After the last source i becomes size + 1 and the loop ends.
  for (size_t i = 0; i <= sources.size();) {
    const auto j = std::min(sources.find(' ', i), sources.size());
    list.push_back(sources.substr(i, j - i));
    i = j + 1;
  }
  // Entry 0 is the media origin, 1 and 2 are the buckets as paths, 3 and 4 the buckets as host
  // names.
  ASSERT_EQ(list.size(), 5u);
  for (const auto& s : list) EXPECT_EQ(s.rfind("https://", 0), 0u) << s;
  // The two bucket paths must cover every object below them.
  EXPECT_EQ(list[1].back(), '/');
  EXPECT_EQ(list[2].back(), '/');
}

TEST(ContentSecurityPolicy, AnotherMediaOriginTakesOnlyTheBuildOriginsPlace) {
  const std::string ours = csp_production_with_hashes("'sha256-abc='");
  const std::string other = csp_production_with_hashes("'sha256-abc='", "https://127.0.0.1:47802");
  const std::string built(build::kMediaProjectOrigin);
  EXPECT_NE(other.find("media-src https://127.0.0.1:47802 "), std::string::npos) << other;
  // This holds only while the build's media origin is not also part of another source, such as the
  // storage endpoint.
  EXPECT_EQ(other.find(built), std::string::npos);
  std::string expected = ours;
  // Swapping the origin in the build's own policy must give the other policy exactly, which shows
  // that nothing else changed.
  expected.replace(ours.find(built), built.size(), "https://127.0.0.1:47802");
  EXPECT_EQ(other, expected);
}

TEST(ContentSecurityPolicy, PageHashesFollowTheScriptSourceOnly) {
  const std::string csp = csp_production_with_hashes("'sha256-abc='");
  EXPECT_NE(csp.find("; script-src 'self' 'sha256-abc='; style-src"), std::string::npos);
  // The search starts at style-src, the directive after script-src, so a hash in any later
  // directive would be found.
  EXPECT_EQ(csp.find("sha256", csp.find("style-src")), std::string::npos);
  EXPECT_EQ(csp_production_with_hashes(""), csp_production());
}

TEST(AppConfig, IdentityAndPackageInformation) {
  EXPECT_EQ(build::kAppIdentifier.size(), 18u);
  EXPECT_EQ(package_description(), "Aplikasi desktop " + std::string(build::kWebDomain) + " (Windows)");
  // The fixed text takes 17 characters before the domain and 10 after it, which leaves 10 for the
  // domain. Unlike the line above, this fails when the build's domain changes length.
  EXPECT_EQ(package_description().size(), 37u);
  EXPECT_EQ(kPackageName, "talvoro-desktop");
  EXPECT_EQ(kLinkScheme, "talvoro");
  EXPECT_EQ(updater_endpoint(), std::string(build::kUpdateHost) + "/linux-x86_64/beta/latest.json");
  EXPECT_EQ(updater_endpoint().rfind("https://", 0), 0u);
}

TEST(AppConfig, SemanticVersions) {
  auto v = parse_semver("0.4.2");
  ASSERT_OK(v);
  EXPECT_EQ(*v, (SemVer{0, 4, 2}));
  ASSERT_OK(parse_semver("10.20.30"));
  for (const char* bad : {"", "0.4", "0.4.2.1", "01.4.2", "0.4.x", "0.4.2-beta", " 0.4.2", "0..2", "-1.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

// A minisign public-key file for a fresh key made here; `top` as the key id's
// most significant byte when given.
std::string throwaway_public_key_file(std::string* id_hex, std::optional<unsigned char> top = std::nullopt,
                                      bool comment_drops_leading_zeros = false) {
  // sodium_init returns 1 when the library is already set up, as it is from the second call on, so
  // only a negative result is an error.
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  unsigned char raw[42] = {'E', 'd'};
  randombytes_buf(raw + 2, 8);
  // The id is little-endian, so byte 9 gives its first two hex digits: 0x05 makes it begin with
  // "05".
  if (top) raw[9] = *top;
  std::memcpy(raw + 10, pk, 32);
  // 42 bytes become 56 Base64 characters and a terminator, well within 80.
  char line[80];
  sodium_bin2base64(line, sizeof line, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  std::string id;
  for (int i = 9; i >= 2; --i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", raw[i]);
    id += b;
  }
  *id_hex = id;
  const std::string named = comment_drops_leading_zeros ? id.substr(id.find_first_not_of('0')) : id;
  // With a full id the file has 39 + 16 + 1 + 56 + 1 = 113 bytes, which encode to the 152
  // characters that parse_updater_key demands.
  return "untrusted comment: minisign public key " + named + "\n" + line + "\n";
}

std::string b64(const std::string& text) {
  // The length macro counts the terminating NUL, which the resize below drops again.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

TEST(UpdaterKey, AcceptsAMinisignPublicKeyFileAsBase64) {
  std::string id;
  const std::string file = throwaway_public_key_file(&id);
  const std::string encoded = b64(file);
  ASSERT_EQ(encoded.size(), 152u);
  auto key = parse_updater_key(encoded);
  ASSERT_OK(key);
  EXPECT_EQ(key->key_id, id);
  EXPECT_EQ(key->key_line.size(), 56u);
}

TEST(UpdaterKey, TheCommentMayNameTheIdWithoutItsLeadingZerosAsMinisignWritesIt) {
  std::string id;
  // 0x05 costs the comment exactly one digit. The file is then 112 bytes long and still encodes to
  // 152 characters.
  const std::string file = throwaway_public_key_file(&id, 0x05, true);
  // Makes sure that the comment really names the shortened id; otherwise the test would repeat the
  // one above.
  ASSERT_EQ(file.find(" 0"), std::string::npos) << file;
  auto key = parse_updater_key(b64(file));
  ASSERT_OK(key);
  EXPECT_EQ(key->key_id, id) << "the id keeps its sixteen digits";
  EXPECT_EQ(key->key_id.front(), '0');
}

TEST(UpdaterKey, RefusesKeysThatAreNotMinisignKeys) {
  std::string id;
  const std::string file = throwaway_public_key_file(&id);
  std::string wrong_id = file;
  // The replacement always differs from the digit it overwrites, so the comment names another id
  // than the key line holds.
  wrong_id[file.find(id)] = id[0] == 'A' ? 'B' : 'A';
  std::string not_ed = file;
  // "AA" decodes to zero bits, so the first byte is no longer 'E' while the length stays the same.
  not_ed.replace(file.find('\n') + 1, 2, "AA");
  // The cases fail in turn on the length, the Base64 alphabet, the id comparison and the "Ed"
  // mark.
  for (const std::string& bad : {std::string(), b64(file).substr(0, 151) + "!", b64(wrong_id), b64(not_ed)}) {
    EXPECT_FALSE(parse_updater_key(bad).ok()) << bad;
  }
}

TEST(UpdaterKey, TheBuildsKeyIsASettingThatParses) {
  EXPECT_EQ(build::kUpdaterPublicKey.size(), 152u);
  EXPECT_OK(parse_updater_key(build::kUpdaterPublicKey));
}

}  // namespace
}  // namespace talvoro::config
