/*
 * Exercises a backend session against a simulated credential store: header and ETag helpers first,
 * then restoring, installing, replacing and ending a session. A test gets its session from the
 * fixture and runs the asynchronous calls to completion on the test runtime. It then compares two
 * views of the outcome: what the session holds in memory and what text is left in the store. The
 * session generation ties the steps together, since it shows whether a sign-in or sign-out really
 * took effect.
 */
#include "core/src/account/session.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/account/token_store.h"
#include "platform/sim/sim_credential_store.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using platform::CredentialFailure;
using platform::SimCredentialStore;
using Op = SimCredentialStore::Op;
using Restore = BackendSession::Restore;

StoredSession sample(std::string access = "tva_a", std::string refresh = "tvr_r", std::string user = "u1") {
  return StoredSession{std::move(access), std::move(refresh), 1, "", "dev", UserInfo{std::move(user), "a@b.id", std::nullopt}};
}

// Sessions made by one test share this store, so a secret placed with `put` before `make` is what
// the new session finds on restore. The tests keep sessions as locals, which are destroyed before
// the runtime and the store they were given.
class SessionTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored_secret() { return store.secret(build::kAppIdentifier, kSessionCredentialUser); }
  void put(std::string text) { store.put_secret(build::kAppIdentifier, kSessionCredentialUser, std::move(text)); }
  std::unique_ptr<BackendSession> make(bool with_store = true) {
    auto client = http::Client::create(trt.runtime(), http::backend_client_config());
    return std::make_unique<BackendSession>("https://backend.example", "0.4.2", std::move(client).value(),
                                            trt.runtime(), with_store ? device_session_entry(&store) : nullptr);
  }

  testing_support::TestRuntime trt;
  SimCredentialStore store;
};

TEST_F(SessionTest, AuthHeadersAndEtag) {
  EXPECT_TRUE(auth_headers(std::nullopt).empty());
  EXPECT_EQ(auth_headers("tok"),
            (http::Headers{{"Authorization", "Bearer tok"}, {"X-Talvoro-Token", "tok"}}));
  // The name matches in any letter case and the first match wins, so "ETAG" is taken and the later
  // "etag" ignored. A tab inside the value is accepted.
  EXPECT_EQ(etag_of({{"Content-Type", "x"}, {"ETAG", "\"a\tb\""}, {"etag", "second"}}),
            std::optional<std::string>("\"a\tb\""));
  // An empty value still counts as present, whereas a non-ASCII byte or DEL (0x7f) makes the whole
  // tag count as absent.
  EXPECT_EQ(etag_of({{"ETag", ""}}), std::optional<std::string>(""));
  EXPECT_EQ(etag_of({{"ETag", "caf\xc3\xa9"}}), std::nullopt);
  EXPECT_EQ(etag_of({{"ETag", "a\x7f"}}), std::nullopt);
  EXPECT_EQ(etag_of({}), std::nullopt);
}

TEST_F(SessionTest, RestoreOutcomes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Restore expected;
    bool entry_left;
  };
  const std::string good = serialize_stored_session(sample());
  // Damaged entries are deleted, but a failed read keeps the entry, because the secret behind it
  // may still be good. Tokens that would not fit in a header, such as one with CR LF, count as
  // damage even though the JSON around them is well formed.
  const std::vector<Case> cases = {
      {"nothing stored", [] {}, Restore::nothing_stored, false},
      {"valid", [&] { put(good); }, Restore::restored, true},
      {"not session json", [&] { put("{\"access_token\":\"x\"}"); }, Restore::damaged_deleted, false},
      {"undecodable", [&] { store.put_undecodable(build::kAppIdentifier, kSessionCredentialUser); },
       Restore::damaged_deleted, false},
      {"unreadable", [&] { put(good); store.fail_next(Op::get, CredentialFailure::failed); },
       Restore::unreadable_kept, true},
      {"access token with CR LF",
       [&] { put(serialize_stored_session(sample("tva_a\r\nX-Evil: 1"))); }, Restore::damaged_deleted, false},
      {"refresh token with a space", [&] { put(serialize_stored_session(sample("tva_a", "tvr r"))); },
       Restore::damaged_deleted, false},
      {"empty access token", [&] { put(serialize_stored_session(sample(""))); }, Restore::damaged_deleted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An entry is written first so that the delete has one to remove, whatever the previous case
    // left behind.
    store.put_secret(build::kAppIdentifier, kSessionCredentialUser, "");
    ASSERT_OK(token_store_delete(device_session_entry(&store).get()));
    c.arrange();
    auto s = make();
    EXPECT_EQ(s->restore_stored_session(), c.expected);
    EXPECT_EQ(stored_secret().has_value(), c.entry_left);
    const bool restored = c.expected == Restore::restored;
    EXPECT_EQ(s->current_user_id().has_value(), restored);
    // Only a successful restore moves the generation, from 0 to 1; a refused one leaves the
    // session as if never signed in.
    EXPECT_EQ(s->session_generation(), restored ? 1u : 0u);
    EXPECT_EQ(s->auth_snapshot().kind, restored ? AuthSnapshotKind::signed_in : AuthSnapshotKind::signed_out);
  }
  auto without = make(false);
  EXPECT_EQ(without->restore_stored_session(), Restore::no_store);
}

