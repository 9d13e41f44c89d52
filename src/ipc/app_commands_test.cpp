/*
 * Checks the small shell commands at two levels. web_path_for and app_info are called directly
 * with tables and fixed values; the rest goes through the fixture, where a page call is dispatched
 * to the started application and its effect is read back from the test shell, the opener or the
 * clipboard. Tests call start() before their first command, and a failure is switched on only
 * after the successful case has been checked. Expected answers are compared as exact JSON text, so
 * member order and message wording count.
 */
#include "src/ipc/app_commands.h"

#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::AppFixture;

// The accepted rows fix the mapping, the lower-casing of the id and that member order does not
// matter. The refused rows cover surplus or misnamed members, wrong types, wrong letter case and a
// site path word ("upload") used in place of its kind ("unggah").
TEST(WebPath, KindsMapToTheirSitePaths) {
  struct Case {
    const char* target;
    const char* path;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"kind":"jadwal"})", "/jadwal"},
      {R"({"kind":"unggah"})", "/upload"},
      {R"({"kind":"privasi"})", "/kebijakan-privasi"},
      {R"({"kind":"langganan"})", "/langganan"},
      {R"({"kind":"dashboard"})", "/dashboard"},
      {R"({"kind":"notulen","id":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"})",
       "/notulen/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
      {R"({"id":"00000000-0000-0000-0000-000000000000","kind":"notulen"})",
       "/notulen/00000000-0000-0000-0000-000000000000"},
      {R"({"kind":"jadwal","id":"x"})", nullptr},
      {R"({"kind":"Jadwal"})", nullptr},
      {R"({"kind":"upload"})", nullptr},
      {R"({"kind":"notulen"})", nullptr},
      {R"({"kind":"notulen","id":"../../etc"})", nullptr},
      {R"({"kind":"notulen","id":5})", nullptr},
      {R"({"kind":"notulen","uuid":"00000000-0000-0000-0000-000000000000"})", nullptr},
      {R"({"kind":"notulen","id":"00000000-0000-0000-0000-000000000000","x":1})", nullptr},
      {R"({"kind":1})", nullptr},
      {R"("jadwal")", nullptr},
      {R"(["jadwal"])", nullptr},
      {"null", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    auto target = parse_json(c.target);
    // Each row has to be valid JSON, so that a refusal comes from web_path_for and not from the
    // parser.
    ASSERT_TRUE(target.ok()) << c.target;
    auto path = web_path_for(*target);
    if (c.path) {
      EXPECT_EQ(path, std::optional<std::string>(c.path)) << c.target;
    } else {
      EXPECT_EQ(path, std::nullopt) << c.target;
    }
  }
}

TEST(AppInfo, NamesTheSystemAndMarksAStagingVersion) {
  using platform::OsVersion;
  // Only the build number varies, so the two Windows cases below differ by one on either side of
  // the limit for Windows 11.
  auto win = [](std::uint32_t build) { return OsVersion{OsVersion::Family::windows, 10, 0, build}; };
  // The version text is written out here and in the other expectations, so a change of
  // build::kVersion has to be followed in each of them.
  EXPECT_EQ(to_compact(app_info("https://talvoro.id", win(22000), true)),
            R"({"version":"0.4.2","os":"windows-11","os_build":"10.0.22000","mica":true})");
  EXPECT_EQ(to_compact(app_info("https://talvoro.id", win(21999), false)),
            R"({"version":"0.4.2","os":"windows-10","os_build":"10.0.21999","mica":false})");
  // The staging host in the base URL adds the "-staging" suffix; the "www" host in the next case
  // does not.
  EXPECT_EQ(to_compact(app_info("https://staging.talvoro.id", OsVersion{OsVersion::Family::linux, 6, 1, 0}, false)),
            R"({"version":"0.4.2-staging","os":"linux","os_build":"6.1.0","mica":false})");
  // With no system version the build is null, yet the name falls back to "windows-10".
  EXPECT_EQ(to_compact(app_info("https://www.talvoro.id", std::nullopt, false)),
            R"({"version":"0.4.2","os":"windows-10","os_build":null,"mica":false})");
}

class AppCommands : public AppFixture {};

