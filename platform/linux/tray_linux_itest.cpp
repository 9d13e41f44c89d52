// The tray icon through a real StatusNotifierItem host on the session bus
// (status-notifier-watcher), read back over D-Bus the way a panel reads it.
#include "platform/linux/tray_linux.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <future>

#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

std::pair<int, std::string> run(const std::string& command) { return run_command(command + " 2>&1"); }

// Runs a command while the main loop turns (our own D-Bus objects must answer it).
std::string run_pumping(const std::string& command) {
  auto f = std::async(std::launch::async, [command] { return run(command).second; });
  pump_until([&] { return f.wait_for(0ms) == std::future_status::ready; }, 10s);
  return f.get();
}

Icon square(std::uint32_t size) {
  Icon icon{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i + 2] = 200;
    icon.rgba[i + 3] = 255;
  }
  return icon;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    tray_ = std::make_unique<TrayLinux>([this](std::string_view id) { chosen_.emplace_back(id); },
                                        [this](const TrayEvent& e) { clicks_.push_back(e); });
  }
  void TearDown() override {
    tray_.reset();
    if (watcher_ > 0) {
      ::kill(watcher_, SIGTERM);
      ::waitpid(watcher_, nullptr, 0);
    }
  }
  bool start_host() {
    const std::string has =
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher";
    if (run(has).second.find("true") != std::string::npos) return true;
    char* argv[] = {const_cast<char*>("status-notifier-watcher"), nullptr};
    if (::posix_spawnp(&watcher_, "status-notifier-watcher", nullptr, nullptr, argv, environ) != 0) return false;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(50ms);
      if (run(has).second.find("true") != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
  pid_t watcher_ = 0;
  std::unique_ptr<TrayLinux> tray_;
  std::vector<std::string> chosen_;
  std::vector<TrayEvent> clicks_;
};

const Menu kMenu = {
    {"buka", "Buka talvoro", true, false},
    {"live", "Live tersedia di Solo && Tim", false, false},
    {"", "", true, true},
    {"keluar", "Keluar", true, false},
};

TEST_F(TrayTest, WorksWithoutATrayHostAndCarriesTheMenu) {
  // No session bus at all, so certainly no tray host.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = bus != nullptr ? bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
  ASSERT_OK(tray_->create({"talvoro", "talvoro", square(16), kMenu, false}));
  pump_for(100ms);
  if (bus != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_TRUE(tray_->exists("talvoro"));
  EXPECT_FALSE(tray_->create({"talvoro", "talvoro", std::nullopt, kMenu, false}).ok());
  const auto texts = tray_->menu_texts("talvoro");
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], std::make_pair(std::string("Live tersedia di Solo & Tim"), false));
  EXPECT_EQ(texts[2].first, "");
  EXPECT_TRUE(tray_->activate("talvoro", "keluar"));
  EXPECT_EQ(chosen_, std::vector<std::string>{"keluar"});

  // Replaced as a whole.
  ASSERT_OK(tray_->set_menu("talvoro", {{"rekam", "Berhenti mencatat", true, false}}));
  EXPECT_EQ(tray_->menu_texts("talvoro").size(), 1u);
  EXPECT_EQ(tray_->icon_size("talvoro"), std::make_pair(16u, 16u));
  ASSERT_OK(tray_->set_icon("talvoro", square(32)));
  EXPECT_EQ(tray_->icon_size("talvoro"), std::make_pair(32u, 32u));

  EXPECT_FALSE(tray_->set_icon("talvoro", Icon{4, 4, {1, 2, 3}}).ok());
  EXPECT_FALSE(tray_->set_tooltip("other", "x").ok());
}

TEST_F(TrayTest, AGreyedOutItemCannotBeChosen) {
  // A host, or any other client on the bus, can send a click for an item the
  // menu shows greyed out; it must do nothing.
  ASSERT_OK(tray_->create({"talvoro", "talvoro", square(16), kMenu, false}));
  EXPECT_TRUE(tray_->activate("talvoro", "live"));
  pump_for(50ms);
  EXPECT_TRUE(chosen_.empty());

  // The same item once enabled is chosen.
  ASSERT_OK(tray_->set_menu("talvoro", {{"live", "Nyalakan live", true, false}}));
  EXPECT_TRUE(tray_->activate("talvoro", "live"));
  EXPECT_EQ(chosen_, std::vector<std::string>{"live"});
}

