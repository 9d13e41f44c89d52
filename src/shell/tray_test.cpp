/*
 * Exercises the tray through the fixture's shell: label texts, menu contents, popup placement, and
 * the effect of each menu item. The fixture's members (live, recording, signed_in and the function
 * hooks) stand for the modules, so a test sets them, chooses an item and then looks at windows,
 * events or counters. Items that spawn tasks need the runtime to settle before their effect shows.
 * Time moves by rt.advance, which lets the tests stand exactly on either side of the 300 ms, 1.2 s
 * and 10 s limits.
 */
#include "src/shell/tray.h"

#include "core/src/shell/geometry.h"
#include "src/config/window_icon.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::DesktopFixture;
using testing_support::read_text;

// A snapshot that differs from the initial one in just the fields the label depends on.
LiveStateSnapshot live_in(LiveStatus status, double multiplier = 1.0, bool on_resume = false) {
  LiveStateSnapshot s = initial_live_state();
  s.status = status;
  s.quota_multiplier = multiplier;
  s.live_on_resume = on_resume;
  return s;
}

TEST(LiveLabel, FollowsTheLiveStatusAndTheQuotaMultiplier) {
  using S = LiveStatus;
  struct Case {
    LiveStateSnapshot s;
    std::optional<LiveLabel> label;
  };
  // The rows cover the order of the rules: a pending resume beats the off status with its
  // multiplier of 2, a multiplier of 0.5 or NaN adds no quota text, and states without a switch
  // give no label.
  const Case cases[] = {
      {live_in(S::live), LiveLabel{"Matikan live", true}},
      {live_in(S::connecting), LiveLabel{"Matikan live", true}},
      {live_in(S::reconnecting), LiveLabel{"Matikan live", true}},
      {live_in(S::off, 2.0, true), LiveLabel{"Matikan live", true}},
      {live_in(S::off, 2.0), LiveLabel{"Nyalakan live (kuota 2\u00D7)", true}},
      {live_in(S::unavailable, 1.5), LiveLabel{"Nyalakan live (kuota 1,5\u00D7)", true}},
      {live_in(S::live_exhausted, 1.25), LiveLabel{"Nyalakan live (kuota 1,25\u00D7)", true}},
      {live_in(S::offline_local, 1.0), LiveLabel{"Nyalakan live", true}},
      {live_in(S::off, 0.5), LiveLabel{"Nyalakan live", true}},
      {live_in(S::off, std::nan("")), LiveLabel{"Nyalakan live", true}},
      {live_in(S::tanpa_live), LiveLabel{"Live tersedia di Solo && Tim", false}},
      {live_in(S::idle), std::nullopt},
      {live_in(S::quota_exhausted), std::nullopt},
      {live_in(S::finished), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live_toggle_label(c.s), c.label) << live_status_text(c.s.status) << " " << c.s.quota_multiplier;
  }
  // The shortest text that reads back as 0.1, with no trailing digits of the binary value.
  EXPECT_EQ(format_quota_multiplier(0.1), "0,1");
  EXPECT_EQ(format_quota_multiplier(3), "3");
}

// Item ids in menu order, with "-" for a separator, so that a whole menu compares as one list.
std::vector<std::string> ids(const platform::Menu& m) {
  std::vector<std::string> out;
  for (const auto& i : m) out.push_back(i.separator ? "-" : i.id);
  return out;
}

class Tray : public DesktopFixture {
 protected:
  // Needs the tray to exist, so start_desktop has to come first.
  platform::Menu menu() { return shell.tray_state("talvoro")->menu; }
  // Counts the menu replacements since the last clear_calls.
  int menu_sets() {
    const auto calls = shell.calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "set_tray_menu talvoro"));
  }
  // Chooses "Keluar" and runs until the quit waits for the live tasks, its
  // bound's timer set: the recording's finish before it runs on the blocking
  // pool, which a loaded machine can keep waiting.
  bool quit_waits_for_live_tasks() {
    // Lets earlier work finish first, so that a timer beyond this count belongs to the quit.
    rt.settle();
    const std::size_t timers = rt.time().pending_timers();
    shell.choose_menu("keluar");
    return rt.settle_until([&] { return rt.time().pending_timers() > timers; });
  }
};

