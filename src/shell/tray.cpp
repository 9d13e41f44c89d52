/*
 * Builds the tray menu from the recording and live states and carries out clicks and chosen items.
 * Setup, recording changes and live-state events all go through build_tray_menu, so the menu is
 * replaced as a whole and not patched. Items that open windows act on the calling thread, while
 * recording, live, update and quit run as spawned tasks whose exceptions are dropped. The live
 * listener compares item texts under a lock and posts the rebuild to the UI thread. A click on the
 * icon uses the instant at which the popup last hid to tell a closing click from an opening one.
 */
#include "src/shell/tray.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "core/src/shell/geometry.h"
#include "src/config/window_icon.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

// Counted from the popup's hide. The comparison is strict: a click after 299 ms is ignored, one
// after 300 ms opens the popup.
constexpr auto kPopupReopenFilter = 300ms;
// Live transcription closes its session after the finish; the quit gives it
// this long to do so.
constexpr auto kQuitGrace = 1s + 200'000'000ns;
// The quit waits at most this long for live transcription's tasks, so a task
// that never ends cannot keep the program from ending.
constexpr auto kQuitLiveTasksBound = 10s;

bool recording_runs(AppState& app) { return app.recording().recording_running(); }

// None when nothing could be drawn; the callers then go on without an icon or leave the present
// one.
std::optional<platform::Icon> default_icon() {
  auto drawn = config::draw_window_icon(32);
  if (drawn.pixels.empty()) return std::nullopt;
  return platform::Icon{drawn.width, drawn.height, std::move(drawn.pixels)};
}

platform::MenuItem item(std::string id, std::string text, bool enabled = true) {
  return {std::move(id), std::move(text), enabled, false};
}

geometry::Area area_of(const platform::Monitor& m) {
  return {static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
          static_cast<double>(m.height), m.scale};
}

// Starts a pause, or ends the one that runs. At now = 1,000,000 with no pause the end becomes
// 4,600,000; choosing the item again before then clears it. An end that has passed counts as no
// pause, so a new hour starts.
void toggle_detection_pause(AppState& app) {
  // Read once, so that the update and the check after it compare with the same instant.
  const std::int64_t now = app.env.runtime.time().now_epoch_ms();
  // A failed save is ignored: the pause holds for this run.
  auto updated = app.settings.update([now](Pengaturan& s) -> AppResult<void> {
    auto& until = s.deteksi_jeda_sampai_ms;
    if (until && *until > now) {
      until.reset();
    } else {
      until = now + kDetectionPauseMs;
    }
    return {};
  });
  // The stored end lies in the future here just when this call began a pause; ending one leaves
  // the pill as it is.
  if (updated && updated->deteksi_jeda_sampai_ms && *updated->deteksi_jeda_sampai_ms > now) hide_pill(app);
}

rt::Task<void> tray_toggle_recording_task(AppState& app) {
  // A running recording is finished even when the backend has ended the
  // session meanwhile: the item reads "Berhenti mencatat" then.
  if (recording_runs(app)) {
    // The finish blocks its thread, so it goes to the blocking pool and the runtime's own threads
    // stay free.
    co_await app.env.runtime.run_blocking([&app] { app.recording().finish_recording_blocking(); });
    co_return;
  }
  if (!app.signed_in()) {
    show_main_or_onboarding(app);
    co_return;
  }
  co_await app.recording().start_recording();
}

rt::Task<void> tray_toggle_live_task(AppState& app) {
  const LiveStateSnapshot s = app.live().live_snapshot();
  // The same condition as the first one in live_toggle_label. The two must agree, or the item
  // would do the opposite of what its text says.
  const bool on = s.live_on_resume || s.status == LiveStatus::connecting || s.status == LiveStatus::live ||
                  s.status == LiveStatus::reconnecting;
  if (on) {
    app.live().stop_live();
  } else {
    co_await app.live().start_live();
  }
}

rt::Task<void> tray_check_update_task(AppState& app) {
  // The setting decides whether a found update is also downloaded; the check itself runs either
  // way.
  const bool download = app.settings_copy().pembaruan_otomatis;
  co_await app.updater().check_for_update(download);
}

rt::Task<void> wait_live_idle(AppState& app) {
  (void)co_await app.live_idle.wait_until([](std::size_t n) { return n == 0; });
}

