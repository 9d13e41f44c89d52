/*
 * Checks the window functions at two levels. The route check and the creation options are tested
 * as pure functions; the rest runs on a simulated desktop, where commands or direct calls act on
 * windows whose visibility, position and options can be read back. The fixture's signed_in flag
 * and the onboarding setting select the path taken. Injected failures and a competing window
 * creation cover the branches that a normal start does not reach.
 */
#include "src/shell/windows.h"

#include "src/shell/state.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using testing_support::DesktopFixture;
using testing_support::read_text;

TEST(RouteCheck, AcceptsPlainRoutesAndFallsBackToBeranda) {
  // The limit counts the leading slash: 1 + 199 = 200 bytes is accepted, 1 + 200 = 201 is not.
  const std::string long_ok = "/" + std::string(199, 'a');
  const std::string too_long = "/" + std::string(200, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/pengaturan/akun", "/pengaturan/akun"},
      {"/rapat/ab-12_CD", "/rapat/ab-12_CD"},
      {"/", "/"},
      {long_ok, long_ok},
      {too_long, "/beranda"},
      {"", "/beranda"},
      {"pengaturan", "/beranda"},
      {"//evil.example", "/beranda"},
      {"/a//b", "/beranda"},
      {"/a b", "/beranda"},
      {"/a.b", "/beranda"},
      {"/../x", "/beranda"},
      {"/a?b=1", "/beranda"},
      {"/a#b", "/beranda"},
      {"/r\xC3\xA9", "/beranda"},
  };
  // The inputs cover each rule on its own as well as the length limit. The last one ends in a
  // two-byte UTF-8 letter, and neither byte falls in the accepted ASCII ranges.
  for (const auto& c : cases) EXPECT_EQ(sanitize_nav_path(c.in), c.out) << c.in;
}

TEST(WindowOptions, EachWindowHasItsRouteSizeAndOptions) {
  const auto main = window_options("main", "https://talvoro.id", false, "/rapat");
  EXPECT_EQ(main.page, "index.html#/rapat");
  EXPECT_EQ(main.title, "talvoro");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1200.0, 800.0));
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.centered);
  EXPECT_FALSE(main.transparent);
  // Transparency follows the windows11 argument alone; the other main window options are the same
  // on each system.
  EXPECT_TRUE(window_options("main", "https://talvoro.id", true).transparent);
  // The dot is not an accepted character, so the page falls back to the default route even when
  // the options are built directly.
  EXPECT_EQ(window_options("main", "https://talvoro.id", false, "/x.y").page, "index.html#/beranda");

  const auto onb = window_options("onboarding", "https://staging.talvoro.id", false);
  EXPECT_EQ(onb.page, "index.html#/onboarding");
  EXPECT_EQ(onb.title, "talvoro (Staging)");
  EXPECT_EQ(std::pair(onb.width, onb.height), std::pair(720.0, 560.0));
  EXPECT_FALSE(onb.resizable);
  EXPECT_FALSE(onb.maximizable);
  // The onboarding branch sets neither visible nor focused, so this holds the WindowOptions
  // defaults in place. show_onboarding relies on them, as it does not show a window it has just
  // created.
  EXPECT_TRUE(onb.visible);
  EXPECT_TRUE(onb.focused);
  EXPECT_TRUE(onb.centered);

  const auto live = window_options("live", "https://staging.talvoro.id", false);
  EXPECT_EQ(live.page, "index.html#/panel");
  EXPECT_EQ(live.title, "talvoro \u2014 Panel live (Staging)");
  EXPECT_EQ(std::pair(live.width, live.height), std::pair(400.0, 720.0));
  EXPECT_EQ(live.min_width, 360);
  EXPECT_EQ(live.min_height, 480);
  EXPECT_FALSE(live.maximizable);
  EXPECT_TRUE(live.always_on_top);
  EXPECT_FALSE(live.visible);

  // The pill and the tray popup never carry the staging suffix.
  const auto pil = window_options("pil", "https://staging.talvoro.id", false);
  EXPECT_EQ(pil.page, "index.html#/pil");
  EXPECT_EQ(pil.title, "talvoro");
  EXPECT_EQ(std::pair(pil.width, pil.height), std::pair(420.0, 120.0));
  EXPECT_FALSE(pil.focused);
  EXPECT_TRUE(pil.skip_taskbar);
  EXPECT_TRUE(pil.always_on_top);
  EXPECT_TRUE(pil.transparent);
  EXPECT_FALSE(pil.visible);

  const auto tray = window_options("tray", "https://staging.talvoro.id", false);
  EXPECT_EQ(tray.page, "index.html#/tray");
  EXPECT_EQ(tray.title, "talvoro");
  EXPECT_EQ(std::pair(tray.width, tray.height), std::pair(360.0, 520.0));
  EXPECT_TRUE(tray.skip_taskbar);
  EXPECT_FALSE(tray.resizable);
  EXPECT_FALSE(tray.visible);
  // Only the popup's page covers its window with a sheet.
  EXPECT_EQ(tray.surface, platform::PageSurface::sheet);
  EXPECT_EQ(main.surface, platform::PageSurface::background);
  EXPECT_EQ(live.surface, platform::PageSurface::background);
}

