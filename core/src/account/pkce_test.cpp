/*
 * Checks the PKCE helpers first against published vectors and then through begin_sign_in, which
 * draws its secrets from the same kind of random source. Each test that needs random bytes builds
 * its own SimRandomSource and queues them, so the strings that come out can be predicted.
 */
#include "core/src/account/pkce.h"

#include <gtest/gtest.h>

#include "core/src/account/signin.h"
#include "platform/sim/sim_random_source.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

// These 32 octets encode to 43 characters: 42 full groups of six bits and one last group of four.
const std::vector<std::uint8_t> kAppendixBOctets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                    125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                    191, 240, 91,  88,  5,   88,  83,  132, 141, 121};

bool all_base64url(const std::string& s) {
  // An "=" is not in the set, so padding fails too.
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(Pkce, Rfc7636AppendixBGivesItsChallengeAndAFixedPairingCode) {
  platform::SimRandomSource random;
  random.queue(kAppendixBOctets);
  auto verifier = random_base64url(random, 32);
  ASSERT_OK(verifier);
  EXPECT_EQ(*verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  const std::string challenge = pkce_challenge(*verifier);
  EXPECT_EQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pairing_code(challenge), "BUUZ-WHVV");
}

TEST(Pkce, Base32MatchesTheRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "MY"},         {"fo", "MZXQ"},        {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& [in, out] : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    EXPECT_EQ(base32_encode({p, in.size()}), out) << in;
  }
}

TEST(Pkce, SecretsHaveTheirLengthAndAlphabetForAnyBytes) {
  platform::SimRandomSource random;
  // Bytes that hit both ends of the alphabet ("-" and "_" come from 62 and 63).
  for (int round = 0; round < 64; ++round) {
    // One sign-in uses 56 bytes: 32 for the 43-character verifier and 24 for the 32-character
    // state.
    std::vector<std::uint8_t> bytes(56);
    // The cast keeps the value modulo 256, so round 2 starts 74, 69, 64.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(round * 37 + i * 251);
    if (round == 0) std::fill(bytes.begin(), bytes.end(), 0xff);
    if (round == 1) std::fill(bytes.begin(), bytes.end(), 0x00);
    random.queue(bytes);
    auto p = begin_sign_in(random, "https://talvoro.id", "PC", 0);
    ASSERT_OK(p);
    EXPECT_EQ(p->verifier.size(), 43u);
    EXPECT_EQ(p->state.size(), 32u);
    EXPECT_TRUE(all_base64url(p->verifier)) << p->verifier;
    EXPECT_TRUE(all_base64url(p->state)) << p->state;
    // Stops the test on a wrong length, since the lines below index up to 8.
    ASSERT_EQ(p->pairing.size(), 9u);
    EXPECT_EQ(p->pairing[4], '-');
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) {
      const char c = p->pairing[i];
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << p->pairing;
    }
  }
  platform::SimRandomSource ff;
  ff.queue(std::vector<std::uint8_t>(32, 0xff));
  // 256 one-bits give 42 groups of value 63 ("_"); the last four bits are filled up to 111100,
  // which is 60 ("8").
  EXPECT_EQ(*random_base64url(ff, 32), std::string(42, '_') + "8");
}

TEST(Pkce, AFailingRandomSourceFailsTheSignIn) {
  platform::SimRandomSource random;
  random.set_failing(true);
  EXPECT_FALSE(begin_sign_in(random, "https://talvoro.id", "PC", 0).ok());
}

}  // namespace
}  // namespace talvoro