TEST_F(AppCommands, OpenWebOpensTheBaseUrlWithThePath) {
  start();
  auto reply = call("main", "open_web", R"({"target":{"kind":"unggah"}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://talvoro.id/upload"});

  EXPECT_EQ(call("main", "open_web", R"({"target":{"kind":"x"}})").json,
            R"({"code":"not_found","message":"Tautan tidak dikenal."})");
  opener.set_failing(true);
  EXPECT_EQ(call("main", "open_web", R"({"target":{"kind":"jadwal"}})").json,
            R"({"code":"server","message":"Peramban tidak bisa dibuka. Coba lagi."})");
  // The refused kind "x" never reached the opener, while the failed attempt is recorded too:
  // "unggah" and "jadwal" make two.
  EXPECT_EQ(opener.opened().size(), 2u);
}

// The desktop can take a while to say whether it opened a page; the windows'
// other commands are answered meanwhile, and the failure still comes back.
TEST_F(AppCommands, OpeningCommandsAreAnsweredWhenTheOpenerIsDoneWithoutHoldingTheWindows) {
  start();
  struct Case {
    const char* command;
    const char* args;
    const char* failure;
  };
  const Case cases[] = {
      {"open_web", R"({"target":{"kind":"jadwal"}})",
       R"({"code":"server","message":"Peramban tidak bisa dibuka. Coba lagi."})"},
      {"open_mic_privacy_settings", "{}",
       R"({"code":"server","message":"Pengaturan privasi Windows tidak bisa dibuka."})"},
  };
  // Both commands are made to fail, so the delayed answer must carry the error of its own command.
  opener.set_failing(true);
  for (const auto& c : cases) {
    // The opener's record grows over the rows, so each row waits for one entry more than it found.
    const auto asked = opener.opened().size();
    opener.hold();
    // Issued without waiting for the reply, which `box` receives later; this lets the test look at
    // the state in between.
    auto box = shell.call("main", c.command, c.args);
    EXPECT_FALSE(box->reply()) << c.command << " held the calling thread while the opener worked";
    // Wait until the opener has really been entered. Otherwise the missing reply checked below
    // could just mean that the work had not started.
    ASSERT_TRUE(rt.settle_until([&] { return opener.opened().size() == asked + 1; })) << c.command;
    // Another window's command gets its answer while the opener is still held.
    EXPECT_TRUE(call("tray", "app_info").ok) << c.command;
    EXPECT_FALSE(box->reply()) << c.command << " answered before the opener was done";
    // Only now can the opener finish, and the reply has to follow from that.
    opener.release();
    ASSERT_TRUE(rt.settle_until([&] { return box->reply().has_value(); })) << c.command;
    EXPECT_EQ(box->reply()->json, c.failure);
  }
}

TEST_F(AppCommands, ClipboardWriteLimitsTheTextAndReportsAFailedWrite) {
  start();
  const std::string exact(kMaxClipboardBytes, 'x');
  // Called directly: 4 MiB through the JSON bridge only makes the test slow.
  EXPECT_TRUE(clipboard_write(*app, exact).ok());
  // Exactly the limit is accepted and stored whole; one byte more, below, is refused.
  EXPECT_EQ(shell.clipboard_text()->size(), kMaxClipboardBytes);
  auto too_long = clipboard_write(*app, exact + "y");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), app_error_new(AppErrorCode::server, "Teks terlalu panjang untuk disalin."));
  // A short text does go through the dispatcher, which covers reading the "text" argument that the
  // direct calls skip.
  EXPECT_TRUE(call("main", "clipboard_write", R"({"text":"dari halaman"})").ok);
  EXPECT_EQ(shell.clipboard_text(), "dari halaman");
  // From here the shell's own write fails, which has a different message from a text that is too
  // long.
  shell.fail_call("write_clipboard_text");
  EXPECT_EQ(call("main", "clipboard_write", R"({"text":"halo"})").json,
            R"({"code":"server","message":"Gagal menyalin ke clipboard."})");
}

TEST_F(AppCommands, MicPrivacySettingsOpensTheSettingsPage) {
  start();
  EXPECT_TRUE(call("main", "open_mic_privacy_settings").ok);
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"ms-settings:privacy-microphone"});
  opener.set_failing(true);
  // The failure has its own text, not the browser message of open_web, although both commands
  // share the same opening path.
  EXPECT_EQ(call("main", "open_mic_privacy_settings").json,
            R"({"code":"server","message":"Pengaturan privasi Windows tidak bisa dibuka."})");
}

TEST_F(AppCommands, AppInfoReportsTheMicaFlagOfTheState) {
  os.set(platform::OsVersion{platform::OsVersion::Family::linux, 6, 1, 0});
  start();
  // Set after the start, so the answer shows that the flag is read when the command runs.
  app->mica = true;
  EXPECT_EQ(call("tray", "app_info").json, R"({"version":"0.4.2","os":"linux","os_build":"6.1.0","mica":true})");
}

