/*
 * Checks the sign-in helpers and the slot with fixed inputs: a simulated random source, a constant
 * start time and hand-built pending sign-ins. Time is passed in as a number, so the tests reach
 * the 600 000 ms limit by adding to the start instead of waiting. Table-driven cases cover typed
 * codes and links, including the values on either side of each length and age limit. The slot
 * tests then walk one slot through put, announce, take, store_back and expire, where each step
 * relies on the state the previous one left.
 */
#include "core/src/account/signin.h"

#include <gtest/gtest.h>

#include "core/src/account/pkce.h"
#include "platform/sim/sim_random_source.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

// Equals 2026-01-01T00:00:00.000Z, the text that make_pending and the address test use for the
// same instant.
constexpr std::int64_t kStart = 1'767'225'600'000;
const std::string kState = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
// 43 characters: 26 lowercase, 11 uppercase, then "-_0123". It includes both punctuation
// characters a code may hold.
const std::string kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJK-_0123";

// Only the state and the start vary. `started_at` is fixed text and does not follow `started`,
// which is enough because the age is computed from `started_ms` alone.
PendingSignIn make_pending(std::string state = kState, std::int64_t started = kStart) {
  PendingSignIn p;
  p.verifier = std::string(43, 'v');
  p.state = std::move(state);
  p.pairing = "ABCD-EFGH";
  p.sign_in_url = "https://talvoro.id/desktop/masuk?x=1";
  p.started_at = "2026-01-01T00:00:00.000Z";
  p.started_ms = started;
  return p;
}

