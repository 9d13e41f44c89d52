/*
 * Drives the window event handler through the simulated shell. Each test starts the desktop, fires
 * events by label and kind, then reads window visibility, shared state, recorded calls or sent
 * events. Where a test compares a whole list, it clears the recorder after start-up, so that only
 * the fired events can account for the entries.
 */
#include "src/shell/window_events.h"

#include "src/shell/state.h"
#include "src/shell/windows.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using platform::WindowEventKind;
using testing_support::DesktopFixture;
using testing_support::read_text;

class WindowEvents : public DesktopFixture {};

TEST_F(WindowEvents, ClosingHidesEveryWindowAndTheProgramGoesOn) {
  start_desktop();
  show_live_panel(*app);
  for (auto label : {"main", "live"}) {
    shell.fire_window_event({label, WindowEventKind::close_requested});
    EXPECT_TRUE(exists(label));
    EXPECT_FALSE(visible(label));
  }
  // Hiding a window must not end the program: no exit code is set and the tray entry is still
  // there.
  EXPECT_FALSE(shell.exit_code());
  EXPECT_TRUE(shell.tray_state("talvoro"));
  // The same window, with its page, comes back.
  EXPECT_TRUE(call("tray", "show_main").ok);
  EXPECT_TRUE(visible("main"));
  const auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window main"), 1);
}

TEST_F(WindowEvents, FocusOnTheMainWindowOrTheTrayPopupStartsAnUpdateCheck) {
  start_desktop();
  for (auto label : {"main", "tray", "live", "onboarding", "pil"}) {
    shell.fire_window_event({label, WindowEventKind::focus_gained});
  }
  // Five labels gain the focus, but only main and tray pass the label test, hence 2.
  EXPECT_EQ(update_checks, 2);
  shell.fire_window_event({"main", WindowEventKind::focus_lost});
  EXPECT_TRUE(visible("main")) << "only the tray popup hides on blur";
}

TEST_F(WindowEvents, TheTrayPopupHidesOnBlurAndNotesWhen) {
  start_desktop();
  shell.fire_window_event({"tray", WindowEventKind::focus_lost});  // no popup yet
  EXPECT_FALSE(*app->tray_popup_hidden_at.lock());
  shell.click_tray({});
  ASSERT_TRUE(visible("tray"));
  shell.fire_window_event({"tray", WindowEventKind::focus_lost});
  EXPECT_FALSE(visible("tray"));
  EXPECT_EQ(*app->tray_popup_hidden_at.lock(), rt.time().now());
  // Already hidden: the instant is not renewed.
  app->tray_popup_hidden_at.lock()->reset();
  shell.fire_window_event({"tray", WindowEventKind::focus_lost});
  EXPECT_FALSE(*app->tray_popup_hidden_at.lock());
}

TEST_F(WindowEvents, OneThemeSwitchGivesOneEventWhateverTheWindowsReport) {
  start_desktop();
  show_live_panel(*app);
  show_pill(*app);
  shell.clear_events();
  // The first report always counts, even for the theme the pages show.
  shell.fire_window_event({"main", WindowEventKind::theme_changed, Tema::terang});
  for (auto label : {"main", "live", "pil"}) {
    shell.fire_window_event({label, WindowEventKind::theme_changed, Tema::gelap});
  }
  const auto sent = shell.events();
  // Four reports go in: terang counts as the first, the first gelap differs from it, and the last
  // two gelap match the stored theme and return early.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (platform::SimShell::SentEvent{"", "theme:changed", R"({"tema":"terang"})"}));
  EXPECT_EQ(sent[1], (platform::SimShell::SentEvent{"", "theme:changed", R"({"tema":"gelap"})"}));
  for (const auto& c : shell.calls()) EXPECT_EQ(c.find("apply_backdrop"), std::string::npos) << "no Mica: " << c;
}

TEST_F(WindowEvents, AThemeChangeRenewsMicaWhenItWasApplied) {
  os.set(platform::OsVersion{platform::OsVersion::Family::windows, 10, 0, 22000});
  shell.set_backdrop_supported(true);
  start_desktop();
  ASSERT_TRUE(app->mica);
  shell.clear_calls();
  // The failing call is still recorded. The report comes from live, yet the backdrop is renewed on
  // main, and the handler drops the result without writing app->mica.
  shell.fail_call("apply_backdrop");
  shell.fire_window_event({"live", WindowEventKind::theme_changed, Tema::gelap});
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"apply_backdrop_dark main"}));
  EXPECT_TRUE(app->mica) << "the flag keeps its value";
}

}  // namespace
}  // namespace talvoro