// Ends the program in a fixed order: refuse hand-overs, finish the recording, wait for the live
// tasks, allow the grace, exit. The recording is finished first because its result tells whether a
// live session needs the grace.
rt::Task<void> tray_quit_task(AppState& app) {
  // A start from now on would reach a copy about to end: it waits for the
  // end and runs as the next copy.
  app.env.shell.single_instance().stop_taking_hand_overs();
  try {
    std::optional<std::string> live_session;
    try {
      live_session = co_await app.env.runtime.run_blocking([&app] { return app.recording().quit_finish_blocking(); });
    } catch (...) {
      // A failed finish counts as having no live session, so the wait for the tasks still happens
      // but the grace is skipped.
      live_session.reset();
    }
    // Spawned as a task of its own so that the wait can be given up at the bound.
    auto waiting = app.env.runtime.spawn(wait_live_idle(app));
    co_await waiting.stop_within(app.env.runtime.time(), kQuitLiveTasksBound);
    // Starts after the wait: tasks that end after 3 s put the exit at 4.2 s, and the full bound
    // gives 11.2 s, both counted from the end of the finish.
    if (live_session) co_await app.env.runtime.sleep_for(kQuitGrace);
  } catch (...) {
    // Whatever went wrong above, "Keluar" ends the program.
  }
  app.env.shell.exit(0);
}

// Each task ends in its own way; nothing it throws reaches the menu.
rt::Task<void> dropping_failures(rt::Task<void> (*task)(AppState&), AppState& app) {
  try {
    // The task is also created inside the try, so an exception from that call is dropped too.
    co_await task(app);
  } catch (...) {
  }
}

}  // namespace

std::string format_quota_multiplier(double m) {
  // Ample room: the shortest form of a double takes at most 24 characters.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m);
  std::string out = ec == std::errc() ? std::string(buf, end) : std::string("1");
  for (char& c : out) {
    if (c == '.') c = ',';
  }
  return out;
}

std::optional<LiveLabel> live_toggle_label(const LiveStateSnapshot& s) {
  using S = LiveStatus;
  // Tested before the status switch, so a live that is to come back on resume reads as on even
  // while its status is off.
  if (s.live_on_resume || s.status == S::connecting || s.status == S::live || s.status == S::reconnecting) {
    return LiveLabel{"Matikan live", true};
  }
  switch (s.status) {
    case S::unavailable:
    case S::offline_local:
    case S::off:
    case S::live_exhausted:
      // Written so that 1, anything below it and NaN give the plain text; 1.5 gives "kuota 1,5×".
      if (s.quota_multiplier > 1) {
        return LiveLabel{"Nyalakan live (kuota " + format_quota_multiplier(s.quota_multiplier) + "\u00D7)", true};
      }
      return LiveLabel{"Nyalakan live", true};
    case S::tanpa_live:
      // A single "&" would mark an access key in the menu.
      return LiveLabel{"Live tersedia di Solo && Tim", false};
    // The remaining states have nothing to switch, and the caller leaves the item out.
    default:
      return std::nullopt;
  }
}

// The recording flag is a parameter because set_tray_recording passes the state it was told,
// without asking the recording module.
platform::Menu build_tray_menu(AppState& app, bool recording) {
  platform::Menu m;
  m.push_back(item("buka", "Buka talvoro"));
  if (recording) m.push_back(item("panel", "Tampilkan panel live"));
  m.push_back(item("rekam", recording ? "Berhenti mencatat" : "Mulai catat"));
  if (recording) {
    if (auto label = live_toggle_label(app.live().live_snapshot())) {
      m.push_back(item("live", label->text, label->enabled));
    }
  }
  m.push_back(item("jeda_deteksi", "Jeda deteksi 1 jam"));
  m.push_back(item("pengaturan", "Pengaturan"));
  m.push_back(item("periksa_pembaruan", "Periksa pembaruan"));
  // The last field marks the entry as a separator.
  m.push_back({"", "", true, true});
  m.push_back(item("keluar", "Keluar"));
  return m;
}

void refresh_tray_menu(AppState& app) {
  const bool recording = recording_runs(app);
  auto& tray = app.env.shell.tray();
  if (!tray.tray_exists(kTrayId)) return;
  (void)tray.set_tray_menu(kTrayId, build_tray_menu(app, recording));
}

void set_tray_recording(AppState& app, bool recording) {
  // Comes before the tray check, so the updater is told even when there is no tray.
  app.updater().on_update_ready();
  auto& tray = app.env.shell.tray();
  if (!tray.tray_exists(kTrayId)) return;
  (void)tray.set_tray_tooltip(kTrayId, recording ? "talvoro \u2014 Merekam" : "talvoro");
  (void)tray.set_tray_menu(kTrayId, build_tray_menu(app, recording));
  // Drawn afresh on each call, so the badge is put on a plain icon and disappears when the
  // recording ends.
  if (auto icon = default_icon()) {
    if (recording) icon->rgba = geometry::with_recording_badge(icon->width, icon->height, icon->rgba);
    (void)tray.set_tray_icon(kTrayId, *icon);
  }
}