class Windows : public DesktopFixture {};

TEST_F(Windows, ShowMainCreatesOnceThenNavigatesWithACheckedRoute) {
  start_desktop();  // signed in, onboarding done: setup opens the main window
  ASSERT_TRUE(visible("main"));
  EXPECT_EQ(shell.window("main")->options.page, "index.html#/beranda");
  // The route was part of the page address, so a nav:goto here would navigate a second time.
  EXPECT_TRUE(shell.payloads("nav:goto").empty()) << "creating the window sends no event";
  EXPECT_FALSE(exists("onboarding"));

  struct Case {
    const char* args;
    const char* route;  // nullptr: no event
  };
  const Case cases[] = {
      {R"({"route":"/pengaturan/akun"})", "/pengaturan/akun"},
      {R"({"route":"/a//b"})", "/beranda"},
      {R"({"route":"/a b"})", "/beranda"},
      {R"({"route":"/a.b"})", "/beranda"},
      {R"({"route":"pengaturan"})", "/beranda"},
      {R"({"route":null})", nullptr},
      {R"({})", nullptr},
  };
  // Each case starts from a hidden main window and an empty event list, so visibility and the
  // event both come from this one call.
  for (const auto& c : cases) {
    shell.clear_events();
    (void)shell.hide("main");
    auto reply = call("tray", "show_main", c.args);
    EXPECT_TRUE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, "null");
    EXPECT_TRUE(visible("main")) << c.args;
    const auto sent = shell.events();
    if (c.route) {
      // An unacceptable route still sends one event, carrying "/beranda"; only a missing or null
      // route sends none. The two must stay distinct, since the second leaves the user on the
      // current page.
      ASSERT_EQ(sent.size(), 1u) << c.args;
      EXPECT_EQ(sent[0].label, "main");
      EXPECT_EQ(sent[0].event, "nav:goto");
      EXPECT_EQ(sent[0].payload, std::string(R"({"route":")") + c.route + "\"}");
    } else {
      EXPECT_TRUE(sent.empty()) << c.args;
    }
  }
}

TEST_F(Windows, ShowMainWhileSignedOutOpensOnboardingAndHidesTheTrayPopup) {
  signed_in = false;
  start_desktop();
  shell.click_tray({});
  ASSERT_TRUE(visible("tray"));
  shell.clear_calls();
  auto reply = call("tray", "show_main", R"({"route":"/beranda"})");
  // Being signed out is not an error for show_main: it answers ok and opens onboarding, while the
  // route in the arguments goes unused.
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(exists("main"));
  EXPECT_TRUE(visible("onboarding"));
  // The popup is hidden after either branch of the command, not only when the main window was
  // shown.
  EXPECT_FALSE(visible("tray"));
}

TEST_F(Windows, TheFirstMainWindowIsCreatedAtTheAskedRoute) {
  start_desktop(false);  // onboarding not done: only the onboarding window
  EXPECT_FALSE(exists("main"));
  EXPECT_EQ(shell.autostart_writes(), 0) << "the start-up entry is left alone before onboarding";
  // show_main looks at the session but not at the onboarding flag, so it may open the main window
  // while onboarding is unfinished.
  EXPECT_TRUE(call("onboarding", "show_main", R"({"route":"/rapat/1"})").ok);
  EXPECT_EQ(shell.window("main")->options.page, "index.html#/rapat/1");
  // The asked route went into the page at creation, so no event may follow it.
  EXPECT_TRUE(shell.payloads("nav:goto").empty());
}