TEST_F(SessionTest, GenerationAndEndedFlagFollowTheSessionsLifecycle) {
  auto s = make();
  ASSERT_TRUE(trt.run(s->install_session(sample())));
  const auto first = s->current_user_id();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (CurrentUser{"u1", 1}));
  EXPECT_EQ(stored_secret(), serialize_stored_session(sample()));

  // A different refresh token ends nothing.
  trt.run(s->sign_out_if_current("tvr_other"));
  EXPECT_TRUE(s->current_user_id());

  trt.run(s->sign_out_if_current("tvr_r"));
  EXPECT_FALSE(s->current_user_id());
  EXPECT_EQ(s->session_generation(), 2u);
  EXPECT_TRUE(s->session_ended());
  EXPECT_EQ(s->auth_snapshot().kind, AuthSnapshotKind::expired);
  EXPECT_FALSE(stored_secret());

  // The same user signing in again is a new generation.
  ASSERT_TRUE(trt.run(s->install_session(sample("tva_b", "tvr_b"))));
  EXPECT_EQ(s->current_user_id(), (std::optional<CurrentUser>{CurrentUser{"u1", 3}}));
  EXPECT_FALSE(s->session_ended());

  // The callback returning false refuses the install: the result is false, and both the token
  // "tva_b" and generation 3 stay. The removal below therefore yields 4.
  EXPECT_FALSE(trt.run(s->install_session(sample("tva_c", "tvr_c"), [] { return false; })));
  EXPECT_EQ(s->lock_auth()->value().access_token, "tva_b");

  trt.run(s->remove_session());
  EXPECT_EQ(s->auth_snapshot().kind, AuthSnapshotKind::signed_out);
  EXPECT_EQ(s->session_generation(), 4u);
  EXPECT_FALSE(stored_secret());
}

TEST_F(SessionTest, AFailedSaveIsRetriedOnceAndOtherwiseIgnored) {
  auto s = make();
  // One failure is used up by the first attempt and the retry succeeds, giving two calls. The two
  // failures set up further down use up both attempts, so the total reaches 4 and there is no
  // third try.
  store.fail_next(Op::set, CredentialFailure::failed, 1);
  ASSERT_TRUE(trt.run(s->install_session(sample())));
  EXPECT_EQ(store.calls(Op::set), 2);
  EXPECT_EQ(stored_secret(), serialize_stored_session(sample()));

  store.fail_next(Op::set, CredentialFailure::failed, 2);
  ASSERT_TRUE(trt.run(s->install_session(sample("tva_n", "tvr_n"))));
  EXPECT_EQ(store.calls(Op::set), 4);
  // The store keeps the previous session; memory has the new one.
  EXPECT_EQ(stored_secret(), serialize_stored_session(sample()));
  EXPECT_EQ(s->lock_auth()->value().access_token, "tva_n");
}

TEST_F(SessionTest, NoTokenWithoutASession) {
  auto s = make();
  auto token = trt.run(get_access_token(*s));
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), app_error_default(AppErrorCode::unauthorized));
  auto fetched = trt.run(get_json_etag(*s, "/api/desktop/v1/me"));
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().code, AppErrorCode::unauthorized);
}

}  // namespace
}  // namespace talvoro