TEST_F(Tray, SetupCreatesTheIconWithTheIdleMenu) {
  start_desktop();
  auto tray = shell.tray_state("talvoro");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "talvoro");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_TRUE(tray->icon);
  const auto drawn = config::draw_window_icon(32);
  EXPECT_EQ(tray->icon->rgba, drawn.pixels);
  // Neither "panel" nor "live": both belong to a running recording.
  EXPECT_EQ(ids(tray->menu), (std::vector<std::string>{"buka", "rekam", "jeda_deteksi", "pengaturan",
                                                       "periksa_pembaruan", "-", "keluar"}));
  EXPECT_EQ(tray->menu[1].text, "Mulai catat");
  for (const auto& i : tray->menu) EXPECT_TRUE(i.enabled);
}

TEST_F(Tray, AnIconThatCannotBeMadeFailsSetup) {
  // A failed icon must reach the caller as a failed setup and not leave a program without its
  // tray.
  shell.fail_call("create_tray");
  AppModules m;
  m.desktop = std::make_unique<DesktopShell>();
  host = std::make_unique<AppHost>(grants);
  SetupOptions o;
  o.base_url = "https://talvoro.id";
  o.build_channel = "beta";
  EXPECT_FALSE(host->setup(env(), std::move(m), std::move(o)).ok());
}

TEST_F(Tray, ARecordingSwitchesTooltipMenuAndBadge) {
  // Set before the start and read back by the menu build, which takes the live state from the
  // module.
  live = live_in(LiveStatus::tanpa_live);
  start_desktop();
  set_tray_recording(*app, true);
  auto tray = shell.tray_state("talvoro");
  EXPECT_EQ(tray->tooltip, "talvoro \u2014 Merekam");
  EXPECT_EQ(ids(tray->menu), (std::vector<std::string>{"buka", "panel", "rekam", "live", "jeda_deteksi", "pengaturan",
                                                       "periksa_pembaruan", "-", "keluar"}));
  EXPECT_EQ(tray->menu[1].text, "Tampilkan panel live");
  EXPECT_EQ(tray->menu[2].text, "Berhenti mencatat");
  EXPECT_EQ(tray->menu[3].text, "Live tersedia di Solo && Tim");
  EXPECT_FALSE(tray->menu[3].enabled);
  const auto drawn = config::draw_window_icon(32);
  EXPECT_EQ(tray->icon->rgba, geometry::with_recording_badge(32, 32, drawn.pixels));
  // Guards the comparison above, which would also hold if the badge function changed nothing.
  EXPECT_NE(tray->icon->rgba, drawn.pixels);

  live = live_in(LiveStatus::idle);
  set_tray_recording(*app, true);
  // The nine entries of the recording menu less the live item.
  EXPECT_EQ(ids(shell.tray_state("talvoro")->menu).size(), 8u) << "no live item without a label";

  set_tray_recording(*app, false);
  tray = shell.tray_state("talvoro");
  EXPECT_EQ(tray->tooltip, "talvoro");
  // Equal to the plain drawing again: the badge does not outlast the recording.
  EXPECT_EQ(tray->icon->rgba, drawn.pixels);
  EXPECT_EQ(tray->menu.size(), 7u);
}

TEST_F(Tray, TheLiveListenerRebuildsOnlyWhenTheItemTextChanges) {
  start_desktop();
  // The live item is part of a recording's menu alone, so the texts below need this flag.
  recording = true;
  shell.clear_calls();
  auto tick = [&](LiveStateSnapshot s) {
    // Both places have to change: the listener compares the payload, while the rebuilt menu reads
    // the module's snapshot.
    live = s;
    (void)app->events.emit("", "live:state", serialize_live_state(s));
    // The listener just posts the rebuild; it happens when the posted work runs.
    shell.run_posted();
  };
  auto s = live_in(LiveStatus::live);
  s.remaining_seconds = 100;
  tick(s);
  // The first label counts as a change, as nothing was remembered before it.
  EXPECT_EQ(menu_sets(), 1);
  EXPECT_EQ(menu()[3].text, "Matikan live");
  s.remaining_seconds = 99;
  tick(s);
  // A different status with the same text "Matikan live", so still no rebuild.
  s.status = LiveStatus::reconnecting;
  tick(s);
  EXPECT_EQ(menu_sets(), 1) << "same text, no rebuild";
  tick(live_in(LiveStatus::off, 2.0));
  EXPECT_EQ(menu_sets(), 2);
  EXPECT_EQ(menu()[3].text, "Nyalakan live (kuota 2\u00D7)");
  tick(live_in(LiveStatus::finished));
  // Going from a text to no label is a change too, as the item has to disappear.
  EXPECT_EQ(menu_sets(), 3);
  tick(live_in(LiveStatus::idle));
  EXPECT_EQ(menu_sets(), 3) << "both without a label";
  // A payload that cannot be read changes nothing.
  on_live_state_for_tray(*app, "{\"status\":\"live\"");
  // Valid JSON followed by extra text. Were it accepted, the label would go from none to "Matikan
  // live" and bring a fourth rebuild.
  on_live_state_for_tray(*app, serialize_live_state(live_in(LiveStatus::live)) + " x");
  shell.run_posted();
  EXPECT_EQ(menu_sets(), 3);
}

