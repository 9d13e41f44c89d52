/*
 * Checks the shortcut code at two levels. The ShortcutText tests call the two text functions
 * directly, while the fixture tests start a desktop and send shortcut_set commands or key presses
 * through its shell. They read back the registered accelerators, the logged calls and events, the
 * settings in memory and the counts of recording starts and finishes. Startup itself registers a
 * shortcut, so tests that look at logged calls or events clear them first.
 */
#include "src/shell/shortcut.h"

#include "src/shell/state.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using testing_support::DesktopFixture;
using testing_support::read_text;

TEST(ShortcutText, CanonicalFormOrTheUsersMistake) {
  struct Case {
    const char* in;
    const char* out;  // the canonical text, or the error message
    bool ok;
  };
  // Pieces are trimmed and empty ones skipped, so "CTRL++a" splits into "CTRL", "" and "a" and
  // still passes. F01 keeps its zero because function_key drops it just for the range test. The
  // modifier check runs before the key check, which is why an empty text gets the modifier message
  // and "Ctrl+Alt" the one about the key.
  const Case cases[] = {
      {" ctrl + alt + n ", "Ctrl+Alt+N", true},
      {"shift+control+f5", "Ctrl+Shift+F5", true},
      {"alt+alt+9", "Alt+9", true},
      {"Shift+F12", "Shift+F12", true},
      {"Ctrl+F01", "Ctrl+F01", true},
      {"CTRL++a", "Ctrl+A", true},
      {"\u3000Alt\u00A0+\tb", "Alt+B", true},
      {"Ctrl+N+M", "Hanya boleh satu tombol utama.", false},
      {"N", "Pintasan harus menyertakan Ctrl, Alt, atau Shift.", false},
      {"", "Pintasan harus menyertakan Ctrl, Alt, atau Shift.", false},
      {"Ctrl+Alt", "Pintasan memerlukan satu huruf, angka, atau tombol F1\u2013F12.", false},
      {"Ctrl+Win+N", "Tombol pintasan tidak didukung: Win", false},
      {"Ctrl+F13", "Tombol pintasan tidak didukung: F13", false},
      {"Ctrl+F0", "Tombol pintasan tidak didukung: F0", false},
      {"Ctrl+ Space ", "Tombol pintasan tidak didukung: Space", false},
      {"Ctrl+\u00E9", "Tombol pintasan tidak didukung: \u00E9", false},
  };
  for (const auto& c : cases) {
    auto r = canonical_shortcut(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_EQ(r.error().code, AppErrorCode::invalid_input) << c.in;
      EXPECT_EQ(r.error().message, c.out) << c.in;
    }
  }
}

// Pieces are renamed without being checked. A lower-case letter keeps its case, as in "Alt+b" to
// "Alt+Keyb", and "Ctrl++" splits into "Ctrl" and two empty pieces, whose separators are written
// back as "Control++".
TEST(ShortcutText, RegistrationFormNamesKeysByTheirCodes) {
  EXPECT_EQ(registration_form("Ctrl+Alt+N"), "Control+Alt+KeyN");
  EXPECT_EQ(registration_form("Ctrl+Shift+7"), "Control+Shift+Digit7");
  EXPECT_EQ(registration_form("Ctrl+F5"), "Control+F5");
  EXPECT_EQ(registration_form("Alt+b"), "Alt+Keyb");
  EXPECT_EQ(registration_form("Control+Shift"), "Control+Shift");
  EXPECT_EQ(registration_form("Ctrl++"), "Control++");
}

class Shortcut : public DesktopFixture {
 protected:
  int registrations() {
    const auto calls = shell.calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [](const std::string& c) { return c.starts_with("register_shortcut"); }));
  }
};

TEST_F(Shortcut, SetupRegistersTheStoredShortcut) {
  start_desktop(true, R"(, "pintasan_rekam": "Ctrl+Shift+7")");
  EXPECT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Control+Shift+Digit7"}));
}