TEST_F(TrayTest, ATrayHostSeesTheIconAndItsMenu) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  if (run("command -v status-notifier-watcher gdbus").first != 0) GTEST_SKIP() << "status-notifier-watcher is not installed";
  ASSERT_TRUE(start_host()) << "the tray host did not start";
  // The shared connection the indicator uses too: held for the whole test,
  // or dropping it would close it and the name with it.
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                                                   &g_object_unref);
  ASSERT_NE(bus, nullptr);
  const std::string me = g_dbus_connection_get_unique_name(bus.get());

  // An id of its own, so what the host reads is this test's item.
  ASSERT_OK(tray_->create({"talvoro_host_test", "talvoro", square(22), kMenu, false}));
  // The host knows the icon.
  std::string registered;
  EXPECT_TRUE(pump_until(
      [&] {
        registered = run_pumping(
            "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
            "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
        // Given by its well-known name, the way hosts expect an item.
        return !tray_->service_name("talvoro_host_test").empty() &&
               registered.find(tray_->service_name("talvoro_host_test")) != std::string::npos;
      },
      10s))
      << registered;
  // The item as a panel reads it: its properties and its menu over D-Bus.
  const std::string path = tray_->object_path("talvoro_host_test");
  EXPECT_EQ(path, "/StatusNotifierItem");
  std::string menu_path;
  ASSERT_TRUE(pump_until(
      [&] {
        menu_path = run_pumping("gdbus call --session --dest " + me + " --object-path " + path +
                                " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu");
        return menu_path.find("'/") != std::string::npos;
      },
      10s))
      << menu_path;
  const auto p0 = menu_path.find("'/");
  ASSERT_NE(p0, std::string::npos) << menu_path;
  const std::string menu_object = menu_path.substr(p0 + 1, menu_path.find('\'', p0 + 1) - p0 - 1);
  const std::string layout = run_pumping("gdbus call --session --dest " + me + " --object-path " + menu_object +
                                         " --method com.canonical.dbusmenu.GetLayout 0 5 '[]'");
  EXPECT_NE(layout.find("Buka talvoro"), std::string::npos) << layout;
  EXPECT_NE(layout.find("Live tersedia di Solo & Tim"), std::string::npos) << layout;
  EXPECT_EQ(layout.find("&&"), std::string::npos) << layout;
  EXPECT_NE(layout.find("Keluar"), std::string::npos) << layout;

  // What a panel reads to draw the item: a pixmap, not a menu-only item.
  const std::string is_menu = run_pumping("gdbus call --session --dest " + me + " --object-path " + path +
                                          " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ItemIsMenu");
  EXPECT_NE(is_menu.find("false"), std::string::npos) << is_menu;
  const std::string pixmap = run_pumping("gdbus call --session --dest " + me + " --object-path " + path +
                                         " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconPixmap");
  EXPECT_NE(pixmap.find("(22, 22,"), std::string::npos) << pixmap.substr(0, 80);

  // A left click is Activate with the point of the click.
  run_pumping("gdbus call --session --dest " + me + " --object-path " + path +
              " --method org.kde.StatusNotifierItem.Activate 1500 1040");
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].kind, TrayEventKind::click);
  EXPECT_EQ(clicks_[0].button, MouseButton::left);
  ASSERT_TRUE(clicks_[0].icon_rect.has_value());
  EXPECT_EQ(clicks_[0].icon_rect->x, 1500);
  EXPECT_EQ(clicks_[0].icon_rect->y, 1040);

  // A host that shows the menu sends the chosen item as an Event.
  const auto id_at = layout.find("'label': <'Keluar'>");
  ASSERT_NE(id_at, std::string::npos) << layout;
  const auto open = layout.rfind("(", id_at);
  const int keluar_id = std::stoi(layout.substr(open + 1));
  run_pumping("gdbus call --session --dest " + me + " --object-path " + menu_object +
              " --method com.canonical.dbusmenu.Event " + std::to_string(keluar_id) + " clicked '<0>' 0");
  EXPECT_TRUE(pump_until([&] { return !chosen_.empty(); }, 5s));
  EXPECT_EQ(chosen_, std::vector<std::string>{"keluar"});
}

}  // namespace
}  // namespace talvoro::platform