TEST_F(Tray, ALeftClickOpensThePopupNextToTheIconAndAnotherClosesIt) {
  start_desktop();
  const platform::TrayEvent click{platform::TrayEventKind::click, platform::MouseButton::left,
                                  platform::ButtonState::up, platform::Rect{1800, 1040, 24, 24}};
  // Only the left button's release acts.
  auto other = [](platform::TrayEventKind kind, platform::MouseButton button, platform::ButtonState state) {
    platform::TrayEvent e;
    e.kind = kind, e.button = button, e.state = state;
    return e;
  };
  using K = platform::TrayEventKind;
  using B = platform::MouseButton;
  using U = platform::ButtonState;
  // A right release, a left press, a double click and a pointer entering: none of them may even
  // create the popup window.
  for (auto e : {other(K::click, B::right, U::up), other(K::click, B::left, U::down),
                 other(K::double_click, B::left, U::up), other(K::enter, B::left, U::up)}) {
    shell.click_tray(e);
  }
  EXPECT_FALSE(exists("tray"));
  shell.click_tray(click);
  ASSERT_TRUE(visible("tray"));
  // Above the icon, whose top edge is at 1040.
  EXPECT_EQ(shell.window("tray")->position, std::pair(1552, 512));
  // Closing by a click leaves no hide instant here: the next click opens the popup although the
  // clock has not moved.
  shell.click_tray(click);
  EXPECT_FALSE(visible("tray"));

  // Icon at the top.
  shell.click_tray({platform::TrayEventKind::click, platform::MouseButton::left, platform::ButtonState::up,
                    platform::Rect{1800, 0, 24, 24}});
  // Below the icon this time: its lower edge is at 24 and the popup starts at 32. The horizontal
  // place is the same because the icon's is.
  EXPECT_EQ(shell.window("tray")->position, std::pair(1552, 32));
  shell.click_tray(click);

  // An icon outside every monitor: the primary one.
  shell.click_tray({platform::TrayEventKind::click, platform::MouseButton::left, platform::ButtonState::up,
                    platform::Rect{5000, 5000, 24, 24}});
  EXPECT_EQ(shell.window("tray")->position, std::pair(1552, 552));
  shell.click_tray(click);

  // A tray that does not tell where its icon is: no placement of our own.
  (void)shell.set_position("tray", 3, 4);
  // An event with its default values acts as a left release without an icon rectangle, so the
  // position set above must remain.
  shell.click_tray({});
  EXPECT_TRUE(visible("tray"));
  EXPECT_EQ(shell.window("tray")->position, std::pair(3, 4));
}

TEST_F(Tray, TheClickThatHidThePopupDoesNotReopenIt) {
  start_desktop();
  const platform::TrayEvent click{platform::TrayEventKind::click, platform::MouseButton::left,
                                  platform::ButtonState::up, platform::Rect{1800, 1040, 24, 24}};
  shell.click_tray(click);
  ASSERT_TRUE(visible("tray"));
  // The press on the icon takes the focus from the popup first.
  shell.fire_window_event({"tray", platform::WindowEventKind::focus_lost});
  EXPECT_FALSE(visible("tray"));
  // One millisecond short of the filter, so the click counts as the one that closed the popup.
  rt.advance(299ms);
  shell.click_tray(click);
  EXPECT_FALSE(visible("tray")) << "within 300 ms of the hide";
  rt.advance(1ms);
  shell.click_tray(click);
  EXPECT_TRUE(visible("tray")) << "the instant was used up by the ignored click";
  shell.fire_window_event({"tray", platform::WindowEventKind::focus_lost});
  // Exactly at the limit, where the strict comparison no longer holds and the click opens the
  // popup.
  rt.advance(300ms);
  shell.click_tray(click);
  EXPECT_TRUE(visible("tray"));
}

