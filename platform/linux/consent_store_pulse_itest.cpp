// The consent store on the test sound server: a program that opens a capture
// stream is listed as a desktop program in use within one notification and
// stopped when its stream ends; a server that goes away empties the tree and
// is reconnected to when it comes back.
#include "platform/linux/consent_store_linux.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/detection/consent.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the tree anew on each call, so the entry is a copy from that moment.
std::optional<ConsentEntry> entry_named(PulseConsentStore& store, const std::string& name) {
  for (auto& e : read_consent_entries(store)) {
    if (e.name == name) return e;
  }
  return std::nullopt;
}

// /proc/{pid}/exe names the real file, so a symbolic link at /usr/bin/parec has to be resolved
// before the names can match. canonical throws if the path does not exist.
std::string pacat_entry_name() {
  return consent_name_of_path(fs::canonical("/usr/bin/parec").string());
}

// Polls every 10 ms and checks once more after the bound, so a condition met during the last sleep
// still counts.
template <class P>
bool eventually(P pred, std::chrono::milliseconds bound = 5s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class PulseConsent : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, which builds a string from
    // TALVORO_TEST_PULSE_MIC and needs it set.
    if (!std::getenv("PULSE_SERVER") || !std::getenv("TALVORO_TEST_PULSE_MIC")) {
      GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
    }
  }
};

TEST_F(PulseConsent, ACaptureStreamIsInUseWithinOneNotificationAndStoppedWhenItEnds) {
  PulseConsentStore store;
  // The constructor only starts the connection; it is completed on the mainloop thread.
  ASSERT_TRUE(eventually([&] { return store.connected(); }));
  EXPECT_EQ(mic_permission_status(store), MicPermission::diizinkan);
  const std::string name = pacat_entry_name();

  // Armed before the recorder starts, since a change while unarmed is not signalled.
  ASSERT_TRUE(store.arm_change_notification());
  const pid_t recorder = testing_support::spawn_group(
      {"parec", "--device=" + std::string(std::getenv("TALVORO_TEST_PULSE_MIC")), "--raw", "/dev/null"});
  ASSERT_EQ(store.wait_for_change(5s), ConsentWait::changed);
  auto entry = entry_named(store, name);
  ASSERT_TRUE(entry) << name;
  EXPECT_TRUE(entry->in_use());
  EXPECT_FALSE(entry->packaged);
  const auto started = entry->start;

  // The first change used up the arming.
  ASSERT_TRUE(store.arm_change_notification());
  testing_support::stop_group(recorder);
  ASSERT_EQ(store.wait_for_change(5s), ConsentWait::changed);
  entry = entry_named(store, name);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->in_use());
  // Equal times are allowed: the clock counts whole milliseconds.
  EXPECT_GE(entry->stop, started);
  EXPECT_EQ(entry->start, started) << "the start is when the program was first seen";

  // Nothing is left to change, so the wait has to run out; the earlier signal was taken by the
  // wait before.
  ASSERT_TRUE(store.arm_change_notification());
  EXPECT_EQ(store.wait_for_change(300ms), ConsentWait::timed_out);
  // Interrupting before the wait works because the flag stays set.
  store.interrupt();
  EXPECT_EQ(store.wait_for_change(5s), ConsentWait::interrupted);
}

TEST_F(PulseConsent, AServerThatGoesAwayEmptiesTheTreeAndIsReconnected) {
  testing_support::TempDir dir;
  const fs::path socket = dir / "native";
  {
    std::ofstream cfg(dir / "server.pa");
    // A sink without hardware, its monitor offered as source m, gives the recorder something to
    // capture from.
    cfg << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n"
        << "load-module module-null-sink sink_name=s\n"
        << "load-module module-remap-source source_name=m master=s.monitor\n";
  }
  fs::create_directories(dir / "home");
  // The server gets no session bus: another PulseAudio on the same bus (a
  // desktop's, or the test environment's when the tests share its bus) holds
  // the name org.PulseAudio1 there, and this one would not start.
  const auto start_server = [&] {
    // -n leaves out the default setup, so only server.pa counts, and the idle time of -1 keeps the
    // server up without clients.
    return testing_support::spawn_group({"env", "HOME=" + (dir / "home").string(),
                                         "XDG_RUNTIME_DIR=" + dir.path().string(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
                                         "pulseaudio", "-n", "-F",
                                         (dir / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--log-target=stderr", "--log-level=0"});
  };
  PulseConsentStore::Options o;
  o.server = "unix:" + socket.string();
  // Twenty times shorter than the default, to keep the wait after a server start brief.
  o.reconnect_every = 100ms;
  PulseConsentStore store(o);
  EXPECT_FALSE(store.connected());
  EXPECT_EQ(mic_permission_status(store), MicPermission::diizinkan) << "no server: the tree has no programs only";
  EXPECT_TRUE(read_consent_entries(store).empty());

  pid_t server = start_server();
  ASSERT_TRUE(eventually([&] { return store.connected(); }, 10s)) << "reconnects once the server is up";
  const pid_t recorder = testing_support::spawn_group(
      {"env", "PULSE_SERVER=unix:" + socket.string(), "parec", "--device=m", "--raw", "/dev/null"});
  // A program has to be listed before the server stops: server_gone signals nothing for an empty
  // list.
  ASSERT_TRUE(eventually([&] { return entry_named(store, pacat_entry_name()).has_value(); }));

  ASSERT_TRUE(store.arm_change_notification());
  testing_support::stop_group(server);
  EXPECT_EQ(store.wait_for_change(5s), ConsentWait::changed);
  // server_gone empties the lists and clears the connected flag under one lock before it signals,
  // so neither check polls.
  EXPECT_TRUE(read_consent_entries(store).empty());
  EXPECT_FALSE(store.connected());
  testing_support::stop_group(recorder);

  // Same socket path as before; the store finds it through its retry timer, without a call from
  // here.
  server = start_server();
  EXPECT_TRUE(eventually([&] { return store.connected(); }, 10s)) << "and again after it went away";
  testing_support::stop_group(server);
}

}  // namespace
}  // namespace talvoro::platform
