/*
 * Runs setup on a simulated shell and temporary folders, then checks the paths it chose, the order
 * in which it called the modules and the failures that end it. A test varies one step by passing a
 * module derived from a NotBuilt* class with a few answers overridden; setup fills the other slots
 * itself. Since setup takes ownership of the modules, they report into strings and vectors that
 * the test keeps. The functions for start-up settings, link arguments and restart arguments are
 * tested directly, without an application.
 */
#include "src/shell/setup.h"

#include <algorithm>

#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::AppFixture;
using testing_support::FsOp;
using testing_support::write_text;

class Setup : public AppFixture {
 protected:
  // Only empty options are replaced, so a test's own values stand. Fixture state such as the start
  // links or the settings file has to be arranged before this call, because setup reads it while
  // running.
  Result<std::unique_ptr<AppState>> run_setup(AppModules modules = {}, SetupOptions o = {}) {
    if (o.base_url.empty()) o.base_url = "https://talvoro.id";
    if (o.build_channel.empty()) o.build_channel = "beta";
    return setup_app_state(env(), std::move(modules), std::move(o));
  }
};

TEST_F(Setup, ResolvesTheFoldersAndLoadsTheSettings) {
  // autostart is true by default, so finding false below proves that the file was read.
  write_text(settings_file(), R"({"autostart": false, "mik_id": "mik-1"})");
  auto app = run_setup();
  ASSERT_TRUE(app.ok()) << app.error().message;
  const AppPaths& p = (*app)->paths;
  EXPECT_EQ(p.data_folder, data_dir());
  EXPECT_EQ(p.cache_folder, data_dir() / "cache");
  EXPECT_EQ(p.settings_file, settings_file());
  EXPECT_EQ(p.recordings_folder, data_dir() / "recordings");
  // The queue is tried first in the folder chosen for the recordings, so the two paths agree
  // unless an opener refuses.
  EXPECT_EQ(p.queue_folder, data_dir() / "recordings");
  // The folder exists because the NotBuilt* opener creates it.
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "recordings"));
  EXPECT_EQ((*app)->base_url, "https://talvoro.id");
  const Pengaturan s = (*app)->settings_copy();
  EXPECT_FALSE(s.autostart);
  EXPECT_EQ(s.mik_id, "mik-1");
  // Setup itself sets none of the next three values; they are what a new state begins with.
  EXPECT_TRUE((*app)->online);
  EXPECT_FALSE((*app)->mica);
  EXPECT_EQ((*app)->live_idle.get(), 0u);
}

TEST(StartupSettings, TheBuildsChannelAppliesToAFirstRunAndToADiscardedFile) {
  testing_support::TempDir tmp;
  const auto path = tmp / "settings.json";
  struct Case {
    const char* file;  // nullptr: no file
    const char* build;
    KanalPembaruan expected;
  };
  // The build text is matched without outer blanks or case, and "nightly" shows unknown text
  // giving beta. In the row with autostart as a string, one member of the wrong type discards the
  // whole file; were it kept, the channel would be beta. In the last row the file parses, so its
  // absent channel takes the record's default, beta, and the build's stabil is not consulted.
  const Case cases[] = {
      {nullptr, "beta", KanalPembaruan::beta},
      {nullptr, "  Stable\n", KanalPembaruan::stabil},
      {nullptr, "STABIL", KanalPembaruan::stabil},
      {nullptr, "nightly", KanalPembaruan::beta},
      // A damaged file gives the defaults, yet keeps a stable build stable.
      {"{bukan json", "stable", KanalPembaruan::stabil},
      {R"({"kanal_pembaruan": "Stabil"})", "stabil", KanalPembaruan::stabil},
      {R"({"autostart": "true"})", "stabil", KanalPembaruan::stabil},
      // A file that reads is used as it is.
      {R"({"kanal_pembaruan": "beta"})", "stabil", KanalPembaruan::beta},
      {R"({"autostart": false})", "stabil", KanalPembaruan::beta},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote; removing a file that is not there is no error.
    std::filesystem::remove(path);
    if (c.file) write_text(path, c.file);
    const Pengaturan p = load_startup_settings(testing_support::real_files(), path, c.build);
    EXPECT_EQ(p.kanal_pembaruan, c.expected) << (c.file ? c.file : "(none)") << " / " << c.build;
    if (!c.file) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written";
    }
    // The channel was checked above, so it is set to the default here to let the comparison cover
    // all other members.
    Pengaturan rest = p;
    rest.kanal_pembaruan = KanalPembaruan::beta;
    // The row left out is the one whose file validly changes another member.
    if (!c.file || std::string_view(c.file) != R"({"autostart": false})") {
      EXPECT_EQ(rest, default_pengaturan()) << (c.file ? c.file : "(none)");
    }
  }
}