TEST_F(Shortcut, SettingANewShortcutReplacesTheOldAndStoresIt) {
  start_desktop();
  ASSERT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Control+Alt+KeyN"}));
  shell.clear_events();
  auto reply = call("main", "shortcut_set", R"({"shortcut":"shift + control + f5"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, serialize_pengaturan(app->settings_copy()));
  EXPECT_EQ(app->settings_copy().pintasan_rekam, "Ctrl+Shift+F5");
  EXPECT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Control+Shift+F5"}));
  EXPECT_NE(read_text(settings_file()).value_or("").find("Ctrl+Shift+F5"), std::string::npos);
  EXPECT_EQ(shell.payloads("settings:changed"), (std::vector<std::string>{reply.json}));

  // The same one again: nothing registered anew, still saved and announced.
  shell.clear_calls();
  reply = call("main", "shortcut_set", R"({"shortcut":"Ctrl+Shift+F5"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(registrations(), 0);
  // clear_calls leaves the recorded events alone, so the two payloads are one from each command.
  EXPECT_EQ(shell.payloads("settings:changed").size(), 2u);
}

TEST_F(Shortcut, InvalidTextsChangeNothing) {
  start_desktop();
  shell.clear_calls();
  auto reply = call("main", "shortcut_set", R"({"shortcut":"Ctrl+Win+N"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"({"code":"invalid_input","message":"Tombol pintasan tidak didukung: Win"})");
  // canonical_shortcut fails on Win before shortcut_set touches the shell, so not even an
  // unregister call is logged.
  EXPECT_TRUE(shell.calls().empty());
  // F01 passes the text check, but the facility does not know it.
  reply = call("main", "shortcut_set", R"({"shortcut":"Ctrl+F01"})");
  EXPECT_EQ(reply.json, R"({"code":"invalid_input","message":"Format pintasan tidak valid."})");
  // By this point shortcut_set has already dropped the old registration; the old combination is
  // listed again because the failed attempt is followed by apply_shortcut with the stored text.
  EXPECT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Control+Alt+KeyN"}));
  EXPECT_EQ(app->settings_copy().pintasan_rekam, "Ctrl+Alt+N");
}

TEST_F(Shortcut, ARefusedShortcutBringsTheOldOneBack) {
  start_desktop();
  shell.hold_shortcut_elsewhere("Control+Alt+KeyM");
  shell.clear_events();
  auto reply = call("main", "shortcut_set", R"({"shortcut":"Ctrl+Alt+M"})");
  EXPECT_FALSE(reply.ok);
  // The reply carries the error of the refused attempt, not the outcome of the restore, and
  // shortcut_set returns before the settings update, so nothing is stored or announced.
  EXPECT_EQ(reply.json, R"({"code":"shortcut_conflict","message":"Pintasan dipakai aplikasi lain."})");
  EXPECT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Control+Alt+KeyN"}));
  EXPECT_EQ(app->settings_copy().pintasan_rekam, "Ctrl+Alt+N");
  EXPECT_TRUE(shell.payloads("settings:changed").empty());
}

TEST_F(Shortcut, TheSameShortcutRegistersOnceItIsFreeAfterARefusalAtStart) {
  shell.fail_call("register_shortcut");  // another program holds it
  start_desktop();
  EXPECT_TRUE(shell.registered_shortcuts().empty()) << "refused at start; setup goes on";
  // Requested and stored text are equal here, so the empty registered_shortcut alone sends the
  // command on to a new registration.
  auto reply = call("main", "shortcut_set", R"({"shortcut":"Ctrl+Alt+N"})");
  EXPECT_EQ(reply.json, R"({"code":"shortcut_conflict","message":"Pintasan dipakai aplikasi lain."})");

  // The other program lets go: entering the same text again registers it.
  shell.clear_failures();
  reply = call("main", "shortcut_set", R"({"shortcut":"ctrl+alt+n"})");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Control+Alt+KeyN"}));
  // Now registered, a further same text registers nothing anew.
  shell.clear_calls();
  EXPECT_TRUE(call("main", "shortcut_set", R"({"shortcut":"Ctrl+Alt+N"})").ok);
  EXPECT_EQ(registrations(), 0);
}

TEST_F(Shortcut, ASaveFailureKeepsTheNewShortcutInMemory) {
  start_desktop();
  files.break_op(testing_support::FsOp::write);
  files.break_op(testing_support::FsOp::rename);
  shell.clear_events();
  auto reply = call("main", "shortcut_set", R"({"shortcut":"Alt+1"})");
  // Registration comes before the save, and a failed save does not undo it. Memory and shell thus
  // agree on the new combination, Alt+1 and Alt+Digit1, while the caller gets the error.
  EXPECT_EQ(reply.json, R"({"code":"server","message":"Gagal menyimpan pintasan."})");
  EXPECT_EQ(app->settings_copy().pintasan_rekam, "Alt+1");
  EXPECT_EQ(shell.registered_shortcuts(), (std::vector<std::string>{"Alt+Digit1"}));
  EXPECT_TRUE(shell.payloads("settings:changed").empty());
}

TEST_F(Shortcut, HoldingTheShortcutTogglesOnce) {
  start_desktop();
  shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);
  // The first press set shortcut_held; these find it set and return before a task is spawned.
  for (int i = 0; i < 20; ++i) shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);  // auto-repeat
  EXPECT_TRUE(rt.settle_until([&] { return starts == 1; }));
  rt.settle(100ms);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(finishes, 0) << "a held key never starts and then stops";
  shell.press_shortcut("Control+Alt+KeyN", KeyState::released);
  // The release cleared shortcut_held, so this press spawns a toggle, which finds a recording
  // running and finishes it.
  shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);
  EXPECT_TRUE(rt.settle_until([&] { return finishes == 1; }));
  shell.press_shortcut("Control+Alt+KeyN", KeyState::released);
  rt.settle(100ms);
  EXPECT_EQ(starts, 1) << "a release does nothing";
}