TEST_F(Tray, MenuItemsOpenTheirWindows) {
  start_desktop();
  (void)shell.hide("main");
  shell.choose_menu("buka");
  EXPECT_TRUE(visible("main"));
  shell.choose_menu("panel");
  EXPECT_TRUE(visible("live"));
  // Leaves the payload list with just the events of the next choice.
  shell.clear_events();
  shell.choose_menu("pengaturan");
  EXPECT_EQ(shell.payloads("nav:goto"), (std::vector<std::string>{R"({"route":"/pengaturan/akun"})"}));
  // Unknown and empty ids have to pass without effect or exception.
  shell.choose_menu("tidak_ada");
  shell.choose_menu("");

  // Signed in without onboarding done: the onboarding window instead.
  {
    (void)app->settings.update([](Pengaturan& p) -> AppResult<void> {
      // The session stays, so this shows that being signed in is not enough for the settings page.
      p.onboarding_selesai = false;
      return {};
    });
  }
  shell.clear_events();
  shell.choose_menu("pengaturan");
  EXPECT_TRUE(visible("onboarding"));
  EXPECT_TRUE(shell.payloads("nav:goto").empty());
}

TEST_F(Tray, TheUpdateItemChecksEvenWhileSignedOut) {
  int checks = 0;
  bool download = false;
  check_for_update = [&](bool d) {
    ++checks;
    download = d;
    return testing_support::finished_task();
  };
  signed_in = false;
  // The extra settings text turns automatic updates on, which must arrive at the updater as the
  // download flag.
  start_desktop(true, R"(, "pembaruan_otomatis": true)");
  shell.choose_menu("periksa_pembaruan");
  rt.settle();
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(download);
  // Signed out, the check has run but no page was asked for.
  EXPECT_TRUE(shell.payloads("nav:goto").empty());
  signed_in = true;
  show_main_window(*app);
  shell.choose_menu("periksa_pembaruan");
  rt.settle();
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(shell.payloads("nav:goto"), (std::vector<std::string>{R"({"route":"/pengaturan/pembaruan"})"}));
}

TEST_F(Tray, DetectionPauseStartsAnHourAndEndsWhenChosenAgain) {
  start_desktop();
  // Shown first, so that its disappearance can be put down to the pause.
  show_pill(*app);
  const std::int64_t t0 = rt.time().now_epoch_ms();
  shell.clear_events();
  shell.choose_menu("jeda_deteksi");
  EXPECT_EQ(app->settings_copy().deteksi_jeda_sampai_ms, t0 + kDetectionPauseMs);
  EXPECT_FALSE(visible("pil"));
  EXPECT_EQ(shell.payloads("settings:changed").size(), 1u);
  // The end of the pause is also in the settings file, not just in memory.
  EXPECT_NE(read_text(settings_file()).value_or("").find(std::to_string(t0 + kDetectionPauseMs)), std::string::npos);
  // The item keeps its text while a pause runs, although choosing it then ends the pause.
  EXPECT_EQ(menu()[2].text, "Jeda deteksi 1 jam");

  // Half of the hour: the pause still runs, so the next choice clears it.
  rt.advance(30min);
  show_pill(*app);
  shell.choose_menu("jeda_deteksi");
  EXPECT_EQ(app->settings_copy().deteksi_jeda_sampai_ms, std::nullopt);
  EXPECT_TRUE(visible("pil")) << "ending the pause leaves the pill";

  shell.choose_menu("jeda_deteksi");
  // Half an hour past the end. The old value is still stored but counts as over, so the new end is
  // t2 plus a full hour and the setting is not cleared.
  rt.advance(90min);
  const std::int64_t t2 = rt.time().now_epoch_ms();
  shell.choose_menu("jeda_deteksi");
  EXPECT_EQ(app->settings_copy().deteksi_jeda_sampai_ms, t2 + kDetectionPauseMs) << "an ended pause starts anew";
}

TEST_F(Tray, RecordingItemStartsOrFinishesAndNeedsASession) {
  start_desktop();
  shell.choose_menu("rekam");
  // Waits for the counter because the item runs as a spawned task, and the finish below on the
  // blocking pool.
  EXPECT_TRUE(rt.settle_until([&] { return starts == 1; }));
  shell.choose_menu("rekam");
  EXPECT_TRUE(rt.settle_until([&] { return finishes == 1; }));

  signed_in = false;
  (void)shell.hide("main");
  shell.choose_menu("rekam");
  // Gives an unwanted start time to show itself before the counter is checked.
  rt.settle(100ms);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(visible("onboarding"));
}

// The backend may end the session while a recording runs; the recording goes
// on, and "Berhenti mencatat" must still stop it.
TEST_F(Tray, TheRecordingItemStopsARecordingWhoseSessionHasEnded) {
  start_desktop();
  shell.choose_menu("rekam");
  ASSERT_TRUE(rt.settle_until([&] { return starts == 1; }));
  // The session ends between the two choices. The running recording is looked at before the
  // session, so the second choice finishes it and opens no sign-in window.
  signed_in = false;
  shell.choose_menu("rekam");
  EXPECT_TRUE(rt.settle_until([&] { return finishes == 1; }));
  EXPECT_FALSE(recording);
  EXPECT_EQ(starts, 1);
}

