/*
 * Runs the whole start against the fixture's shell and checks how far it gets: past the base-URL
 * check, the single-instance claim, the configuration thread, the components, setup and finally
 * the event loop. A test takes a working StartupConfig from config(), changes the part it is about
 * and hands it to start_app, which comes back once the loop has ended or start-up has failed. Work
 * for the running loop therefore has to be posted beforehand, and it must end with shell.exit(0),
 * or start_app would not return.
 */
#include "src/shell/startup.h"

#include "base/threads.h"
#include "src/shell/desktop.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::AppFixture;

class Startup : public AppFixture {
 protected:
  // A configuration that starts successfully. The base URL carries a trailing "/" so that a test
  // can see it removed, and apply_context stays empty, which run_application has to accept.
  StartupConfig config() {
    StartupConfig c;
    c.built_base_url = "https://talvoro.id/";
    c.argv = {"/usr/bin/talvoro-desktop"};
    c.build_channel = "beta";
    c.grants = grants;
    c.modules.desktop = std::make_unique<DesktopShell>();
    // Runs on the configuration thread and notes that thread's stack size and id. The test body
    // reads both after run_application has returned, when that thread has ended.
    c.build_context = [this]() -> Status {
      context_stack = this_thread_stack_size();
      context_thread = std::this_thread::get_id();
      return {};
    };
    return c;
  }
  // The new host is built before the previous one is destroyed, and that destructor shuts the old
  // modules down. The host is kept as a member so that its state can be examined after the run.
  Result<int> start_app(StartupConfig c) {
    host = std::make_unique<AppHost>(grants);
    return run_application(env(), *host, std::move(c));
  }
  // Stays 0 when build_context did not run.
  std::size_t context_stack = 0;
  std::thread::id context_thread;
};

TEST_F(Startup, RunsTheComponentsInOrderThenSetupThenTheEventLoop) {
  std::optional<platform::Responder::Reply> from_loop;
  // Posted before the loop exists, so it runs after setup: an answer to settings_get shows that
  // the commands were installed by then.
  ASSERT_TRUE(shell.post([&] {
    from_loop = shell.call("main", "settings_get")->reply();
    shell.exit(0);
  }).ok());
  auto code = start_app(config());
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 0);

  using platform::Component;
  const std::vector<Component> order = {Component::link_scheme,     Component::clipboard,
                                        Component::autostart,       Component::global_shortcut,
                                        Component::notification,    Component::updater,
                                        Component::window_state};
  EXPECT_EQ(shell.initialised(), order);
  // The claim comes before the components, so a second copy can leave without starting them.
  EXPECT_EQ(shell.calls().front(), "claim_single_instance");
  EXPECT_EQ(context_stack, kContextThreadStack);
  EXPECT_NE(context_thread, std::this_thread::get_id());
  ASSERT_NE(host->state(), nullptr);
  EXPECT_EQ(host->state()->base_url, "https://talvoro.id");
  EXPECT_EQ(shell.registered_schemes(), std::vector<std::string>{"talvoro"});
  ASSERT_TRUE(from_loop);
  EXPECT_TRUE(from_loop->ok);
}

TEST_F(Startup, AnInvalidBaseUrlStopsBeforeAnythingElse) {
  auto c = config();
  // A path is refused, while the lone "/" of the default configuration is accepted.
  c.built_base_url = "https://talvoro.id/api";
  auto code = start_app(std::move(c));
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().message, "TALVORO_BASE_URL tidak sah: TALVORO_BASE_URL harus tanpa path: https://talvoro.id/api");
  // No shell call at all: the check comes even before the single-instance claim.
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(context_stack, 0u);
  EXPECT_EQ(host->state(), nullptr);
}

TEST_F(Startup, ASecondStartHandsItsArgumentsOverAndRunsNoSetup) {
  // Handing over to the running copy counts as success, hence exit code 0 and not an error.
  shell.set_primary_instance(false);
  auto c = config();
  c.argv = {"/usr/bin/talvoro-desktop", "talvoro://auth?code=x"};
  auto code = start_app(std::move(c));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(shell.handed_over(),
            (std::vector<std::vector<std::string>>{{"/usr/bin/talvoro-desktop", "talvoro://auth?code=x"}}));
  EXPECT_TRUE(shell.initialised().empty());
  EXPECT_EQ(host->state(), nullptr);
  EXPECT_FALSE(shell.tray_exists("talvoro"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "recordings"));
}

TEST_F(Startup, FailuresAfterTheCheckAreFatalWithTheirTexts) {
  {
    auto c = config();
    // A returned error keeps its text; a thrown one, as in the next block, is replaced by a fixed
    // text.
    c.build_context = []() -> Status { return fail("aset rusak"); };
    auto code = start_app(std::move(c));
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message, "aset rusak");
    EXPECT_TRUE(shell.initialised().empty());
  }
  {
    auto c = config();
    c.build_context = []() -> Status { throw std::runtime_error("rusak"); };
    auto code = start_app(std::move(c));
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message, "konfigurasi aplikasi gagal dibuat");
  }
  {
    shell.fail_call("init_component");
    auto code = start_app(config());
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message, "gagal memulai aplikasi talvoro: komponen gagal dimulai");
    // The failure would otherwise stay in force and end the last case at the components, before
    // the data folder is asked for.
    shell.clear_failures();
  }
  folders.fail_data_folder(true);
  auto code = start_app(config());
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().message, "gagal memulai aplikasi talvoro: folder data tidak ditemukan");
}

TEST_F(Startup, ShellEventsReachTheirModulesOnlyOnceTheStateExists) {
  std::vector<std::string> seen;
  // Dropped, so no "menu keluar" appears in the list at the end.
  shell.choose_menu("keluar");  // no handlers yet
  struct Desktop final : DesktopShell {
    explicit Desktop(std::vector<std::string>& seen) : seen_(seen) {}
    void on_tray_menu(std::string_view id) override { seen_.push_back("menu " + std::string(id)); }
    // Throws after noting the event: the notification click that follows must still be delivered,
    // and the loop must still end normally.
    void on_window_event(const platform::WindowEvent& e) override {
      seen_.push_back("window " + e.label);
      throw std::runtime_error("a faulty handler");
    }
    std::vector<std::string>& seen_;
  };
  struct Updater final : NotBuiltUpdater {
    explicit Updater(std::vector<std::string>& seen) : seen_(seen) {}
    void on_notification_click(std::optional<std::int32_t> id) override {
      seen_.push_back("notification " + std::to_string(id.value_or(-1)));
    }
    std::vector<std::string>& seen_;
  };
  auto c = config();
  c.modules.desktop = std::make_unique<Desktop>(seen);
  c.modules.updater = std::make_unique<Updater>(seen);
  ASSERT_TRUE(shell.post([&] {
    shell.choose_menu("buka");
    shell.fire_window_event({"main", platform::WindowEventKind::close_requested, Tema::terang});
    shell.click_notification(202602);
    shell.exit(0);
  }).ok());
  // A command call gets an answer even this early, a refusal in plain text, where an event would
  // just be dropped.
  auto early = shell.call("main", "app_info");
  EXPECT_EQ(early->reply()->json, R"("tidak ada penangan perintah")");
  ASSERT_TRUE(start_app(std::move(c)).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"menu buka", "window main", "notification 202602"}));
}

}  // namespace
}  // namespace talvoro
