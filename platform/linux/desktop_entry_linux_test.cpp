/*
 * These tests turn a program path into desktop entry files and then read them back with
 * independent judges: GLib's key file and shell parsers, GIO's launcher, desktop-file-validate and
 * xdg-mime. The first two tests work on the Exec line alone, without touching the user's folders.
 * The others share a fixture that points HOME and the XDG variables into a temporary folder, so
 * nothing is written to the real desktop. There a test registers a link scheme or the autostart
 * entry first, then checks the file on disk and what a desktop makes of it. The last test covers
 * the way back, from program arguments to a link receiver.
 */
#include "platform/linux/desktop_entry_linux.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {
using namespace talvoro::testing_support;

namespace detail = desktop_entry_detail;

// Folds stderr into the captured text, so a check for empty output also proves that the tool
// printed no warning.
std::pair<int, std::string> run(const std::string& command) { return run_command(command + " 2>&1"); }

// Members are built in declaration order: program_ needs home_, and entries_ needs program_. All
// three exist before SetUp changes the environment, so the expected paths hold only if entries_
// looks the folders up when asked.
class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home_.path() / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home_.path() / "none").c_str(), 1);
    // A real program: GIO only takes an entry whose program exists.
    std::filesystem::create_directories(program_.parent_path());
    // The content hardly matters here, but the file must exist and get its execute bit before GIO
    // will accept an entry that names it.
    write_text(program_, "#!/bin/sh\n");
    ::chmod(program_.c_str(), 0755);
  }
  // Adds plain quotes and no escapes. That equals the real line as long as the path holds spaces
  // but no quote, dollar, backtick, backslash or percent sign.
  std::string exec_of_program() const { return "Exec=\"" + program_.string() + "\""; }
  TempDir home_;
  std::filesystem::path program_ = home_.path() / "talvoro desktop" / "talvoro-desktop";
  DesktopEntriesLinux entries_{{"id.talvoro.desktop", "talvoro", program_}, testing_support::real_files()};
};

TEST(DesktopExecLine, QuotesThePathAsTheSpecificationAsks) {
  struct Case {
    const char* path;
    const char* codes;
    const char* exec;
  };
  // Two layers of escaping add up. In a"b the quote first becomes \" for the Exec quoting, then
  // the key file doubles the backslash, giving \\". A single backslash becomes two and then four.
  // A percent sign is doubled as well, and such a path is started through /bin/sh, which receives
  // it as $0.
  const Case cases[] = {
      {"/usr/bin/talvoro-desktop", "%u", R"("/usr/bin/talvoro-desktop" %u)"},
      {"/opt/my apps/talvoro", "", R"("/opt/my apps/talvoro")"},
      {"/opt/100%/t", "%u", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/opt/100%%/t" %u)"},
      {"/opt/a\"b/t", "", R"("/opt/a\\"b/t")"},
      {"/opt/$HOME/`x`/t", "", R"("/opt/\\$HOME/\\`x\\`/t")"},
      {"/opt/back\\slash/t", "", R"("/opt/back\\\\slash/t")"},
  };
  for (const auto& c : cases) {
    auto line = detail::exec_line(c.path, c.codes);
    ASSERT_TRUE(line.ok()) << c.path;
    EXPECT_EQ(*line, c.exec) << c.path;
  }
  // A line break would end the key in the middle of the path, and an empty path names no program,
  // so both must fail instead of giving a line.
  EXPECT_FALSE(detail::exec_line("/opt/line\nbreak", "").ok());
  EXPECT_FALSE(detail::exec_line("", "").ok());
}

TEST(DesktopExecLine, GLibReadsTheProgramBackUnchanged) {
  // GLib's own parser of Exec lines is the reference: the program path must
  // come back exactly as it was.
  for (const char* path : {"/opt/my apps/talvoro", "/opt/a\"b/$x`y`/back\\slash/100%/t"}) {
    const std::string entry = "[Desktop Entry]\nType=Application\nName=t\nExec=" + *detail::exec_line(path, "%u") + "\n";
    TempDir dir;
    const auto file = dir.path() / "t.desktop";
    write_text(file, entry);
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr));
    // Reading the string undoes the key file layer, turning \\" into \". The shell parser below
    // then undoes the quoting and leaves the bare quote.
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
    // At least the program and the field code must be there. The second path holds a percent sign,
    // so its line gives five words: /bin/sh, -c, the script, the program and %u, with the program
    // at index 3.
    ASSERT_GE(argc, 2);
    // The program comes right before the field code (after a shell that runs
    // it when the path holds a "%"); "%%" is the Exec field code for a literal "%".
    std::string program = argv[argc - 2];
    // Each round shortens the text by one character, so the loop ends: /100%%/t becomes /100%/t.
    // This suits paths that never hold two percent signs in a row.
    for (std::size_t at; (at = program.find("%%")) != std::string::npos;) program.replace(at, 2, "%");
    EXPECT_EQ(program, path);
    EXPECT_STREQ(argv[argc - 1], "%u");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(kf);
  }
}