// A recording module whose openers refuse the folders a test names.
struct RefusingOpeners final : NotBuiltRecording {
  // By default neither opener refuses, so a test sets just the one it is about.
  std::function<bool(const std::filesystem::path&)> index_refused = [](const auto&) { return false; };
  std::function<bool(const std::filesystem::path&)> queue_refused = [](const auto&) { return false; };
  Status open_recordings_index(FileSystem& files, const std::filesystem::path& dir) override {
    // Refuses before the base class runs, so a refused folder is not created either.
    if (index_refused(dir)) return fail("tidak bisa dibuka");
    return NotBuiltRecording::open_recordings_index(files, dir);
  }
  Status open_upload_queue(FileSystem& files, const std::filesystem::path& dir) override {
    if (queue_refused(dir)) return fail("tidak bisa dibuka");
    return NotBuiltRecording::open_upload_queue(files, dir);
  }
};

AppModules with_openers(std::function<void(RefusingOpeners&)> set) {
  // The predicates are set while the concrete type is still at hand; once moved into the slot, the
  // object is seen only as a RecordingModule.
  auto r = std::make_unique<RefusingOpeners>();
  set(*r);
  AppModules m;
  m.recording = std::move(r);
  return m;
}

TEST_F(Setup, TheRecordingsFallBackToTheTemporaryFolder) {
  const auto refused = data_dir() / "recordings";
  // Only the index refuses the data folder, yet the queue moves too, because setup offers it the
  // chosen recordings folder first. The predicate holds a reference to `refused`, which is
  // declared before `app` and so outlives the module.
  auto app = run_setup(with_openers([&](RefusingOpeners& r) { r.index_refused = [&](auto& d) { return d == refused; }; }));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->paths.recordings_folder, tmp.path() / "tmp" / "talvoro-recordings");
  EXPECT_EQ((*app)->paths.queue_folder, tmp.path() / "tmp" / "talvoro-recordings");
}

// The real files, but folders that take no new file: what their permissions
// or a read-only mount do (the tests run as root, whom permissions do not stop).
class ReadOnlyFolders final : public FileSystem {
 public:
  explicit ReadOnlyFolders(std::vector<std::filesystem::path> dirs) : dirs_(std::move(dirs)) {}
  Result<std::string> read_file(const fs::path& p) override { return real().read_file(p); }
  Status write_file(const fs::path& p, std::string_view d) override {
    return inside(p) ? refused() : real().write_file(p, d);
  }
  Status append_file(const fs::path& p, std::string_view d) override {
    return inside(p) ? refused() : real().append_file(p, d);
  }
  Status rename(const fs::path& from, const fs::path& to) override {
    // Only the target counts: a rename puts a new entry there.
    return inside(to) ? refused() : real().rename(from, to);
  }
  // Creating folders still works, so the index opens in a read-only folder and only setup's probe
  // file shows that it takes no files.
  Status create_dirs(const fs::path& p) override { return real().create_dirs(p); }
  Status remove_file(const fs::path& p) override { return real().remove_file(p); }
  Result<std::uint64_t> file_size(const fs::path& p) override { return real().file_size(p); }
  Result<std::unique_ptr<OutputFile>> open_output(const fs::path& p) override {
    if (inside(p)) return fail("Permission denied");
    return real().open_output(p);
  }

 private:
  static FileSystem& real() { return testing_support::real_files(); }
  static Status refused() { return fail("Permission denied"); }
  bool inside(const fs::path& p) const {
    // Matches files directly inside a listed folder, not those deeper down, and compares paths as
    // they are spelled.
    return std::find(dirs_.begin(), dirs_.end(), p.parent_path()) != dirs_.end();
  }
  std::vector<std::filesystem::path> dirs_;
};