Status create_tray(AppState& app) {
  platform::TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = "talvoro";
  spec.icon = default_icon();
  spec.menu = build_tray_menu(app, false);
  // The left click is kept for the popup, which on_tray_icon_click opens.
  spec.menu_on_left_click = false;
  // Registered before the icon exists; a refresh that comes too early finds no tray and returns.
  app.events.listen("live:state", [&app](std::string_view payload) { on_live_state_for_tray(app, payload); });
  return app.env.shell.tray().create_tray(spec);
}

void on_live_state_for_tray(AppState& app, std::string_view payload_json) {
  auto snapshot = parse_live_state(payload_json);
  // An unreadable payload leaves the remembered text alone, so the next readable one is compared
  // with the last good state.
  if (!snapshot) return;
  std::optional<std::string> text;
  if (auto label = live_toggle_label(*snapshot)) text = std::move(label->text);
  {
    // One lock covers the comparison and the store, so two events at once cannot both see the old
    // text. It is released before the rebuild is posted.
    auto label = app.tray_live_label.lock();
    const bool same = *label == text;
    *label = std::move(text);
    // Live events also carry changes the menu does not show: a remaining time going from 100 to 99
    // keeps "Matikan live" and needs no rebuild.
    if (same) return;
  }
  (void)app.env.shell.post([&app] { refresh_tray_menu(app); });
}

void on_tray_icon_click(AppState& app, const platform::TrayEvent& e) {
  using platform::ButtonState;
  using platform::MouseButton;
  using platform::TrayEventKind;
  if (e.kind != TrayEventKind::click || e.button != MouseButton::left || e.state != ButtonState::up) return;

  {
    // The click that took the focus from the open popup has just hidden it.
    auto hidden_at = std::exchange(*app.tray_popup_hidden_at.lock(), std::nullopt);
    // The exchange above has already cleared the instant, so one hide can swallow one click at
    // most.
    if (hidden_at && app.env.runtime.time().now() - *hidden_at < kPopupReopenFilter) return;
  }
  if (!ensure_tray_popup(app)) return;
  auto& w = app.env.shell.windows();
  auto visible = w.is_visible(kTrayLabel);
  // A failed query counts as hidden, so the click then tries to show the popup.
  if (visible && *visible) {
    (void)w.hide(kTrayLabel);
    return;
  }

  // Some trays do not tell where the icon is; the window manager then
  // places the popup.
  if (e.icon_rect) {
    const geometry::Box icon{e.icon_rect->x, e.icon_rect->y, e.icon_rect->width, e.icon_rect->height};
    // The centre of the icon decides the monitor: for an icon at 1800, 1040 of size 24 by 24 that
    // is 1812, 1052.
    auto monitor = w.monitor_at(icon.x + icon.width / 2, icon.y + icon.height / 2);
    if (!monitor) monitor = w.primary_monitor();
    if (monitor) {
      // Placed before it is shown, so the popup does not appear at its old position first.
      const auto p = geometry::tray_popup_position(area_of(*monitor), icon);
      (void)w.set_position(kTrayLabel, p.x, p.y);
    }
  }
  bring_to_front(app, kTrayLabel);
}

void on_tray_menu(AppState& app, std::string_view id) {
  // Hands the task a plain function pointer and the application by reference; nothing local to
  // this call has to live on in the coroutine.
  auto spawn = [&app](rt::Task<void> (*task)(AppState&)) { app.env.runtime.spawn(dropping_failures(task, app)); };
  if (id == "buka") {
    show_main_or_onboarding(app);
  } else if (id == "panel") {
    show_live_panel(app);
  } else if (id == "rekam") {
    spawn(tray_toggle_recording_task);
  } else if (id == "live") {
    spawn(tray_toggle_live_task);
  } else if (id == "jeda_deteksi") {
    toggle_detection_pause(app);
  } else if (id == "pengaturan") {
    // The settings page needs both a session and a finished onboarding; otherwise the user is led
    // to the window that fits.
    if (app.signed_in() && app.settings_copy().onboarding_selesai) {
      show_main_window(app, "/pengaturan/akun");
    } else {
      show_main_or_onboarding(app);
    }
  } else if (id == "periksa_pembaruan") {
    if (app.signed_in() && app.settings_copy().onboarding_selesai) show_main_window(app, "/pengaturan/pembaruan");
    // Outside the condition: the check also runs while signed out, just without opening the page.
    spawn(tray_check_update_task);
  } else if (id == "keluar") {
    spawn(tray_quit_task);
  }
}

}  // namespace talvoro
