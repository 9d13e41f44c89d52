// Against a real Secret Service: scripts/test-env/30-keyring.sh starts a
// private session bus with an unlocked gnome-keyring.
#include "platform/linux/credential_store_linux.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace talvoro::platform {
namespace {

constexpr const char* kService = "id.talvoro.desktop.itest";
constexpr const char* kUser = "sesi-perangkat";

// What secret-tool finds under the entry's attributes (nullopt: nothing).
std::optional<std::string> secret_tool_lookup() {
  const std::string cmd = std::string("secret-tool lookup service ") + kService + " username " + kUser + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  if (status != 0) return std::nullopt;
  return out;
}

class SecretServiceItest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TALVORO_TEST_KEYRING")) {
      GTEST_SKIP() << "no private keyring: run through scripts/run-tests.sh (30-keyring.sh starts one)";
    }
    entry = store.entry(kService, kUser);
    ASSERT_TRUE(entry) << "the Secret Service did not answer";
    (void)entry->remove();
  }
  void TearDown() override {
    if (entry) (void)entry->remove();
  }
  SecretServiceCredentialStore store;
  std::shared_ptr<CredentialEntry> entry;
};

TEST_F(SecretServiceItest, SessionTextRoundTripsAndSecretToolSeesIt) {
  const std::string session =
      R"({"access_token":"tva_x","refresh_token":"tvr_y","access_expires_at_ms":1,"refresh_expires_at":"",)"
      R"("device_id":"d","user":{"id":"u","email":null,"nama":"Budi Ṡantoso"}})";
  ASSERT_TRUE(entry->set(session).ok());
  auto back = entry->get();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, session);
  EXPECT_EQ(secret_tool_lookup(), session);

  ASSERT_TRUE(entry->set("kedua").ok());  // replaces, never adds a second item
  EXPECT_EQ(secret_tool_lookup(), "kedua");
}

TEST_F(SecretServiceItest, MissingEntryAndRepeatedDeletes) {
  auto nothing = entry->get();
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), CredentialFailure::no_entry);
  ASSERT_TRUE(entry->set("x").ok());
  EXPECT_TRUE(entry->remove().ok());
  auto again = entry->remove();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), CredentialFailure::no_entry);
  EXPECT_EQ(secret_tool_lookup(), std::nullopt);
}

TEST(SecretServiceUnavailableItest, NoServiceOnTheBusMeansNoEntry) {
  // A bus address where nothing listens: no store, answered at once.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved ? saved : "";
  if (!saved) GTEST_SKIP() << "needs a session bus address to replace";
  // libsecret keeps one service proxy per process; this test runs in its own
  // process only when filtered, so it checks the fresh-store path alone.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
    GTEST_SKIP() << "run alone (--gtest_filter) so that no earlier connection is reused";
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvoro-bus", 1);
  SecretServiceCredentialStore store(std::chrono::milliseconds(500));
  EXPECT_EQ(store.entry(kService, kUser), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
}  // namespace talvoro::platform