TEST_F(DesktopEntries, LinkHandlerIsTheLauncherPassesValidationAndBecomesTheDefaultHandler) {
  // Given in capitals on purpose: the entry below must carry the scheme in lower case.
  ASSERT_OK(entries_.register_link_scheme("TALVORO"));
  const auto file = entries_.handler_file();
  EXPECT_EQ(file, home_.path() / "data/applications/id.talvoro.desktop.desktop");
  const auto text = read_text(file);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("MimeType=x-scheme-handler/talvoro;\n"), std::string::npos);
  // Shown in the applications menu, with the program's icon.
  EXPECT_EQ(text->find("NoDisplay"), std::string::npos);
  EXPECT_NE(text->find("Icon=id.talvoro.desktop\n"), std::string::npos);
  // Four bytes per pixel, so 32 x 32 needs 4096 bytes.
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 200)};
  ASSERT_OK(entries_.install_icon(icon));
  const auto png = home_.path() / "data/icons/hicolor/32x32/apps/id.talvoro.desktop.png";
  ASSERT_EQ(entries_.icon_file(32), png);
  // A PNG whose header says 32 wide (this test's data folders hide the
  // MIME database that a loader would sniff the type with).
  const auto bytes = read_text(png);
  ASSERT_TRUE(bytes);
  // A PNG starts with 8 signature bytes, then 4 of chunk length and 4 of chunk type. The width
  // fills bytes 16 to 19 and the height 20 to 23, hence at least 24. The width is big-endian, so a
  // value of 32 sits in byte 19.
  ASSERT_GE(bytes->size(), 24u);
  EXPECT_EQ(bytes->substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[19]), 32);
  // The buffer has the right size for 32 x 16, so it is the shape that is refused: an icon must be
  // square.
  EXPECT_FALSE(entries_.install_icon(Icon{32, 16, std::vector<std::uint8_t>(32 * 16 * 4)}).ok());
  EXPECT_NE(text->find(exec_of_program() + " %u\n"), std::string::npos);

  auto [status, out] = run("desktop-file-validate '" + file.string() + "'");
  // 127 is the shell's status for a command it cannot find. Skipping returns from the test, so the
  // xdg-mime check below does not run either.
  if (status == 127) GTEST_SKIP() << "desktop-file-validate is not installed";
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");

  // xdg-mime, an implementation independent of ours, reads the default back.
  auto [qs, qout] = run("xdg-mime query default x-scheme-handler/talvoro");
  if (qs == 127) GTEST_SKIP() << "xdg-mime is not installed";
  EXPECT_EQ(qout, "id.talvoro.desktop.desktop\n");
}

// What a desktop does with the entries: GIO loads them (a launcher, the
// browser's link hand-off, the session's autostart) and starts the program.
// The program must start from its own path whatever that path holds.
TEST_F(DesktopEntries, GioStartsTheProgramFromAnyPath) {
  const auto out = home_.path() / "args.txt";
  ::setenv("TALVORO_TEST_ARGS_OUT", out.c_str(), 1);
  // Launches one entry and returns what the program wrote, or nothing when GIO refuses the entry
  // or the launch. The old output is removed first, so that a result of the previous launch cannot
  // pass for this one.
  const auto launched = [&](const std::filesystem::path& entry, const char* uri) -> std::optional<std::string> {
    std::filesystem::remove(out);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) return std::nullopt;
    // The list borrows the text, so freeing it later releases the nodes alone. Without a link the
    // list is null, which launches the program with no arguments.
    GList* uris = uri != nullptr ? g_list_append(nullptr, const_cast<char*>(uri)) : nullptr;
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
    g_list_free(uris);
    g_object_unref(info);
    g_clear_error(&error);
    if (!ok) return std::nullopt;
    // The launch returns before the program has run, so its output is polled for up to 250 x 20
    // ms, or 5 seconds.
    for (int i = 0; i < 250 && !std::filesystem::exists(out); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read_text(out);
  };
  // Each name holds something that one of the layers treats specially: spaces, quotes, dollar
  // signs, backticks, backslashes, percent signs or bytes outside ASCII.
  for (const char* folder :
       {"talvoro desktop", "a\"b'c", "$HOME `x`", "back\\slash", "100% siap", "50% a\"b $c \\d", "Rapat \xc3\xb1"}) {
    const auto program = home_.path() / folder / "talvoro-desktop";
    std::filesystem::create_directories(program.parent_path());
    // The script prints its own path and then each argument on a line of its own. It writes to a
    // ".part" file and renames it, so the polling loop never sees a half-written result.
    write_text(program,
               "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TALVORO_TEST_ARGS_OUT.part\"\n"
               "mv \"$TALVORO_TEST_ARGS_OUT.part\" \"$TALVORO_TEST_ARGS_OUT\"\n");
    ::chmod(program.c_str(), 0755);
    DesktopEntriesLinux entries{{"id.talvoro.desktop", "talvoro", program}, testing_support::real_files()};
    const auto registered = entries.register_link_scheme("talvoro");
    ASSERT_TRUE(registered.ok()) << folder << ": " << registered.error();
    // Exactly two lines prove that the path survived unchanged and that the link arrived as one
    // argument.
    EXPECT_EQ(launched(entries.handler_file(), "talvoro://masuk?code=1"),
              program.string() + "\ntalvoro://masuk?code=1\n")
        << folder;
    ASSERT_TRUE(entries.enable_autostart().ok()) << folder;
    EXPECT_EQ(launched(entries.autostart_file(), nullptr), program.string() + "\n") << folder;
  }
  ::unsetenv("TALVORO_TEST_ARGS_OUT");
}

