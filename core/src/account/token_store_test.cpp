/*
 * Runs the token store functions against a simulated credential store that can be made
 * unavailable, told to fail an operation, or filled with bad content. Besides the returned values,
 * the tests look into the store itself to see what was really written.
 */
#include "core/src/account/token_store.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/sim/sim_credential_store.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using platform::CredentialFailure;
using platform::SimCredentialStore;
using Op = SimCredentialStore::Op;

StoredSession sample() {
  return StoredSession{"A", "R", 42, "2027-01-01T00:00:00Z", "dev", UserInfo{"u1", std::nullopt, "Ani"}};
}

class TokenStoreTest : public ::testing::Test {
 protected:
  // Asks the store directly, so a check on saved text does not depend on token_store_read.
  std::optional<std::string> stored() const { return store.secret(build::kAppIdentifier, kSessionCredentialUser); }
  // Has to stay above entry, whose initialiser uses it; members are initialised in declaration
  // order.
  SimCredentialStore store;
  std::shared_ptr<platform::CredentialEntry> entry = device_session_entry(&store);
};

TEST_F(TokenStoreTest, SavedSessionReadsBackEqual) {
  ASSERT_TRUE(entry);
  ASSERT_OK(token_store_save(entry.get(), sample()));
  EXPECT_EQ(stored(), serialize_stored_session(sample()));
  EXPECT_NE(stored()->find(R"("email":null,"nama":"Ani")"), std::string::npos);
  auto back = token_store_read(entry.get());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, std::optional<StoredSession>(sample()));
}

TEST_F(TokenStoreTest, WithoutAStoreNothingIsSavedAndDeletingSucceeds) {
  // Affects the entries asked for from here on; the calls below pass null, as a caller without an
  // entry would.
  store.set_available(false);
  EXPECT_FALSE(device_session_entry(&store));
  EXPECT_FALSE(device_session_entry(nullptr));
  auto saved = token_store_save(nullptr, sample());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "Credential Manager tidak tersedia");
  EXPECT_OK(token_store_delete(nullptr));
  auto read = token_store_read(nullptr);
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().damaged);
  // The failed save must stop at the null check and never reach the store.
  EXPECT_EQ(store.calls(Op::set), 0);
}

TEST_F(TokenStoreTest, StoreFailuresBecomeTheFixedTexts) {
  store.fail_next(Op::set, CredentialFailure::failed);
  auto saved = token_store_save(entry.get(), sample());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "Credential Manager tidak bisa ditulis");
  // After a failed write nothing may be left behind.
  EXPECT_FALSE(stored());

  EXPECT_OK(token_store_delete(entry.get()));  // nothing there: success
  EXPECT_OK(token_store_delete(entry.get()));
  // The entry is empty here as well, so this shows that a real failure is not mistaken for
  // "nothing there".
  store.fail_next(Op::remove, CredentialFailure::failed);
  auto removed = token_store_delete(entry.get());
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message, "Credential Manager tidak bisa dihapus");
}

// Walks through the outcomes of a read. The damaged flag matters most: it is false when the store
// fails and true when the content is unusable.
TEST_F(TokenStoreTest, ReadOutcomes) {
  auto nothing = token_store_read(entry.get());
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());

  store.fail_next(Op::get, CredentialFailure::failed);
  auto unreadable = token_store_read(entry.get());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_FALSE(unreadable.error().damaged);
  EXPECT_EQ(unreadable.error().message, "Credential Manager tidak bisa dibaca");

  // The store itself cannot decode this secret, so the error arises before any JSON is parsed.
  store.put_undecodable(build::kAppIdentifier, kSessionCredentialUser);
  auto undecodable = token_store_read(entry.get());
  ASSERT_FALSE(undecodable.ok());
  EXPECT_TRUE(undecodable.error().damaged);
  EXPECT_EQ(undecodable.error().message, "isi entri Credential Manager rusak");

  // Readable text and valid JSON, but access_token is a number, so it is parse_stored_session that
  // refuses it.
  store.put_secret(build::kAppIdentifier, kSessionCredentialUser, "{\"access_token\":1}");
  auto damaged = token_store_read(entry.get());
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().damaged);
  EXPECT_EQ(damaged.error().message, "isi entri token rusak");
}

}  // namespace
}  // namespace talvoro