TEST_F(Shortcut, APressWhileSignedOutDoesNothing) {
  signed_in = false;
  start_desktop();
  shell.clear_calls();
  // The press still spawns the toggle task; it ends at the signed_in check, after finding neither
  // a running recording nor a start in progress.
  shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);
  rt.settle(100ms);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(shell.calls().empty()) << "no window, no message";
}

// The backend may end the session while a recording runs; the recording goes
// on, and the shortcut must still stop it.
TEST_F(Shortcut, APressStopsARecordingWhoseSessionHasEnded) {
  start_desktop();
  shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);
  ASSERT_TRUE(rt.settle_until([&] { return starts == 1; }));
  // Without this release shortcut_held would stay set and the next press would be taken for
  // auto-repeat.
  shell.press_shortcut("Control+Alt+KeyN", KeyState::released);
  signed_in = false;
  shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);
  // The toggle looks for a running recording before it asks for a signed-in user, so the lost
  // session does not block the finish.
  EXPECT_TRUE(rt.settle_until([&] { return finishes == 1; }));
  EXPECT_FALSE(recording);
  EXPECT_EQ(starts, 1);
}

// The toggle pressed again while its start still waits on the backend: the
// press is the stop, which the start honours once its recording exists.
TEST_F(Shortcut, APressWhileAStartIsUnderWayIsItsStop) {
  start_desktop();
  // No recording runs here, so this flag alone steers the press to finish_recording_blocking
  // instead of start_recording.
  app->start_in_progress = true;
  shell.press_shortcut("Control+Alt+KeyN", KeyState::pressed);
  EXPECT_TRUE(rt.settle_until([&] { return finishes == 1; }));
  EXPECT_EQ(starts, 0);
  app->start_in_progress = false;
}

}  // namespace
}  // namespace talvoro