TEST_F(DesktopEntries, RejectsASchemeThatIsNotOne) {
  // A semicolon separates MIME types in the entry, so accepting this text would claim http links
  // as well.
  EXPECT_FALSE(entries_.register_link_scheme("talvoro;x-scheme-handler/http").ok());
  EXPECT_FALSE(entries_.register_link_scheme("").ok());
  // Refusal must come before any writing: no entry may be left behind.
  EXPECT_FALSE(std::filesystem::exists(entries_.handler_file()));
}

TEST_F(DesktopEntries, AutostartEntryIsWrittenValidatedAndRemoved) {
  // The fallback is the opposite of the expected answer, so an error fails the check just as a
  // wrong answer does.
  EXPECT_EQ(entries_.autostart_enabled().value_or(true), false);
  ASSERT_OK(entries_.enable_autostart());
  EXPECT_EQ(entries_.autostart_enabled().value_or(false), true);
  const auto file = entries_.autostart_file();
  EXPECT_EQ(file, home_.path() / "config/autostart/id.talvoro.desktop.desktop");
  const auto text = read_text(file);
  ASSERT_TRUE(text);
  // Started exactly as a plain start: the program and nothing else.
  EXPECT_NE(text->find(exec_of_program() + "\n"), std::string::npos);
  auto [status, out] = run("desktop-file-validate '" + file.string() + "'");
  // A missing validator skips just these two checks, because the removal steps below do not depend
  // on it.
  if (status != 127) {
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
  }
  ASSERT_OK(entries_.enable_autostart());  // renewing is fine
  ASSERT_OK(entries_.disable_autostart());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(entries_.autostart_enabled().value_or(true), false);
  ASSERT_OK(entries_.disable_autostart());  // nothing to remove is fine
}

TEST_F(DesktopEntries, AnEntryTurnedOffByTheDesktopCountsAsOff) {
  ASSERT_OK(entries_.enable_autostart());
  // The file stays in place with one more key, so its existence alone must not count as enabled.
  write_text(entries_.autostart_file(), *read_text(entries_.autostart_file()) + "Hidden=true\n");
  EXPECT_EQ(entries_.autostart_enabled().value_or(true), false);
}

TEST_F(DesktopEntries, OffersOnlyExactlyOneLinkOfARegisteredScheme) {
  ASSERT_OK(entries_.register_link_scheme("talvoro"));
  std::vector<std::string> got;
  entries_.set_link_receiver([&](std::string json) { got.push_back(std::move(json)); });
  // The scheme matches whatever its case, and the link is passed on as typed, as a JSON array with
  // its quotes escaped. The next three calls must deliver nothing: two links, a foreign scheme and
  // no link at all.
  entries_.offer_link_args({"/p", "TALVORO://masuk?code=\"a\""});
  entries_.offer_link_args({"/p", "talvoro://a", "talvoro://b"});
  entries_.offer_link_args({"/p", "https://talvoro.id"});
  entries_.offer_link_args({"/p"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"(["TALVORO://masuk?code=\"a\""])");

  // At start the arguments are pulled from this function instead of being handed in. The flag and
  // the http link are dropped.
  entries_.set_start_args([] { return std::vector<std::string>{"/p", "--flag", "talvoro://masuk?x=1", "http://x"}; });
  EXPECT_EQ(entries_.start_links(), std::vector<std::string>{"talvoro://masuk?x=1"});
}

}  // namespace
}  // namespace talvoro::platform
