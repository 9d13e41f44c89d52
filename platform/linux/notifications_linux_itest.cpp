// Notifications through a real notification server (dunst) on the session bus.
#include "platform/linux/notifications_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

std::pair<int, std::string> run(const std::string& command) { return run_command(command + " 2>/dev/null"); }

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
    if (run("command -v dunst dunstctl").first != 0) GTEST_SKIP() << "dunst is not installed";
    // The bus may start dunst on demand; otherwise start it here.
    if (run("dunstctl count").first != 0) {
      char* argv[] = {const_cast<char*>("dunst"), const_cast<char*>("-config"), const_cast<char*>("/dev/null"),
                      nullptr};
      ASSERT_EQ(::posix_spawnp(&dunst_, "dunst", nullptr, nullptr, argv, environ), 0);
      bool up = false;
      for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(50ms);
        up = run("dunstctl count").first == 0;
      }
      ASSERT_TRUE(up) << "dunst did not come up";
    }
    run("dunstctl close-all");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    notes_.reset();
    if (dunst_ > 0) {
      ::kill(dunst_, SIGTERM);
      ::waitpid(dunst_, nullptr, 0);
    }
  }

  // Shows one notification, clicks it in the server and gives what came back.
  std::optional<std::optional<std::int32_t>> show_and_click(const Notification& n) {
    clicks_.clear();
    EXPECT_OK(notes_->show_notification(n));
    notes_->flush();
    // Bounds for a loaded machine; a working server answers in milliseconds.
    if (!pump_until([] { return run("dunstctl count displayed").second == "1\n"; }, 20s)) return std::nullopt;
    std::thread clicker([] { EXPECT_EQ(run("dunstctl action 0").first, 0); });
    const bool clicked = pump_until([&] { return !clicks_.empty(); }, 20s);
    clicker.join();
    pump_until([] { return run("dunstctl count displayed").second == "0\n"; }, 5s);
    if (!clicked) return std::nullopt;
    return clicks_.front();
  }

  pid_t dunst_ = 0;
  std::vector<std::optional<std::int32_t>> clicks_;
  std::unique_ptr<NotificationsLinux> notes_ = std::make_unique<NotificationsLinux>(
      "talvoro", "id.talvoro.desktop", [this](std::optional<std::int32_t> id) { clicks_.push_back(id); });
};

TEST_F(NotificationsTest, AClickComesBackWithTheNotificationsIdAndTheTextStaysText) {
  ASSERT_OK(notes_->init());
  const std::string title = "Notulen siap " + std::to_string(::getpid());
  const auto click = show_and_click({42, title, "<b>Rapat & tim</b> selesai"});
  ASSERT_TRUE(click.has_value()) << "the click never came back";
  EXPECT_EQ(*click, std::optional<std::int32_t>(42));

  // The server reads markup, so it was given the text escaped: it shows the
  // tags as the characters they are.
  const auto history = nlohmann::json::parse(run("dunstctl history").second);
  bool found = false;
  for (const auto& note : history["data"][0]) {
    if (note["summary"]["data"] != title) continue;
    found = true;
    EXPECT_EQ(note["appname"]["data"], "talvoro");
    EXPECT_EQ(note["body"]["data"], "&lt;b&gt;Rapat &amp; tim&lt;/b&gt; selesai");
  }
  EXPECT_TRUE(found);

  // No id and no body: the title alone, and a click without an id.
  const auto bare = show_and_click({std::nullopt, "Unggahan gagal " + std::to_string(::getpid()), ""});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, std::nullopt);
}

TEST_F(NotificationsTest, TheShowIsReportedOnceTheServerTookIt) {
  ASSERT_OK(notes_->init());
  std::atomic<int> reports{0};
  std::atomic<bool> shown{false};
  ASSERT_OK(notes_->show_notification_reported({202602, "Pembaruan Talvoro siap", "Talvoro 9.9.9 siap dipasang."},
                                               [&](bool ok) {
                                                 shown = ok;
                                                 ++reports;
                                               }));
  notes_->flush();
  EXPECT_EQ(reports.load(), 1);
  EXPECT_TRUE(shown.load());
  run("dunstctl close-all");
}

}  // namespace
}  // namespace talvoro::platform
