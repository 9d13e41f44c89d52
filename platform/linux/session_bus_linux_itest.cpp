// The shell on a session bus that goes away while the program runs (the bus
// daemon ended or was restarted): the program keeps running without it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "platform/linux/shell_linux.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/session_bus_itest_support.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

std::atomic<bool> g_terminated{false};
void note_terminate(int) { g_terminated.store(true); }

TEST(ShellOnTheSessionBus, TheBusGoingAwayDoesNotEndTheProgram) {
  SKIP_WITHOUT_DISPLAY();
  TempDir dir;
  PrivateSessionBus bus;
  if (!bus.start(dir.path())) GTEST_SKIP() << "dbus-daemon could not start a bus";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  // What the default action would do (end the process) is only noted here.
  struct sigaction noted {};
  noted.sa_handler = note_terminate;
  sigemptyset(&noted.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, &noted, &before), 0);
  g_terminated = false;

  {
    ShellLinuxOptions o;
    o.app_identifier = "id.talvoro.test";
    o.product_name = "talvoro";
    o.runtime_folder = dir.path() / "run";
    auto made = ShellLinux::create(o, testing_support::real_files());
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto shell = std::move(*made);
    ASSERT_OK(open_hidden_stub_window(*shell));
    // The other users of the bus: the tray icon and the notifications.
    ASSERT_OK(shell->init_component(Component::notification, {}));
    ASSERT_OK(shell->tray().create_tray(TraySpec{"talvoro", "talvoro", std::nullopt, {{"buka", "Buka"}}}));
    pump_for(300ms);

    bus.stop();
    pump_for(1500ms);
    EXPECT_FALSE(g_terminated.load()) << "the loss of the session bus ended the program";
    EXPECT_TRUE(shell->theme("main").ok()) << "the window is still there";

    // Without a bus they fail quietly, and the program still goes on.
    std::atomic<int> shown{-1};
    ASSERT_OK(shell->notifications().show_notification_reported(Notification{std::nullopt, "t", "b"},
                                                                [&](bool ok) { shown = ok ? 1 : 0; }));
    (void)shell->tray().set_tray_menu("talvoro", {{"tutup", "Tutup"}});
    ASSERT_TRUE(pump_until([&] { return shown.load() >= 0; }, 10s));
    EXPECT_EQ(shown.load(), 0);
    pump_for(300ms);
    EXPECT_FALSE(g_terminated.load());
  }

  ::sigaction(SIGTERM, &before, nullptr);
}

}  // namespace
}  // namespace talvoro::platform
