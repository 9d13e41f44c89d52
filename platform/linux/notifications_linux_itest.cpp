// Notifications through a real notification server (dunst) on the session bus.
#include "platform/linux/notifications_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/linux/shell_linux.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

std::pair<int, std::string> run(const std::string& command) { return run_command(command + " 2>/dev/null"); }

// A call to the bus on this process's session connection. The bus sends the
// change of a name's owner ahead of the answer to a call made after it, and
// the main loop takes both in that order: once the answer is in, the main
// loop's name watchers have heard of the change.
bool session_bus_round_trip() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Shared with the answer's callback, which may come after a time-out.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
          g_variant_unref(reply);
        }
        auto* flag = static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
        **flag = true;
        delete flag;
      },
      new std::shared_ptr<std::atomic<bool>>(answered));
  const bool ok = pump_until([&] { return answered->load(); }, 20s);
  g_object_unref(bus);
  return ok;
}

// The pid of the process that owns the notification server's name, or 0.
pid_t server_pid() {
  const auto [rc, out] = run(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.Notifications");
  unsigned pid = 0;
  if (rc != 0 || std::sscanf(out.c_str(), "(uint32 %u,)", &pid) != 1) return 0;
  return static_cast<pid_t>(pid);
}

// A notification server that takes the name and never answers: the calls it
// gets wait in a main context of its own, which only `calls` runs, and are
// answered (with an error) only when it goes.
class SilentServer {
 public:
  SilentServer() = default;
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    for (GDBusMethodInvocation* call : held_) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "ended");
    }
    if (bus_ != nullptr) {
      if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
      (void)g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    g_main_context_unref(context_);
  }

  // On a connection of its own to the session bus, once no one owns the name.
  bool take_name() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return false;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus_ == nullptr) return false;
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* call, gpointer self) { static_cast<SilentServer*>(self)->held_.push_back(call); },
        nullptr, nullptr, {}};
    g_main_context_push_thread_default(context_);
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return object_ != 0 && result == 1;  // the primary owner
  }

  std::size_t calls() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return held_.size();
  }

  // The methods called so far, in order.
  std::vector<std::string> methods() {
    (void)calls();
    std::vector<std::string> names;
    for (GDBusMethodInvocation* call : held_) names.emplace_back(g_dbus_method_invocation_get_method_name(call));
    return names;
  }

 private:
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  unsigned object_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
};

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

  // Ends the server that owns the name now, whoever started it.
  void stop_server() {
    if (const pid_t old = server_pid(); old > 0) {
      ::kill(old, SIGTERM);
      if (old == dunst_) ::waitpid(dunst_, nullptr, 0);
      dunst_ = 0;
      ASSERT_TRUE(pump_until([] { return server_pid() == 0; }, 10s));
    }
  }

  // A server of the test's own, started afresh each time, numbers its
  // notifications from 1.
  void restart_server(const std::string& config) {
    ASSERT_NO_FATAL_FAILURE(stop_server());
    char* argv[] = {const_cast<char*>("dunst"), const_cast<char*>("-config"), const_cast<char*>(config.c_str()),
                    nullptr};
    ASSERT_EQ(::posix_spawnp(&dunst_, "dunst", nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(pump_until([this] { return server_pid() == dunst_; }, 10s));
    // The program's main loop hears of the change before the next show.
    ASSERT_TRUE(session_bus_round_trip()) << "the session bus did not answer";
  }

  // As restart_server, but the program's main loop does not run meanwhile,
  // as when it is busy elsewhere: it has not yet heard of the change when it
  // shows the next notification.
  void replace_server_unheard() {
    const pid_t old = server_pid();
    ASSERT_GT(old, 0);
    ::kill(old, SIGTERM);
    if (old == dunst_) ::waitpid(dunst_, nullptr, 0);
    for (int i = 0; i < 200 && server_pid() != 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server_pid(), 0);
    char* argv[] = {const_cast<char*>("dunst"), const_cast<char*>("-config"), const_cast<char*>("/dev/null"),
                    nullptr};
    ASSERT_EQ(::posix_spawnp(&dunst_, "dunst", nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 200 && server_pid() != dunst_; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server_pid(), dunst_);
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

// The bus, not this program's last word on who owns the server's name,
// decides which server a show reaches.
TEST_F(NotificationsTest, AShowRightAfterTheServerWasReplacedReachesTheNewOne) {
  ASSERT_OK(notes_->init());
  const auto first = show_and_click({7, "Notulen siap " + std::to_string(::getpid()), ""});
  ASSERT_TRUE(first.has_value()) << "the click never came back";
  replace_server_unheard();
  const auto click = show_and_click({42, "Notulen Rapat siap " + std::to_string(::getpid()), ""});
  ASSERT_TRUE(click.has_value()) << "the new server never showed it";
  EXPECT_EQ(*click, std::optional<std::int32_t>(42));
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

TEST_F(NotificationsTest, ACloseTakesOffOnlyTheNotificationsWithItsId) {
  ASSERT_OK(notes_->init());
  notes_->close_notification(202602);  // nothing shown with it yet
  ASSERT_OK(notes_->show_notification({202602, "Pembaruan Talvoro siap", "Talvoro 9.9.9 siap dipasang."}));
  ASSERT_OK(notes_->show_notification({42, "Notulen siap " + std::to_string(::getpid()), ""}));
  notes_->close_notification(202602);
  notes_->flush();
  ASSERT_TRUE(pump_until([] { return run("dunstctl count displayed").second == "1\n"; }, 20s))
      << run("dunstctl count displayed").second;
  pump_for(300ms);
  EXPECT_EQ(run("dunstctl count displayed").second, "1\n");
  // What stays is the other one.
  std::thread clicker([] { EXPECT_EQ(run("dunstctl action 0").first, 0); });
  const bool clicked = pump_until([&] { return !clicks_.empty(); }, 20s);
  clicker.join();
  ASSERT_TRUE(clicked) << "the click never came back";
  EXPECT_EQ(clicks_, std::vector<std::optional<std::int32_t>>{42});
  run("dunstctl close-all");
}


// A click on a notice of a program that has ended reaches nobody: the
// program's end takes its notices down, a close still queued among them.
TEST_F(NotificationsTest, TheEndTakesDownTheNoticesStillShown) {
  // Notices that stay until closed, as a notification centre keeps them.
  TempDir dir;
  const std::string never_expire = (std::filesystem::path(dir.path()) / "dunstrc").string();
  {
    std::ofstream(never_expire) << "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n";
  }
  ASSERT_OK(notes_->init());
  restart_server(never_expire);
  ASSERT_OK(notes_->show_notification({202602, "Pembaruan Talvoro siap", "Talvoro 9.9.9 siap dipasang."}));
  ASSERT_OK(notes_->show_notification({42, "Notulen siap", ""}));
  ASSERT_OK(notes_->show_notification({std::nullopt, "Unggahan gagal", ""}));
  notes_->flush();
  ASSERT_TRUE(pump_until([] { return run("dunstctl count displayed").second == "3\n"; }, 20s))
      << run("dunstctl count displayed").second;
  notes_->close_notification(202602);
  notes_.reset();
  EXPECT_TRUE(pump_until([] { return run("dunstctl count displayed").second == "0\n"; }, 20s))
      << run("dunstctl count displayed").second << " still shown";
  run("dunstctl close-all");
}

// A notification server that hangs must not hold up the end ("Keluar" and
// the restart after an update): what waits for it is given up. A notice that
// never reached the screen is not reported as shown, so the update notice is
// announced again at the next start.
TEST_F(NotificationsTest, TheEndDoesNotWaitForAServerThatNeverAnswers) {
  ASSERT_OK(notes_->init());
  ASSERT_NO_FATAL_FAILURE(stop_server());
  SilentServer silent;
  ASSERT_TRUE(silent.take_name()) << "the stand-in server could not take the name";
  std::atomic<int> reports{0};
  ASSERT_OK(notes_->show_notification_reported({202602, "Pembaruan Talvoro siap", "Talvoro 9.9.9 siap dipasang."},
                                               [&](bool) { ++reports; }));
  ASSERT_OK(notes_->show_notification({42, "Notulen siap", ""}));
  ASSERT_TRUE(pump_until([&] { return silent.calls() > 0; }, 20s)) << "the show never reached the server";

  // Bounded below the bus's own 25 s for an answer, which a waiting end
  // would have to sit out.
  const auto began = std::chrono::steady_clock::now();
  auto end = std::async(std::launch::async, [this] { notes_.reset(); });
  const bool ended = end.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the end waited for the server";
  end.wait();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("the end took %lld ms with a server that never answers\n", static_cast<long long>(took.count()));
  EXPECT_EQ(reports.load(), 0);
  EXPECT_EQ(silent.calls(), 1u) << "the queued notice was still sent";
}

// A server that hangs during a run: each notice waits for it a few seconds,
// not the bus's 25 s for its capabilities and 25 s more for the notice, so a
// notice behind it is not held up for a minute. Its capabilities are asked
// once; its notices go as plain text.
TEST_F(NotificationsTest, AServerThatHangsCostsEachNoticeAShortWaitAndIsAskedItsCapabilitiesOnce) {
  ASSERT_OK(notes_->init());
  // The program's watch of the name is set up on its main loop: its first
  // question goes out during the first round trip and is answered before the
  // second. From then on it hears of each change of owner in order.
  ASSERT_TRUE(session_bus_round_trip() && session_bus_round_trip()) << "the session bus did not answer";
  ASSERT_NO_FATAL_FAILURE(stop_server());
  SilentServer silent;
  ASSERT_TRUE(silent.take_name()) << "the stand-in server could not take the name";
  // The program's main loop knows who owns the name, as in a run.
  ASSERT_TRUE(session_bus_round_trip()) << "the session bus did not answer";
  std::atomic<int> reports{0};
  std::atomic<int> shown{0};
  const auto report = [&](bool ok) {
    ++reports;
    if (ok) ++shown;
  };
  ASSERT_OK(notes_->show_notification_reported({std::nullopt, "Rekaman berlanjut", "Suara PC terputus."}, report));
  ASSERT_OK(notes_->show_notification_reported({42, "Notulen siap", "Rapat & tim"}, report));
  ASSERT_OK(notes_->show_notification_reported({std::nullopt, "Unggah rekaman gagal", ""}, report));

  const auto began = std::chrono::steady_clock::now();
  auto flushed = std::async(std::launch::async, [this] { notes_->flush(); });
  // Three notices: well below one wait of the bus's own 25 s each.
  const bool done = pump_until([&] { return flushed.wait_for(0ms) == std::future_status::ready; }, 40s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("three notices took %lld ms with a server that never answers\n", static_cast<long long>(took.count()));
  ASSERT_TRUE(done) << "the notices still waited for the server";
  EXPECT_EQ(reports.load(), 3);
  EXPECT_EQ(shown.load(), 0);
  EXPECT_EQ(silent.methods(), (std::vector<std::string>{"GetCapabilities", "Notify", "Notify", "Notify"}));
}

// "Keluar" ends the shell's event loop; the shell then ends its notices as
// it ends, with a server that never answers as promptly as with none.
TEST_F(NotificationsTest, TheShellEndsPromptlyWhileAShowWaitsForAServerThatNeverAnswers) {
  ASSERT_NO_FATAL_FAILURE(stop_server());
  SilentServer silent;
  ASSERT_TRUE(silent.take_name()) << "the stand-in server could not take the name";
  TempDir dir;
  ShellLinuxOptions o;
  o.app_identifier = "id.talvoro.test";
  o.product_name = "talvoro";
  o.runtime_folder = std::filesystem::path(dir.path()) / "run";
  auto made = ShellLinux::create(o, real_files());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto shell = std::move(*made);
  ASSERT_OK(shell->init_component(Component::notification, {}));
  ASSERT_OK(shell->notifications().show_notification({std::nullopt, "Unggah rekaman gagal", "Rapat gagal diunggah."}));
  ASSERT_TRUE(pump_until([&] { return silent.calls() > 0; }, 20s)) << "the show never reached the server";

  const auto began = std::chrono::steady_clock::now();
  shell->exit(0);
  EXPECT_EQ(shell->run(), 0);
  shell.reset();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("the shell's end took %lld ms with a server that never answers\n", static_cast<long long>(took.count()));
  // Below the bus's own 25 s for an answer, which a waiting end would sit out.
  EXPECT_LT(took, 20s) << "the end waited for the server";
}

TEST_F(NotificationsTest, AfterTheServerRestartsAClickReachesOnlyTheNotificationClickedAndTheTextStaysText) {
  TempDir dir;
  const std::string reads_markup = (std::filesystem::path(dir.path()) / "dunstrc").string();
  {
    std::ofstream(reads_markup) << "[global]\n    markup = full\n";
  }
  ASSERT_OK(notes_->init());
  // The first server shows text as it comes (no "body-markup").
  restart_server("/dev/null");
  // The update notice is still on the screen when the server goes away.
  ASSERT_OK(notes_->show_notification({202602, "Pembaruan Talvoro siap", "Talvoro 9.9.9 siap dipasang."}));
  notes_->flush();
  ASSERT_TRUE(pump_until([] { return run("dunstctl count displayed").second == "1\n"; }, 20s));
  restart_server(reads_markup);

  // The new server gives this one the number the update notice had, and it
  // reads markup, so the text must reach it escaped.
  const std::string title = "Notulen Rapat siap " + std::to_string(::getpid());
  const auto click = show_and_click({std::nullopt, title, "<b>Rapat & tim</b> selesai"});
  ASSERT_TRUE(click.has_value()) << "the click never came back";
  pump_for(300ms);
  EXPECT_EQ(clicks_, std::vector<std::optional<std::int32_t>>{std::nullopt});
  const auto history = nlohmann::json::parse(run("dunstctl history").second);
  bool found = false;
  for (const auto& note : history["data"][0]) {
    if (note["summary"]["data"] != title) continue;
    found = true;
    EXPECT_EQ(note["body"]["data"], "&lt;b&gt;Rapat &amp; tim&lt;/b&gt; selesai");
  }
  EXPECT_TRUE(found);
}

// Titles and bodies carry meeting titles, catalog names and versions from
// outside. Each notice must still reach the server as text it takes (the bus
// refuses a string that is not UTF-8) and of a size a notice can show.
TEST_F(NotificationsTest, OutsideTextReachesTheServerAsValidTextOfASensibleLength) {
  ASSERT_OK(notes_->init());
  std::string accented;  // "é" written as "e" and a combining acute accent
  for (int i = 0; i < 400; ++i) accented += "e\xCC\x81";
  std::string family;  // one emoji of five code points joined, 18 bytes
  for (int i = 0; i < 1500; ++i) family += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  struct Case {
    std::string name;
    std::string title;  // sent after a tag that tells this notice in the history
    std::string body;
    std::string shown_title;  // empty: the title or the body is cut
    std::string shown_body;
    std::string kept_tail;  // for a cut text: what stands just before the ellipsis
  };
  const std::vector<Case> cases = {
      {"not UTF-8", "Notulen Rapat \xFF\xFETim siap", "Rapat \xC3 gagal diunggah.",
       "Notulen Rapat \xEF\xBF\xBD\xEF\xBF\xBDTim siap", "Rapat \xEF\xBF\xBD gagal diunggah.", ""},
      {"markup, mnemonics and right-to-left text stay text", "Notulen <b>&amp;_Rapat_Tim siap",
       "<b>&amp;_</b> \xE2\x80\xAB\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", "Notulen <b>&amp;_Rapat_Tim siap",
       "&lt;b&gt;&amp;amp;_&lt;/b&gt; \xE2\x80\xAB\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", ""},
      {"a zero byte", "Notulen Rapat siap", std::string("Rapat\0Tim gagal diunggah.", 25), "Notulen Rapat siap",
       "RapatTim gagal diunggah.", ""},
      {"a very long title", "Notulen " + accented + " siap", "", "", "", "e\xCC\x81"},
      {"a very long body", "Unggahan gagal", family, "", "", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(::getpid()) + "." + std::to_string(i) + " ";
    const auto click = show_and_click({std::nullopt, tag + c.title, c.body});
    ASSERT_TRUE(click.has_value()) << "the notice was never shown";
    const auto history = nlohmann::json::parse(run("dunstctl history").second);
    std::optional<std::pair<std::string, std::string>> shown;
    for (const auto& note : history["data"][0]) {
      const std::string summary = note["summary"]["data"];
      if (summary.rfind(tag, 0) == 0) shown = {summary.substr(tag.size()), note["body"]["data"]};
    }
    ASSERT_TRUE(shown.has_value());
    const auto& [title, body] = *shown;
    if (!c.shown_title.empty()) {
      EXPECT_EQ(title, c.shown_title);
      EXPECT_EQ(body, c.shown_body);
      continue;
    }
    const bool title_cut = c.body.empty();
    const std::string& cut = title_cut ? title : body;
    const std::string whole = title_cut ? c.title : c.body;
    EXPECT_LT(cut.size(), whole.size());
    ASSERT_GT(cut.size(), 200u);
    // Cut where a character ends, marked with an ellipsis, and the rest is the
    // text's own beginning.
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_EQ(cut.substr(cut.size() - ellipsis.size()), ellipsis);
    const std::string kept = cut.substr(0, cut.size() - ellipsis.size());
    EXPECT_EQ(whole.substr(0, kept.size()), kept);
    if (!c.kept_tail.empty()) {
      EXPECT_EQ(kept.substr(kept.size() - c.kept_tail.size()), c.kept_tail);
    }
    if (!title_cut) {
      // No emoji split: the kept part is whole families.
      EXPECT_EQ(kept.size() % 18, 0u) << kept.size();
    }
  }
}

}  // namespace
}  // namespace talvoro::platform