TEST_F(Setup, ARecordingsFolderThatTakesNoNewFileFallsBackToTheTemporaryFolder) {
  const auto read_only = data_dir() / "recordings";
  const auto temp = tmp.path() / "tmp" / "talvoro-recordings";
  std::filesystem::create_directories(read_only);
  // Written past ReadOnlyFolders, as a recording index that was there before the folder stopped
  // taking files.
  write_text(read_only / "index.json", "[]");
  const struct {
    const char* name;
    std::vector<std::filesystem::path> read_only;
    std::filesystem::path chosen;
  } cases[] = {
      {"the data folder's", {read_only}, temp},
      // With neither taking files the program still starts, showing what is there.
      {"both", {read_only, temp}, read_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's `files`. It is declared before `app` because the state keeps using it
    // through the environment.
    ReadOnlyFolders files(c.read_only);
    auto app = setup_app_state(AppEnv{shell, opener, os, folders, files, rt.runtime()}, {},
                               SetupOptions{.base_url = "https://talvoro.id", .build_channel = "beta"});
    ASSERT_TRUE(app.ok()) << app.error().message;
    EXPECT_EQ((*app)->paths.recordings_folder, c.chosen);
    EXPECT_EQ((*app)->paths.queue_folder, c.chosen);
    // The single entry is index.json; a leftover probe file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(read_only), {}), 1) << "nothing is left behind";
  }
}

TEST_F(Setup, TheQueueMayLieInTheTemporaryFolderAlone) {
  const auto refused = data_dir() / "recordings";
  // Here the index accepts the data folder and only the queue refuses it, so the two paths part.
  auto app = run_setup(with_openers([&](RefusingOpeners& r) { r.queue_refused = [&](auto& d) { return d == refused; }; }));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->paths.recordings_folder, data_dir() / "recordings");
  EXPECT_EQ((*app)->paths.queue_folder, tmp.path() / "tmp" / "talvoro-recordings");
}

TEST_F(Setup, FatalFailures) {
  {
    // Refusing everywhere exhausts both candidates in both passes.
    auto app = run_setup(with_openers([](RefusingOpeners& r) { r.index_refused = [](auto&) { return true; }; }));
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error().message, "folder rekaman");
  }
  {
    // The index opens here, so setup gets as far as the queue and the message names that instead.
    auto app = run_setup(with_openers([](RefusingOpeners& r) { r.queue_refused = [](auto&) { return true; }; }));
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error().message, "antrean unggah");
  }
  {
    // The tray is made after the modules are attached and before their background work starts; its
    // error comes back unchanged.
    struct NoTray final : NotBuiltDesktop {
      Status create_tray() override { return fail("ikon tray gagal dibuat"); }
    };
    AppModules m;
    m.desktop = std::make_unique<NoTray>();
    auto app = run_setup(std::move(m));
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error().message, "ikon tray gagal dibuat");
  }
  // Comes last because the switch stays on in the fixture, and the blocks above need the data
  // folder.
  folders.fail_data_folder(true);
  auto app = run_setup();
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "folder data tidak ditemukan");
}

// Modules that write what setup asks of them into one log.
template <class Base>
class Logged : public Base {
 public:
  // Keeps a reference to the log, so the test's vector must outlive the application.
  Logged(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  void attach(AppState& app) override {
    // The base still attaches, since NotBuiltAccount takes its AppState pointer there.
    Base::attach(app);
    log_.push_back("attach " + name_);
  }
  // Live and desktop log this as well, though setup starts no background work for them; a call to
  // either would show up as an extra entry.
  void start_background(AppState&) override { log_.push_back("start " + name_); }

 protected:
  std::vector<std::string>& log_;
  std::string name_;
};

class LoggedAccount final : public Logged<NotBuiltAccount> {
 public:
  using Logged::Logged;
  // Logged on each call, so the single entry expected below also shows that setup asks once.
  // Answering true leads to the main window.
  bool signed_in() override {
    log_.emplace_back("signed_in");
    return true;
  }
  // Does not call the base, which would show a window and so add entries to the log.
  void handle_deep_link(std::string_view l) override { log_.push_back("handle_deep_link " + std::string(l)); }
};

class LoggedDesktop final : public Logged<NotBuiltDesktop> {
 public:
  LoggedDesktop(std::vector<std::string>& log, platform::SimShell& shell) : Logged(log, "desktop"), shell_(shell) {}
  Status create_tray() override {
    // The shell writes nothing to the log, so the entry's text carries the order: it has the
    // suffix only if the scheme was registered by now.
    log_.emplace_back(shell_.registered_schemes() == std::vector<std::string>{"talvoro"} ? "create_tray after scheme"
                                                                                        : "create_tray");
    return {};
  }
  void apply_shortcut(std::string_view s) override { log_.push_back("apply_shortcut " + std::string(s)); }
  void show_main_window() override {
    // Same device for the start-up entry, which has no state until it is first applied and so
    // compares unequal to true.
    log_.emplace_back(shell_.autostart_state() == true ? "show_main_window after autostart" : "show_main_window");
  }
  void show_onboarding() override { log_.emplace_back("show_onboarding"); }