TEST_F(Tray, TheLiveItemTurnsLiveOffOrOn) {
  int stops = 0, live_starts = 0;
  stop_live = [&] { ++stops; };
  start_live = [&] {
    ++live_starts;
    return testing_support::finished_task();
  };
  live = live_in(LiveStatus::reconnecting);
  start_desktop();
  shell.choose_menu("live");
  rt.settle();
  // The status is off, yet the pending resume counts as on: the item stops live a second time and
  // does not start it.
  live = live_in(LiveStatus::off, 1.0, true);
  shell.choose_menu("live");
  rt.settle();
  live = live_in(LiveStatus::unavailable);
  shell.choose_menu("live");
  rt.settle();
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(live_starts, 1);
}

TEST_F(Tray, QuitExitsWithZeroAfterLiveTranscriptionsTasks) {
  std::optional<std::string> held;
  // Returns an empty session, so neither the grace nor any advance of the clock is needed before
  // the exit.
  quit_finish_blocking = [&] { return held; };
  start_desktop();
  shell.choose_menu("keluar");
  EXPECT_TRUE(rt.settle_until([&] { return shell.exit_code().has_value(); }));
  EXPECT_EQ(shell.exit_code(), 0) << "nothing to wait for: at once";
}

TEST_F(Tray, QuitWaitsForTheLiveTasksAndTheGraceAfterALiveSession) {
  quit_finish_blocking = [] { return std::optional<std::string>("sesi-1"); };
  start_desktop();
  // One running task keeps the quit waiting once the recording is finished.
  app->live_idle.set(1);
  ASSERT_TRUE(quit_waits_for_live_tasks());
  // Well inside the bound of 10 s, so the wait is still on.
  rt.advance(3s);
  EXPECT_FALSE(shell.exit_code());
  app->live_idle.set(0);
  rt.settle();
  // The grace runs from the end of the wait, not from the choice of the item: 1199 ms are too few,
  // and 1 ms more completes the 1.2 s.
  rt.advance(1199ms);
  EXPECT_FALSE(shell.exit_code());
  rt.advance(1ms);
  EXPECT_EQ(shell.exit_code(), 0);
}

// A start while the quit finishes its work would be handled by a copy about to
// end: it is left to wait and run as the next copy instead.
TEST_F(Tray, AStartDuringTheQuitIsNotTakenByTheEndingCopy) {
  quit_finish_blocking = [] { return std::optional<std::string>("sesi-1"); };
  start_desktop();
  (void)shell.hide("main");
  // The return value tells whether the running copy took the start; taking it brings the main
  // window back.
  ASSERT_TRUE(shell.second_start({"/usr/bin/talvoro"})) << "taken before the quit";
  EXPECT_TRUE(visible("main"));
  (void)shell.hide("main");
  app->live_idle.set(1);
  ASSERT_TRUE(quit_waits_for_live_tasks());
  ASSERT_FALSE(shell.exit_code());
  // Refused while the quit still waits, and the main window stays hidden, so the start was not
  // handled here.
  EXPECT_FALSE(shell.second_start({"/usr/bin/talvoro"})) << "the quitting copy still took a start";
  EXPECT_FALSE(visible("main"));
  app->live_idle.set(0);
  rt.settle();
  // The refusal does not hold the quit up: the grace of 1.2 s passes and the program ends as
  // usual.
  rt.advance(1200ms);
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(Tray, QuitEndsEvenWhenLiveTasksNeverDoOrTheFinishFails) {
  // The exception must end neither the quit nor its wait for the live tasks; it only means that no
  // session is known.
  quit_finish_blocking = []() -> std::optional<std::string> { throw std::runtime_error("rusak"); };
  start_desktop();
  app->live_idle.set(2);  // a task that never ends
  ASSERT_TRUE(quit_waits_for_live_tasks());
  // One second short of the bound of 10 s; the next second reaches it, and the exit follows
  // without the 1.2 s of grace.
  rt.advance(9s);
  EXPECT_FALSE(shell.exit_code());
  rt.advance(1s);
  rt.settle();
  EXPECT_EQ(shell.exit_code(), 0) << "the wait is bounded; no live session came back, so no grace";
}

}  // namespace
}  // namespace talvoro