TEST(SignIn, BeginBuildsTheAddressWithFormEncodedPairs) {
  platform::SimRandomSource random;
  // The device name holds a space, an apostrophe and a non-ASCII quote to show form encoding: the
  // space becomes "+", the apostrophe "%27" and the quote its three UTF-8 bytes.
  auto p = begin_sign_in(random, "https://talvoro.id", "Budi's PC\u2019", kStart);
  ASSERT_OK(p);
  EXPECT_EQ(p->started_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(p->started_ms, kStart);
  // Counting bytes: 0..31 for the verifier, 32..55 for the state.
  EXPECT_EQ(p->verifier, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(p->state, "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3");
  const std::string challenge = pkce_challenge(p->verifier);
  EXPECT_EQ(p->pairing, pairing_code(challenge));
  EXPECT_EQ(p->sign_in_url, "https://talvoro.id/desktop/masuk?challenge=" + challenge +
                                "&state=ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3&perangkat=Budi%27s+PC%E2%80%99&platform=windows");
}

TEST(SignIn, TypedCode) {
  struct Case {
    std::string text;
    std::optional<std::string> code;  // nothing: rejected
    std::string_view message;
  };
  // Dropping one character and adding "=" or "+" keeps the length at 43, so those cases fail on
  // the character and not on the size. The wide and non-breaking spaces show that trimming covers
  // more than ASCII.
  const Case cases[] = {
      {kCode, kCode, ""},
      {"  " + kCode + "\r\n", kCode, ""},
      {"\u3000" + kCode + "\u00a0", kCode, ""},
      {kCode.substr(1), std::nullopt, kCodeFormText},
      {kCode + "x", std::nullopt, kCodeFormText},
      {kCode.substr(1) + "=", std::nullopt, kCodeFormText},
      {kCode.substr(1) + "+", std::nullopt, kCodeFormText},
      {"", std::nullopt, kCodeFormText},
      {kCode + std::string(470, ' '), std::nullopt, kCodeTooLongText},  // 513 bytes
      {kCode + std::string(469, ' '), kCode, ""},                       // 512 bytes
  };
  for (const auto& c : cases) {
    auto r = check_typed_code(c.text);
    if (c.code) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, *c.code);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().code, AppErrorCode::invalid_code);
      // Both rejections share the code invalid_code, so only the message tells an oversized input
      // from a malformed one.
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
}

TEST(SignIn, StateComparisonAndUnreservedSet) {
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_FALSE(has_non_unreserved_char(""));
  EXPECT_FALSE(has_non_unreserved_char("Az09-._~"));
  EXPECT_TRUE(has_non_unreserved_char("a+b"));
  // The text is not decoded: "%2D" would stand for an allowed "-", but the "%" itself is outside
  // the set.
  EXPECT_TRUE(has_non_unreserved_char("a%2D"));
}

// Every check of a sign-in link, and whether the exchange starts.
TEST(SignIn, LinkChecksDecideWhetherAnExchangeStarts) {
  // 88 characters: 6 for "?code=", 43 for the code, 7 for "&state=" and 32 for the state.
  const std::string q = "?code=" + kCode + "&state=" + kState;
  struct Case {
    std::string link;
    LinkCheck check;
    std::int64_t age_ms = 0;
  };
  const Case cases[] = {
      {"talvoro://auth" + q, LinkCheck::passed},
      {"talvoro://auth/" + q, LinkCheck::passed},
      {"talvoro://auth?state=" + kState + "&code=" + kCode, LinkCheck::passed},
      {"talvoro://auth" + q, LinkCheck::passed, 599'999},
      {"talvoro://auth" + q + std::string(513 - 14 - q.size(), '&'), LinkCheck::too_long},
      {"TALVORO://auth" + q, LinkCheck::prefix},
      {"Talvoro://auth" + q, LinkCheck::prefix},
      {" talvoro://auth" + q, LinkCheck::prefix},
      {"talvoro:/", LinkCheck::prefix},
      {"talvoro://a uth" + q, LinkCheck::unparsable},
      {"talvoro://u:p@auth" + q, LinkCheck::credentials_port_fragment},
      {"talvoro://auth:4000" + q, LinkCheck::credentials_port_fragment},
      {"talvoro://auth" + q + "#", LinkCheck::credentials_port_fragment},
      {"talvoro://auth" + q + "#x", LinkCheck::credentials_port_fragment},
      {"talvoro://AUTH" + q, LinkCheck::host},
      {"talvoro://Auth" + q, LinkCheck::host},
      {"talvoro://auth/x" + q, LinkCheck::path},
      {"talvoro://auth//" + q, LinkCheck::path},
      {"talvoro://auth", LinkCheck::query_chars},
      {"talvoro://auth?code=" + kCode + "&state=abc%2Ddefgh", LinkCheck::query_chars},
      {"talvoro://auth?code=" + kCode + "&state=abc+defgh", LinkCheck::query_chars},
      {"talvoro://auth" + q + "&x=1", LinkCheck::query_pairs},
      {"talvoro://auth" + q + "&code=" + kCode, LinkCheck::query_pairs},
      {"talvoro://auth?code=" + kCode, LinkCheck::query_pairs},
      {"talvoro://auth?", LinkCheck::query_pairs},
      {"talvoro://auth?code=" + kCode.substr(1) + "&state=" + kState, LinkCheck::code_form},
      {"talvoro://auth?code=" + kCode + "&state=" + kState.substr(0, 7), LinkCheck::state_form},
      {"talvoro://auth?code=" + kCode + "&state=" + std::string(129, 's'), LinkCheck::state_form},
      {"talvoro://auth?code=" + kCode + "&state=" + kState.substr(0, 31) + "Y", LinkCheck::state_mismatch},
      {"talvoro://auth?code=" + kCode + "&state=" + kState.substr(0, 31), LinkCheck::state_mismatch},
      {"talvoro://auth" + q, LinkCheck::expired, 600'000},
      {"talvoro://auth" + q, LinkCheck::expired, 3'600'000},
  };
  for (const auto& c : cases) {
    // A fresh slot for each case, because an accepted link leaves the slot exchanging and the next
    // link would find nothing pending.
    SignInSlot slot;
    slot.bump_generation();
    slot.put(make_pending());
    auto out = slot.accept_link(c.link, kStart + c.age_ms);
    EXPECT_TRUE(out.pending);
    // Compared as integers so that a failure prints the number the check has in LinkCheck.
    EXPECT_EQ(static_cast<int>(out.check), static_cast<int>(c.check)) << c.link;
    const bool started = c.check == LinkCheck::passed;
    EXPECT_EQ(out.taken.has_value(), started) << c.link;
    // A refused link must not use up the sign-in, so the slot stays pending after every failed
    // check, expiry included.
    EXPECT_EQ(slot.kind(), started ? SignInSlot::Kind::exchanging : SignInSlot::Kind::pending) << c.link;
    if (started) {
      EXPECT_EQ(out.code, kCode);
      EXPECT_EQ(out.generation, 1u);
    }
  }
}

TEST(SignIn, LinkWithoutAPendingSignInChecksNothing) {
  SignInSlot slot;
  auto out = slot.accept_link("talvoro://auth?code=" + kCode + "&state=" + kState, kStart);
  EXPECT_FALSE(out.pending);
  EXPECT_FALSE(out.taken);
  // An exchange already running: a second link finds nothing to take.
  slot.put(make_pending());
  // Generation 0, because this slot has never been bumped.
  ASSERT_TRUE(slot.take(0, kStart));
  EXPECT_FALSE(slot.accept_link("talvoro://auth?code=" + kCode + "&state=" + kState, kStart).pending);
}

TEST(SignIn, SlotTakeAndStoreBack) {
  SignInSlot slot;
  const auto g1 = slot.bump_generation();
  slot.put(make_pending());
  EXPECT_FALSE(slot.take(g1, kStart + 600'000)) << "too old";
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::pending) << "an expired sign-in stays until removed";
  auto taken = slot.take(g1, kStart + 599'999);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(slot.take(g1, kStart)) << "a second take during the exchange";
  auto w = slot.waiting(kStart + 10'000'000);
  ASSERT_TRUE(w) << "exchanging always reads as waiting";
  EXPECT_EQ(w->pairing, "ABCD-EFGH");

  // A failed exchange puts it back while it is young enough.
  slot.store_back(g1, taken, kStart + 599'999);
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::pending);
  taken = slot.take(g1, kStart);
  slot.store_back(g1, taken, kStart + 600'000);
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::empty);

  // A newer sign-in in the slot is never replaced by an old exchange's end.
  slot.put(make_pending());
  taken = slot.take(g1, kStart);
  // The order a new sign-in follows: bump, then put. The late store_back for g1 then meets a
  // pending entry and does nothing.
  const auto g2 = slot.bump_generation();
  slot.put(make_pending("newer-state-1234"));
  slot.store_back(g1, taken, kStart);
  ASSERT_EQ(slot.kind(), SignInSlot::Kind::pending);
  auto newer = slot.take(g2, kStart);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->state, "newer-state-1234");
  // An exchange of another generation stays too.
  slot.store_back(g1, std::nullopt, kStart);
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::exchanging);
  // Empty: the candidate comes back.
  slot.clear();
  slot.store_back(g1, make_pending(), kStart);
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::pending);
}

TEST(SignIn, TakeCurrentCarriesTheGenerationOfTheTake) {
  SignInSlot slot;
  EXPECT_FALSE(slot.take_current(kStart));
  slot.bump_generation();
  // Two bumps make the expected generation 2, which a default of 0 or a count of sign-ins could
  // not match by accident.
  const auto g = slot.bump_generation();
  slot.put(make_pending());
  auto taken = slot.take_current(kStart + 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->generation, g);
  EXPECT_EQ(taken->sign_in.state, kState);
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::exchanging);
  EXPECT_FALSE(slot.take_current(kStart + 1));
}

TEST(SignIn, WaitingReopenAndExpiry) {
  SignInSlot slot;
  const auto g = slot.bump_generation();
  slot.put(make_pending());
  EXPECT_FALSE(slot.waiting(kStart)) << "not announced yet";
  EXPECT_FALSE(slot.announce(g + 1)) << "another generation's announcement";
  EXPECT_TRUE(slot.announce(g));
  EXPECT_TRUE(slot.waiting(kStart + 599'999));
  EXPECT_FALSE(slot.waiting(kStart + 600'000));
  // A failed exchange puts back a sign-in that was announced already.
  slot.store_back(g, slot.take(g, kStart), kStart + 1);
  EXPECT_TRUE(slot.waiting(kStart + 1));
  EXPECT_EQ(slot.reopen_url(kStart + 599'999), "https://talvoro.id/desktop/masuk?x=1");
  EXPECT_FALSE(slot.reopen_url(kStart + 600'000));
  // A mismatched generation returns false without touching the slot; the matching call empties it,
  // and a repeat returns false because nothing is held.
  EXPECT_FALSE(slot.expire(g + 1)) << "an old expiry task leaves the slot alone";
  EXPECT_EQ(slot.kind(), SignInSlot::Kind::pending);
  EXPECT_TRUE(slot.expire(g));
  EXPECT_FALSE(slot.expire(g)) << "nothing left to expire";
  EXPECT_FALSE(slot.announce(g)) << "nothing left to announce";
  // A new sign-in in the slot starts unannounced, and says whether the one it
  // replaced was shown as waiting.
  EXPECT_FALSE(slot.put(make_pending()));
  EXPECT_TRUE(slot.announce(g));
  EXPECT_TRUE(slot.put(make_pending()));
  EXPECT_FALSE(slot.waiting(kStart));
  EXPECT_FALSE(slot.put(make_pending())) << "never announced";
  ASSERT_TRUE(slot.take(g, kStart));
  EXPECT_TRUE(slot.put(make_pending())) << "an exchange reads as waiting";
}

TEST(SignIn, AgeSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The exact results, one past either end of the range, do not fit in int64, so the age stops at
  // the limit on that side.
  EXPECT_EQ(sign_in_age_ms(kMax, -1), kMax);
  EXPECT_EQ(sign_in_age_ms(kMin, 1), kMin);
  EXPECT_EQ(sign_in_age_ms(10, 4), 6);
  // A clock set back makes the age negative: still usable.
  EXPECT_TRUE(sign_in_usable(make_pending(kState, kStart), kStart - 5000));
}

}  // namespace
}  // namespace talvoro