TEST_F(AppCommands, ThemeGetAnswersTheCallingWindowsTheme) {
  start();
  platform::WindowOptions o;
  o.label = "tray";
  // Only "tray" is created. The last check relies on "main" not existing.
  ASSERT_TRUE(shell.create_window(o).ok());
  EXPECT_EQ(call("tray", "theme_get").json, R"("terang")");
  // The second answer must follow the system change, so the theme is asked anew on each call.
  shell.set_system_theme(Tema::gelap);
  EXPECT_EQ(call("tray", "theme_get").json, R"("gelap")");
  EXPECT_EQ(call("main", "theme_get").json, R"("terang")") << "no main window: the theme cannot be read";
}

TEST_F(AppCommands, PanelCommandsActOnlyOnAnExistingLivePanel) {
  start();
  // Before the panel exists, valid commands succeed without any effect.
  EXPECT_EQ(call("live", "panel_set_mode", R"({"mode":"lebar"})").json, "null");
  EXPECT_EQ(call("main", "panel_set_always_on_top", R"({"enabled":false})").json, "null");
  EXPECT_FALSE(shell.window_exists("live")) << "no window is created";
  // An unknown mode is refused even though there is no panel to resize; the upper-case spelling
  // shows that letter case matters.
  EXPECT_EQ(call("live", "panel_set_mode", R"({"mode":"LEBAR"})").json,
            R"({"code":"invalid_input","message":"Pengaturan tidak valid."})");

  platform::WindowOptions o;
  o.label = "live";
  // The panel starts at the width of "ringkas", so switching to "lebar" first makes a visible
  // change from 400 to 760, and going back is a second one.
  o.width = 400;
  o.height = 720;
  o.always_on_top = true;
  ASSERT_TRUE(shell.create_window(o).ok());
  EXPECT_TRUE(call("live", "panel_set_mode", R"({"mode":"lebar"})").ok);
  EXPECT_EQ(shell.window("live")->width, 760);
  EXPECT_EQ(shell.window("live")->height, 720);
  EXPECT_TRUE(call("live", "panel_set_mode", R"({"mode":"ringkas"})").ok);
  EXPECT_EQ(shell.window("live")->width, 400);
  // Sent from "main", yet it changes the "live" window: panel commands do not act on their caller.
  EXPECT_TRUE(call("main", "panel_set_always_on_top", R"({"enabled":false})").ok);
  EXPECT_FALSE(shell.window("live")->always_on_top);
  shell.fail_call("set_size");
  EXPECT_EQ(call("live", "panel_set_mode", R"({"mode":"lebar"})").json, "null") << "a failed resize is ignored";
}

TEST_F(AppCommands, WindowCommandsActOnTheCallingWindow) {
  start();
  platform::WindowOptions main;
  main.label = "main";
  platform::WindowOptions onboarding;
  onboarding.label = "onboarding";
  // The one window that may not be maximized, for the resizable check further down.
  onboarding.resizable = false;
  ASSERT_TRUE(shell.create_window(main).ok());
  ASSERT_TRUE(shell.create_window(onboarding).ok());

  EXPECT_EQ(call("main", "win_toggle_maximize").json, "null");
  EXPECT_TRUE(shell.window("main")->maximized);
  EXPECT_EQ(call("main", "win_toggle_maximize").json, "null");
  EXPECT_FALSE(shell.window("main")->maximized);
  // The window is not maximized at this point, so the next toggle shows that a failed query leads
  // to maximizing and not to doing nothing.
  shell.fail_call("is_maximized", "main");
  (void)call("main", "win_toggle_maximize");
  EXPECT_TRUE(shell.window("main")->maximized) << "an unanswered question maximizes";
  (void)call("onboarding", "win_toggle_maximize");
  EXPECT_FALSE(shell.window("onboarding")->maximized) << "not resizable: nothing happens";

  // Unlike maximizing, minimizing does not depend on the window being resizable.
  EXPECT_EQ(call("onboarding", "win_minimize").json, "null");
  EXPECT_TRUE(shell.window("onboarding")->minimized);
  EXPECT_EQ(call("main", "win_close").json, "null");
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window_exists("main")) << "closing only hides";
  // "pil" was not created in this test, so the shell has nothing to hide, and the command still
  // answers null.
  EXPECT_EQ(call("pil", "win_close").json, "null") << "a window that does not exist is no error";
}

}  // namespace
}  // namespace talvoro
