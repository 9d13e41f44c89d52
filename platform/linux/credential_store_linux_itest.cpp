// Against a real Secret Service: scripts/test-env/30-keyring.sh starts a
// private session bus with an unlocked gnome-keyring.
#include "platform/linux/credential_store_linux.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gio/gio.h>
#include <gtest/gtest.h>

// libsecret 0.20 keeps the D-Bus reply of every password lookup (a plain C
// program using only libsecret keeps one per lookup too). GDBus reads the
// reply on its own thread, so no libsecret frame is where it was allocated:
// the suppression names GDBus's reading of a message. GLib is built without
// frame pointers, so only the slow unwinder gets that far up the stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:g_dbus_message_new_from_blob\n"; }

namespace talvoro::platform {
namespace {

constexpr const char* kUser = "sesi-perangkat";

// ctest runs the tests of this file at the same time: each uses its own service name.
std::string service_name() {
  return std::string("id.talvoro.desktop.itest.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// What secret-tool finds under the entry's attributes (nullopt: nothing).
std::optional<std::string> secret_tool_lookup() {
  const std::string cmd = "secret-tool lookup service " + service_name() + " username " + kUser + " 2>/dev/null";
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
    entry = store.entry(service_name(), kUser);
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
  EXPECT_EQ(store.entry(service_name(), kUser), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

TEST(SecretServiceUnavailableItest, ABusWithoutTheServiceMeansNoEntryAndNoComplaint) {
  if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
    GTEST_SKIP() << "run alone (--gtest_filter) so that no earlier connection is reused";
  }
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved ? saved : "";
  // A private bus of its own, on which no Secret Service runs or can start.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  ::testing::internal::CaptureStderr();
  {
    SecretServiceCredentialStore store(std::chrono::milliseconds(2000));
    EXPECT_EQ(store.entry(service_name(), kUser), nullptr);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  g_test_dbus_down(bus);
  g_object_unref(bus);
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

// A bus that accepts the connection and then never says a word, like a hung
// daemon: the store gives up after its time-out instead of blocking for long.
TEST(SecretServiceHungItest, AServiceThatNeverAnswersIsGivenUpQuickly) {
  if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
    GTEST_SKIP() << "run alone (--gtest_filter) so that no earlier connection is reused";
  }
  const auto dir = std::filesystem::temp_directory_path() / ("talvoro-hung-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bus").string();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  SecretServiceCredentialStore store(std::chrono::milliseconds(500));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(store.entry("id.talvoro.desktop.itest.hung", kUser), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));

  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  close(fd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvoro::platform