// The tray, a notification click and a second start may each open the main
// window before it exists: the one whose creation lost the race still takes
// the window to its route.
TEST_F(Windows, TheSecondOfTwoCallersOpeningTheMainWindowStillSendsItsRoute) {
  start_desktop(false);
  ASSERT_FALSE(exists("main"));
  // The window appears just after the first existence check: show_main_window sees none, its own
  // creation fails, and the second check finds the other caller's window.
  shell.make_window_elsewhere_after_next_check(window_options("main", "https://talvoro.id", false));
  EXPECT_TRUE(call("onboarding", "show_main", R"({"route":"/pengaturan/pembaruan"})").ok);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(shell.window("main")->options.page, "index.html#/beranda") << "made by the other caller";
  // Exactly one event: the losing caller does not stop after its failed creation but goes on to
  // the navigation step.
  EXPECT_EQ(shell.payloads("nav:goto"), (std::vector<std::string>{R"({"route":"/pengaturan/pembaruan"})"}));
}

TEST_F(Windows, TheWindowThatFitsTheSessionAndOnboarding) {
  struct Case {
    bool session;
    bool onboarding_done;
    bool main_visible;  // a main window exists and is visible
    bool main_hidden;   // a main window exists but is hidden
    const char* shown;  // the window brought forward
  };
  // Only two rows end at main: a session with onboarding done, and no session with onboarding done
  // while main is visible. Hiding that same window, or clearing the onboarding flag, turns the
  // answer to onboarding.
  const Case cases[] = {
      {true, true, false, false, "main"},
      {true, false, false, false, "onboarding"},
      {false, true, true, false, "main"},
      {false, true, false, true, "onboarding"},
      {false, true, false, false, "onboarding"},
      {false, false, true, false, "onboarding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.session << c.onboarding_done << c.main_visible << c.main_hidden);
    for (auto l : {"main", "onboarding"}) (void)shell.destroy_window(l);
    // Start-up and the preparation below run signed in; the session of the case is set just before
    // the call under test.
    signed_in = true;
    // The application starts on the first pass only and is shared by the later rows. That start
    // opens a window itself, which is why both windows are destroyed again afterwards.
    if (!app) start_desktop();
    for (auto l : {"main", "onboarding"}) (void)shell.destroy_window(l);
    (void)app->settings.update([&](Pengaturan& p) -> AppResult<void> {
      p.onboarding_selesai = c.onboarding_done;
      return {};
    });
    // A hidden main window is made by showing it first and then hiding it, so it exists in both
    // kinds of row.
    if (c.main_visible || c.main_hidden) {
      show_main_window(*app);
      if (c.main_hidden) (void)shell.hide("main");
    }
    signed_in = c.session;
    show_main_or_onboarding(*app);
    EXPECT_TRUE(visible(c.shown));
    // Rows that begin with a visible main window are left out, because show_onboarding does not
    // hide it and both windows are then on screen.
    if (std::string_view(c.shown) == "onboarding" && !c.main_visible) {
      EXPECT_FALSE(visible("main"));
    }
  }
}

TEST_F(Windows, FinishingOnboardingSavesOnceAppliesAutostartAndDestroysTheOnboardingWindow) {
  int stopped = 0;
  // onboarding_done stops the level monitor first.
  stop_level_monitor = [&] { ++stopped; };
  start_desktop(false, R"(, "autostart": true)");
  ASSERT_TRUE(visible("onboarding"));
  // Autostart is on in the settings file, but nothing has been written to the system before
  // onboarding ends.
  ASSERT_FALSE(shell.autostart_state().has_value());
  auto reply = call("onboarding", "onboarding_done");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(app->settings_copy().onboarding_selesai);
  // The file is parsed again because a failed save would be ignored by finish_onboarding; the
  // reply alone would not reveal it.
  auto on_disk = parse_pengaturan(read_text(settings_file()).value_or(""));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_TRUE(on_disk->onboarding_selesai);
  EXPECT_EQ(shell.autostart_state(), true);
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(exists("onboarding"));

  // Already done: no save, yet the entry and the main window follow.
  const int writes = files.calls(testing_support::FsOp::write);
  (void)shell.hide("main");
  // The onboarding window is opened again so that the second finish has something to destroy.
  show_onboarding(*app);
  finish_onboarding(*app);
  EXPECT_EQ(files.calls(testing_support::FsOp::write), writes);
  // One write came from each finish: the autostart entry is applied again although no setting
  // changed.
  EXPECT_EQ(shell.autostart_writes(), 2);
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(exists("onboarding"));
}

TEST_F(Windows, SessionCommandsRefuseWithoutASession) {
  signed_in = false;
  start_desktop();
  for (const char* name : {"onboarding_done", "panel_show"}) {
    auto reply = call("main", name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.json,
              R"({"code":"unauthorized","message":"Sesi aplikasi sudah berakhir. Masuk lagi untuk melanjutkan."})");
  }
  // panel_show returned before show_live_panel, so the refusal left no window behind.
  EXPECT_FALSE(exists("live"));
}

TEST_F(Windows, TheLivePanelIsPlacedOnceAndThePillEveryTime) {
  start_desktop();
  EXPECT_TRUE(call("main", "panel_show").ok);
  auto live = shell.window("live");
  ASSERT_TRUE(live && live->visible);
  EXPECT_EQ(live->position, std::pair(1508, 180));
  // The user moves it; a second show leaves it there.
  (void)shell.set_position("live", 10, 20);
  show_live_panel(*app);
  // The existing panel is only brought forward; a new placement would have put it back at 1508,
  // 180.
  EXPECT_EQ(shell.window("live")->position, std::pair(10, 20));

  // Placement is tied to creation, so the panel has to be destroyed before the new monitor can
  // have an effect.
  shell.set_primary_monitor(platform::Monitor{0, 0, 2880, 1620, 1.5});
  (void)shell.destroy_window("live");
  show_live_panel(*app);
  // At scale 1.5 the 400 by 720 panel covers 600 by 1080 pixels. Across, 2880 - 600 - 18 = 2262,
  // where 18 is a gap of 12 times the scale; down, (1620 - 1080) / 2 = 270.
  EXPECT_EQ(shell.window("live")->position, std::pair(2262, 270));

  shell.set_primary_monitor(platform::Monitor{0, 0, 1920, 1080, 1.0});
  shell.clear_calls();
  show_pill(*app);
  auto pil = shell.window("pil");
  ASSERT_TRUE(pil && pil->visible);
  EXPECT_FALSE(pil->focused) << "the pill never takes the focus";
  // At scale 1 the 420 by 120 pill keeps a gap of 12 to the right and bottom edges: 1920 - 420 -
  // 12 = 1488 and 1080 - 120 - 12 = 948.
  EXPECT_EQ(pil->position, std::pair(1488, 948));
  // The final focus state could hide a brief grab, so the recorded calls are searched as well.
  for (const auto& c : shell.calls()) EXPECT_NE(c, "set_focus pil");
  (void)shell.set_position("pil", 0, 0);
  shell.set_primary_monitor(std::nullopt);
  show_pill(*app);
  // The pill was moved to 0, 0 beforehand; any placement would have changed that.
  EXPECT_EQ(shell.window("pil")->position, std::pair(0, 0)) << "no monitor: no placement";
  hide_pill(*app);
  EXPECT_FALSE(visible("pil"));
}

TEST_F(Windows, WindowCallsThatFailAreIgnored) {
  shell.fail_call("create_window", "main");
  start_desktop();
  EXPECT_FALSE(exists("main"));
  // Creation still fails here, yet the command answers ok: show_main reports a missing session or
  // a failed window to no one.
  EXPECT_TRUE(call("tray", "show_main", R"({"route":"/x"})").ok);
  shell.clear_failures();
  shell.fail_call("set_focus");
  show_main_window(*app);
  // bring_to_front calls show before set_focus and ignores both results, so a refused focus cannot
  // keep the window hidden.
  EXPECT_TRUE(visible("main"));
}

TEST_F(Windows, MicaOnlyOnWindows11) {
  os.set(platform::OsVersion{platform::OsVersion::Family::windows, 10, 0, 22631});
  shell.set_backdrop_supported(true);
  // The theme is set before start-up because the main window reads it once at creation to choose
  // the dark or light backdrop.
  shell.set_system_theme(Tema::gelap);
  start_desktop();
  EXPECT_TRUE(app->mica);
  EXPECT_TRUE(shell.window("main")->options.transparent);
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "apply_backdrop_dark main"), calls.end());
}

TEST_F(Windows, NoMicaOnLinux) {
  // The shell would accept a backdrop here, so only the operating system check can keep Mica off.
  shell.set_backdrop_supported(true);
  start_desktop();
  EXPECT_FALSE(app->mica);
  // The search is for the common prefix, so it would catch a call for either theme.
  for (const auto& c : shell.calls()) EXPECT_EQ(c.find("apply_backdrop"), std::string::npos) << c;
}

}  // namespace
}  // namespace talvoro