 private:
  platform::SimShell& shell_;
};

TEST_F(Setup, TheServicesStartInTheirOrder) {
  // With onboarding finished, setup applies the start-up entry and can reach the main window;
  // autostart is left to its default, true.
  write_text(settings_file(), R"({"onboarding_selesai": true, "pintasan_rekam": "Ctrl+Shift+R"})");
  std::vector<std::string> order;
  AppModules m;
  m.account = std::make_unique<LoggedAccount>(order, "account");
  m.live = std::make_unique<Logged<NotBuiltLive>>(order, "live");
  m.recording = std::make_unique<Logged<NotBuiltRecording>>(order, "recording");
  m.upload = std::make_unique<Logged<NotBuiltUpload>>(order, "upload");
  m.detection = std::make_unique<Logged<NotBuiltDetection>>(order, "detection");
  m.updater = std::make_unique<Logged<NotBuiltUpdater>>(order, "updater");
  m.desktop = std::make_unique<LoggedDesktop>(order, shell);
  shell.set_start_links({"talvoro://auth?code=a&state=b"});

  SetupOptions o;
  // The same link arrives through the shell and as an argument, and is expected only once below.
  o.argv = {"/usr/bin/talvoro-desktop", "x", "talvoro://auth?code=a&state=b"};
  auto app = run_setup(std::move(m), o);
  ASSERT_TRUE(app.ok());
  // Each module's start is its background work: the account's connectivity
  // monitor; the recordings' repair, retention and re-queue; the upload
  // worker; the catalog fetch and the detection thread; the updater's
  // notification clicks and periodic check.
  const std::vector<std::string> expected = {
      "attach account",
      "attach live",
      "attach recording",
      "attach upload",
      "attach detection",
      "attach updater",
      "attach desktop",
      "signed_in",
      "create_tray after scheme",
      "start account",
      "start recording",
      "start upload",
      "start detection",
      "start updater",
      "apply_shortcut Ctrl+Shift+R",
      "show_main_window after autostart",
      "handle_deep_link talvoro://auth?code=a&state=b",
  };
  // Comparing the whole list also catches calls that are extra, missing or repeated.
  EXPECT_EQ(order, expected);
}

TEST_F(Setup, TheFirstWindowFollowsOnboardingAndTheSession) {
  struct Case {
    const char* settings;
    bool signed_in;
    const char* window;
    std::optional<bool> autostart;
  };
  // In the first row unfinished onboarding wins over the session and returns before the start-up
  // entry is touched, so its state stays empty despite autostart true. In the second onboarding is
  // done but nobody is signed in: the window is the same, yet the entry is applied as false. The
  // third takes autostart from the default.
  const Case cases[] = {
      {R"({"onboarding_selesai": false, "autostart": true})", true, "onboarding", std::nullopt},
      {R"({"onboarding_selesai": true, "autostart": false})", false, "onboarding", false},
      {R"({"onboarding_selesai": true})", true, "main", true},
  };
  for (const auto& c : cases) {
    // A fresh shell for each case, since the start-up entry of an earlier one would hide that the
    // first row leaves it alone.
    platform::SimShell case_shell;
    testing_support::TempDir case_tmp;
    platform::SimFolders case_folders(case_tmp.path());
    write_text(case_tmp.path() / "data" / "settings.json", c.settings);
    std::string opened;
    struct Account final : NotBuiltAccount {
      explicit Account(bool in) : in_(in) {}
      bool signed_in() override { return in_; }
      bool in_;
    };
    struct Desktop final : NotBuiltDesktop {
      explicit Desktop(std::string& opened) : opened_(opened) {}
      void show_main_window() override { opened_ = "main"; }
      void show_onboarding() override { opened_ = "onboarding"; }
      std::string& opened_;
    };
    AppModules m;
    m.account = std::make_unique<Account>(c.signed_in);
    m.desktop = std::make_unique<Desktop>(opened);
    SetupOptions o;
    o.base_url = "https://talvoro.id";
    auto app = setup_app_state(AppEnv{case_shell, opener, os, case_folders, files, rt.runtime()}, std::move(m),
                               std::move(o));
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(opened, c.window) << c.settings;
    EXPECT_EQ(case_shell.autostart_state(), c.autostart) << c.settings;
  }
}

TEST_F(Setup, StartLinksAreHandedOnOnceEachInOrder) {
  std::vector<std::string> handled;
  struct Desktop final : NotBuiltDesktop {
    // Lowers the scheme and cuts trailing blanks, so that links written differently become equal;
    // setup compares the parsed form, not the raw one.
    std::string parse_deep_link(std::string_view raw) override {
      std::string s(raw);
      if (s.rfind("TALVORO:", 0) == 0) s.replace(0, 8, "talvoro:");
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    }
  };
  struct Account final : NotBuiltAccount {
    explicit Account(std::vector<std::string>& handled) : handled_(handled) {}
    void handle_deep_link(std::string_view l) override { handled_.emplace_back(l); }
    std::vector<std::string>& handled_;
  };
  AppModules m;
  m.account = std::make_unique<Account>(handled);
  m.desktop = std::make_unique<Desktop>();
  // The blank link parses to empty and is dropped.
  shell.set_start_links({"talvoro://a", "  ", "talvoro://b"});
  SetupOptions o;
  o.argv = {"/usr/bin/talvoro-desktop", "--x", "TALVORO://a ", "talvoro://c"};
  ASSERT_TRUE(run_setup(std::move(m), o).ok());
  EXPECT_EQ(handled, (std::vector<std::string>{"talvoro://a", "talvoro://b"}));
}

TEST(DeepLinkArg, FindsTheFirstTalvoroArgumentIgnoringAsciiCase) {
  using V = std::vector<std::string>;
  // The argument comes back as written; ignoring case affects only the match.
  EXPECT_EQ(find_deep_link_arg(V{"/bin/t", "TalVoro://auth"}), "TalVoro://auth");
  EXPECT_EQ(find_deep_link_arg(V{"talvoro:"}), std::nullopt) << "exactly 8 bytes is not a link";
  EXPECT_EQ(find_deep_link_arg(V{"talvoro:x"}), "talvoro:x");
  // The prefix must start at the first byte; leading blanks are not skipped.
  EXPECT_EQ(find_deep_link_arg(V{" talvoro://a"}), std::nullopt);
  EXPECT_EQ(find_deep_link_arg(V{"/bin/t", "a", "talvoro://1", "talvoro://2"}), "talvoro://1");
  // At 12 bytes this passes the length check, but its seventh byte, 0xc3, is not "o".
  EXPECT_EQ(find_deep_link_arg(V{"talvor\xc3\xb6:abc"}), std::nullopt);
  EXPECT_EQ(find_deep_link_arg(V{}), std::nullopt);
}

TEST(RestartArgs, DropTheLinksOfThisStartAndKeepEverythingElse) {
  using V = std::vector<std::string>;
  // Each argument is tested by itself, so both links go, although find_deep_link_arg on the whole
  // list would report just the first. "talvoro:y" has 9 bytes, one more than the prefix, and so
  // counts as a link.
  EXPECT_EQ(restart_args(V{"/bin/t", "--automation", "TALVORO://auth/callback?code=7", "x", "talvoro:y"}),
            (V{"/bin/t", "--automation", "x"}));
  // The first argument, the program's path, is kept without being tested.
  EXPECT_EQ(restart_args(V{"/bin/t"}), (V{"/bin/t"}));
  EXPECT_EQ(restart_args(V{}), V{});
}

}  // namespace
}  // namespace talvoro
