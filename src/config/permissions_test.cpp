/*
 * Checks the grant lookup of the command bridge against a table written out by hand. The table
 * answers two ways: each of its commands is tried for the five windows, and the names the lookup
 * reports are matched back to it, so a grant that is missing, extra or given to the wrong window
 * shows up from one side or the other. Shell commands are kept out of the table and have a test of
 * their own. The last test feeds near misses to prove that labels and names are compared whole.
 */
#include "src/config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace talvoro::config {
namespace {

// The grant table as written down for the product, one row per command:
// main, onboarding, live, pil, tray.
const std::map<std::string, std::string> kExpected = {
    {"app_info", "xxxxx"},          {"audio_devices", "xx..."},         {"audio_play_test_tone", "xx..."},
    {"audio_test_start", "xx..."},  {"audio_test_stop", "xx..."},       {"auth_cancel", "xx..."},
    {"auth_reopen_browser", "xx..."}, {"auth_sign_in", "xx..."},        {"auth_sign_out", "xx..."},
    {"auth_state", "xxx.x"},        {"auth_submit_code", "xx..."},      {"clipboard_write", "x.xx."},
    {"detector_catalog", "x...."},  {"detector_dismiss", "x.xx."},      {"detector_pause", "x...x"},
    {"detector_pill_current", "...x."}, {"detector_rule_set", "xx.xx"}, {"detector_state", "x.xxx"},
    {"live_mark_moment", "..x.."},  {"live_set", "..x.x"},              {"live_state", "x.x.x"},
    {"local_recordings_clear", "x...."}, {"local_recordings_open_folder", "x...."},
    {"local_recordings_summary", "x...."}, {"me", "xxxxx"},            {"meeting", "x...."},
    {"meeting_patch_speakers", "x...."}, {"meeting_patch_summary", "x...."}, {"meeting_retry_process", "x...x"},
    {"meetings", "x...x"},          {"net_online", "xxx.x"},            {"onboarding_done", "xx..."},
    {"open_mic_privacy_settings", "xxxxx"}, {"open_web", "xxxxx"},      {"panel_set_always_on_top", "..x.."},
    {"panel_set_mode", "..x.."},    {"panel_show", "x...x"},            {"recording_pause", "x.x.."},
    {"recording_resume", "x.x.."},  {"recording_start", "x..xx"},       {"recording_state", "x.xxx"},
    {"recording_stop", "x.xxx"},    {"settings_get", "xxxxx"},          {"settings_update", "xx..."},
    {"shortcut_set", "x...."},      {"show_main", "x...x"},             {"theme_get", "xxxxx"},
    {"updater_check", "x...x"},     {"updater_download", "x...x"},      {"updater_install_restart", "x...x"},
    {"updater_snooze", "x...x"},    {"updater_state", "x...x"},         {"updater_window_opened", "x...x"},
    {"upload_queue_list", "x...x"}, {"upload_retry", "x...x"},          {"win_close", "xxxxx"},
    {"win_minimize", "xxx.."},      {"win_toggle_maximize", "x...."},
};
// The order is that of the columns in kExpected: the index of a label here is the index of its
// character in a row, so a label moved here shifts the meaning of the whole table.
const char* const kLabels[] = {"main", "onboarding", "live", "pil", "tray"};

TEST(WindowGrants, EveryCommandAndWindowPairIsAsSpecified) {
  // A map drops a repeated key silently, so this count also catches a command written twice in the
  // table.
  ASSERT_EQ(kExpected.size(), 58u);
  std::map<std::string, int> per_window;
  for (const auto& [command, row] : kExpected) {
    for (int w = 0; w < 5; ++w) {
      // For auth_state, "xxx.x" makes w = 3 (pil) a refusal and the other four a grant. A row
      // needs five characters for the index to stay inside it.
      const bool want = row[static_cast<size_t>(w)] == 'x';
      EXPECT_EQ(window_may_call(kLabels[w], command), want) << kLabels[w] << " " << command;
      per_window[kLabels[w]] += want;
    }
  }
  // These totals count the x marks of the table, not the answers of window_may_call, so they guard
  // the table itself: a mark changed by mistake, even together with the grants, still breaks a
  // sum.
  EXPECT_EQ(per_window["main"], 53);
  EXPECT_EQ(per_window["onboarding"], 22);
  EXPECT_EQ(per_window["live"], 22);
  EXPECT_EQ(per_window["pil"], 15);
  EXPECT_EQ(per_window["tray"], 29);
}

TEST(WindowGrants, ShellCommandsOnlyWhereTheTitleBarOrEventBridgeNeedsThem) {
  for (const char* label : kLabels) {
    EXPECT_TRUE(window_may_call(label, kShellListen)) << label;
    EXPECT_TRUE(window_may_call(label, kShellUnlisten)) << label;
  }
  // Onboarding and live can be dragged but not maximized, which is why the two commands are
  // compared with different sets.
  const std::set<std::string> drag = {"main", "onboarding", "live"};
  for (const char* label : kLabels) {
    EXPECT_EQ(window_may_call(label, kShellStartDragging), drag.count(label) == 1) << label;
    EXPECT_EQ(window_may_call(label, kShellToggleMaximize), std::string(label) == "main") << label;
  }
}

TEST(WindowGrants, TableHoldsExactlyTheGrantedCommands) {
  const auto names = granted_commands();
  // The 58 rows of kExpected plus the four shell commands. Strictly rising names cannot repeat,
  // and those without a bar must be in the table, so the count leaves no room for a name left out.
  EXPECT_EQ(names.size(), 58u + 4u);
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
  for (const auto& name : names) {
    if (name.find('|') != std::string_view::npos) continue;
    EXPECT_EQ(kExpected.count(std::string(name)), 1u) << name;
  }
}

TEST(WindowGrants, NamesAndLabelsMatchExactly) {
  struct Case {
    const char* label;
    const char* command;
  };
  // Refusals by kind: wrong case, a stray space, an empty or unknown label, a prefix ("m" of
  // "me"), a longer name ("meetingz"), then real commands asked by a window whose column holds a
  // dot.
  const Case refused[] = {
      {"Main", "app_info"},      {"main ", "app_info"},  {"", "app_info"},          {"settings", "app_info"},
      {"main", "App_info"},      {"main", "app_info "},  {"main", "app-info"},      {"main", ""},
      {"main", "allow-app-info"}, {"main", "m"},         {"main", "meetingz"},      {"main", "event|Listen"},
      {"pil", "auth_state"},     {"pil", "net_online"},  {"onboarding", "recording_state"},
      {"live", "updater_state"}, {"live", "recording_start"}, {"tray", "recording_pause"},
  };
  for (const auto& c : refused) EXPECT_FALSE(window_may_call(c.label, c.command)) << c.label << " " << c.command;
  EXPECT_EQ(window_labels().size(), 5u);
}

}  // namespace
}  // namespace talvoro::config
