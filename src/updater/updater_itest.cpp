// The updater against the stand-in update host over TLS, with installers
// signed by minisign under the build's throwaway key and run as real processes.
#include "src/updater/updater.h"

#include <gtest/gtest.h>

#include <set>

#include "build_config.h"
#include "platform/linux/installer_linux.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"
#include "tests/tools/update_host/update_host.h"

namespace talvoro::updater {
namespace {

using namespace std::chrono_literals;
using standin::HostedFile;
using standin::Release;

const std::string kTarget(build::kUpdateTarget);
// The path the beta channel's manifest is requested from; tests replace its content with put and
// count the requests to it.
const std::string kBetaManifest = "/" + kTarget + "/beta/latest.json";

// Plays the application for the updater and records what it is asked to do. Settings and events
// are guarded by m because calls arrive from runtime threads as well as from the test.
class FakeHost final : public UpdaterHost {
 public:
  template <class F>
  auto with_lock(F f) {
    std::lock_guard lock(m);
    return f();
  }
  bool recording_idle() override { return idle; }
  bool online() override { return net; }
  bool automatic_updates() override { return with_lock([&] { return settings.pembaruan_otomatis; }); }
  KanalPembaruan update_channel() override { return with_lock([&] { return settings.kanal_pembaruan; }); }
  void change_settings(const std::function<bool(Pengaturan&)>& change) override {
    std::lock_guard lock(m);
    // Counts a save only when the change asks for one, which lets a test tell a stored value from
    // one that was left alone.
    if (change(settings)) ++saves;
  }
  bool window_visible(std::string_view label) override {
    return with_lock([&] { return visible.count(std::string(label)) > 0; });
  }
  // Reports the outcome before returning. The Status is a success either way, so a refused show is
  // visible only through on_shown(false).
  Status show_notification(const platform::Notification& n, std::function<void(bool)> on_shown) override {
    notices.push_back(n);
    if (on_shown) on_shown(server_takes_notices);
    return {};
  }
  void close_notification(std::int32_t) override {}
  void emit_updater_state(const OrderedJson& snapshot) override {
    std::lock_guard lock(m);
    events.push_back(snapshot);
    // Runs inside the updater's own emit call, so a test can act at an exact point of a check,
    // such as the middle of a download.
    if (on_event) on_event(snapshot);
  }
  void show_main_window(std::string_view route) override { opened.emplace_back(route); }
  void restart_app() override { ++restarts; }

  // Hands over the events so far and empties the list, so the next call returns just what was sent
  // in between.
  std::vector<OrderedJson> take_events() {
    std::lock_guard lock(m);
    return std::exchange(events, {});
  }

  std::atomic<bool> idle{true};
  std::atomic<bool> net{true};
  bool server_takes_notices = true;
  // Recursive because on_event runs with the lock held and may call the updater, which can lead
  // back into this host on the same thread.
  std::recursive_mutex m;
  Pengaturan settings;
  int saves = 0;
  std::set<std::string> visible;
  std::vector<OrderedJson> events;
  std::vector<platform::Notification> notices;
  std::vector<std::string> opened;
  int restarts = 0;
  // What the user does when the interface receives a state.
  std::function<void(const OrderedJson&)> on_event;
};

class UpdaterItest : public ::testing::Test {
 protected:
  UpdaterItest() {
    http::ClientConfig config;
    config.user_agent = "talvoro-desktop/0.4.2";
    client_ = http::Client::create(trt.runtime(), config).value();
    make_updater();
  }

  // Replaces the updater with one whose record is empty. Tests call it again before their first
  // check to set a short install bound or an unusable key. The running version is 0.4.2, so a
  // published 0.5.0 counts as newer.
  void make_updater(std::chrono::milliseconds install_bound = 60s, std::string key = std::string(build::kUpdaterPublicKey)) {
    UpdaterConfig config;
    config.update_base = host.base_url();
    config.component.current_version = "0.4.2";
    config.component.target = kTarget;
    config.component.public_key = std::move(key);
    config.component.user_agent = "talvoro-desktop/0.4.2";
    config.component.installer_args = {"--passive"};
    config.component.install_bound = install_bound;
    updater = std::make_shared<Updater>(trt.runtime(), gate, app, installer_, client_, config);
  }

  AppResult<UpdaterStateSnapshot> check(bool manual, bool download) {
    return trt.run(updater->check_for_update(manual, download), 20000ms);
  }
  AppError install() { return trt.run(updater->install_restart(), 20000ms); }
  // Settles the notice outcomes the updater handles on the runtime.
  void settle() { trt.settle(50ms); }

  // An installer here is a shell script, so its exit code and side effects are whatever the test
  // writes. Filler appended after "exit 0" is never run and just enlarges the download.
  std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

  // Members are destroyed in reverse order, so the fixture lets go of the updater before the
  // installer, gate, host and runtime that the updater refers to. Keep updater last.
  testing_support::TestRuntime trt{4};
  standin::UpdateHost host;
  testing_support::TempDir dir;
  FakeHost app;
  rt::BusyGate gate;
  platform::InstallerLinux installer_{dir / "pembaruan"};
  std::shared_ptr<http::Client> client_;
  std::shared_ptr<Updater> updater;
};

// Collects the progress of the mengunduh events in the order sent. A JSON null becomes nullopt, so
// an unknown progress stays distinct from 0.
std::vector<std::optional<int>> progress_of(const std::vector<OrderedJson>& events) {
  std::vector<std::optional<int>> out;
  for (const auto& e : events) {
    if (e["status"] == "mengunduh") out.push_back(e["progres_unduh"].is_null() ? std::nullopt
                                                                                : std::optional<int>(e["progres_unduh"]));
  }
  return out;
}

TEST_F(UpdaterItest, AutomaticCheckDownloadsVerifiesAndAnnouncesOnce) {
  // The filler makes the file large enough for progress to pass through at least two values.
  const std::string installer = script("exit 0") + std::string(300000, '#');
  publish(host, Release("0.5.0", installer, "Perbaikan kecil"), kTarget, "beta");
  const auto result = check(false, true);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, UpdaterStatus::siap_pasang);
  EXPECT_EQ(result->versi_baru, "0.5.0");
  EXPECT_EQ(result->catatan_rilis, "Perbaikan kecil");
  EXPECT_EQ(result->progres_unduh, 100);
  EXPECT_TRUE(result->terakhir_periksa.has_value());
  // The returned state leaves the dialog flag off, while the last emitted event, checked below,
  // has it on.
  EXPECT_FALSE(result->tampilkan_dialog);

  const auto events = app.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["status"], "memeriksa");
  const auto progress = progress_of(events);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  // Strictly rising values show that a percentage is not sent twice, however many chunks arrive
  // within it.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << "one event per step";
  EXPECT_EQ(events.back()["status"], "siap_pasang");
  EXPECT_EQ(events.back()["tampilkan_dialog"], true);

  settle();
  ASSERT_EQ(app.notices.size(), 1u);
  EXPECT_EQ(app.notices[0].id, kUpdateNoticeId);
  EXPECT_EQ(app.notices[0].title, "Pembaruan Talvoro siap");
  EXPECT_EQ(app.notices[0].body, "Talvoro 0.5.0 siap dipasang. Klik untuk memasang.");
  // Stored once the show was reported as taken. This value is what keeps the next on_update_ready
  // from notifying again.
  EXPECT_EQ(app.settings.versi_dinotifikasi, "0.5.0");
  updater->on_update_ready();
  settle();
  EXPECT_EQ(app.notices.size(), 1u) << "the notice of a version is shown once";
}

TEST_F(UpdaterItest, WithoutALengthProgressStaysZeroUntilTheEnd) {
  // The final false publishes the file without its length, so no percentage can be worked out: the
  // events stay at 0 and the record goes to 100 when the download is complete.
  publish(host, Release("0.5.0", script("exit 0") + std::string(200000, '#')), kTarget, "beta", false);
  ASSERT_TRUE(check(true, true).ok());
  for (const auto& p : progress_of(app.take_events())) EXPECT_EQ(p, 0);
  EXPECT_EQ(updater->state_snapshot(false).progres_unduh, 100);
}

TEST_F(UpdaterItest, NoticeNeedsHiddenWindowsAndAShowTheServerTook) {
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  // An open window holds back just the notice. The check still ends well, and on_update_ready can
  // show the notice later.
  app.visible = {"tray"};
  ASSERT_TRUE(check(false, true).ok());
  settle();
  EXPECT_TRUE(app.notices.empty()) << "never while the tray popup is visible";

  app.visible.clear();
  app.server_takes_notices = false;
  updater->on_update_ready();
  settle();
  // FakeHost records a refused notice too, so the count is 1 here and 2 after the retry.
  EXPECT_EQ(app.notices.size(), 1u);
  EXPECT_EQ(app.settings.versi_dinotifikasi, std::nullopt) << "a refused show is not remembered";

  app.server_takes_notices = true;
  updater->on_update_ready();
  settle();
  EXPECT_EQ(app.notices.size(), 2u) << "so a later call tries again";
  EXPECT_EQ(app.settings.versi_dinotifikasi, "0.5.0");

  app.idle = false;  // a recording runs: shown as deferred, no notice, no dialog
  // Drops the earlier events, so back() below is one that this on_update_ready sent.
  app.take_events();
  updater->on_update_ready();
  const auto busy = app.take_events().back();
  EXPECT_EQ(busy["status"], "ditunda_merekam");
  EXPECT_EQ(busy["tampilkan_dialog"], false);
}

TEST_F(UpdaterItest, ATamperedInstallerEndsInGalatAndKeepsTheVersion) {
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  // Replaces the file after it was published, so the signature in the manifest belongs to other
  // bytes and verification has to fail. The added command stands after "exit 0" and would not be
  // reached even if the script ran.
  host.put("/installer/0.5.0.run", HostedFile{script("exit 0") + "rm -rf ~\n"});
  const auto result = check(true, true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, AppErrorCode::server);
  EXPECT_EQ(result.error().message, "Unduhan pembaruan gagal diverifikasi: tanda tangan tidak cocok dengan berkas");
  const auto state = updater->state_snapshot(false);
  EXPECT_EQ(state.status, UpdaterStatus::galat);
  EXPECT_EQ(state.versi_baru, "0.5.0");
  EXPECT_EQ(state.progres_unduh, std::nullopt);
  // not_found shows that the rejected bytes were not kept as an installer, although the record
  // still names the version.
  EXPECT_EQ(install().code, AppErrorCode::not_found);
}

TEST_F(UpdaterItest, AComponentThatCannotBeSetUpEndsInGalat) {
  // Five characters instead of 152, so the component cannot be set up and, as the count of 0 below
  // shows, the installer is not requested.
  make_updater(60s, "rusak");
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  const auto result = check(true, true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Gagal menyiapkan updater: kunci publik pembaruan harus 152 karakter Base64");
  EXPECT_EQ(updater->state_snapshot(false).status, UpdaterStatus::galat) << "never left at memeriksa";
  EXPECT_EQ(host.count("/installer/0.5.0.run"), 0u);
}

TEST_F(UpdaterItest, WithoutAutomaticUpdatesACheckStopsAtTersediaAndTheDownloadCommandFetches) {
  app.settings.pembaruan_otomatis = false;
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  // Passes the setting as the download flag, as the updater_check command does.
  const auto offered = check(false, app.automatic_updates());
  ASSERT_TRUE(offered.ok());
  EXPECT_EQ(offered->status, UpdaterStatus::tersedia);
  EXPECT_EQ(host.count("/installer/0.5.0.run"), 0u);
  EXPECT_TRUE(updater->command_state().tampilkan_dialog) << "tersedia asks for the dialog when not automatic";

  const auto downloaded = check(true, true);
  ASSERT_TRUE(downloaded.ok());
  EXPECT_EQ(downloaded->status, UpdaterStatus::siap_pasang);
  EXPECT_EQ(host.count("/installer/0.5.0.run"), 1u);

  // Found again while a recording runs: ready, deferred, nothing fetched again.
  app.idle = false;
  // Taken beforehand, so the equality below proves that the busy background check sent no manifest
  // request.
  const auto manifests = host.count(kBetaManifest);
  EXPECT_EQ(check(false, true)->status, UpdaterStatus::ditunda_merekam) << "a background check while busy does nothing";
  EXPECT_EQ(host.count(kBetaManifest), manifests);
  // A manual check is answered even while a recording runs. The installer already held is of the
  // same version, so the count of installer requests stays at 1.
  const auto again = check(true, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, UpdaterStatus::ditunda_merekam);
  EXPECT_EQ(host.count("/installer/0.5.0.run"), 1u);
}

TEST_F(UpdaterItest, ChecksAreSingleFlight) {
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  std::optional<AppResult<UpdaterStateSnapshot>> first, second;
  // The updater is a parameter by value, so the coroutine frame keeps it alive. The result goes
  // through a reference, so the optional must outlive the task.
  auto run_into = [](std::shared_ptr<Updater> u, std::optional<AppResult<UpdaterStateSnapshot>>& out) -> rt::Task<void> {
    out.emplace(co_await u->check_for_update(true, false));
  };
  trt.spawn(run_into(updater, first));
  trt.spawn(run_into(updater, second));
  // Nothing is settled before this line: the test relies on the second task having ended inside
  // spawn. It finds a check in progress and returns the current memeriksa state instead of waiting
  // for the first one's result.
  ASSERT_TRUE(second.has_value()) << "the second check answers at once";
  EXPECT_EQ(second->value().status, UpdaterStatus::memeriksa);
  // Up to 200 passes of 20 ms, 4 seconds in all, for the request to finish; the loop ends as soon
  // as the first result is there.
  for (int i = 0; i < 200 && !first; ++i) trt.settle(20ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value().status, UpdaterStatus::tersedia);
  EXPECT_EQ(host.count(kBetaManifest), 1u);
}

TEST_F(UpdaterItest, AWaitingInstallerIsDroppedWhenTheChannelNoLongerOffersIt) {
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  ASSERT_TRUE(check(false, true).ok());
  app.take_events();

  // Another manifest without this build's target: galat, the installer stays.
  host.put(kBetaManifest, HostedFile{R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://a.b/i","signature":"s"}}})"});
  const auto no_target = check(true, true);
  // A missing target counts as a failed check, not as a withdrawn version, so the installer is
  // kept. The installer count of 1 further down confirms that it was not fetched again.
  ASSERT_FALSE(no_target.ok());
  EXPECT_EQ(no_target.error().message, "Manifest tidak memuat target " + kTarget + ".");

  // A background check with the same version again shows no memeriksa and fetches nothing.
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  app.take_events();
  EXPECT_EQ(check(false, true)->status, UpdaterStatus::siap_pasang);
  for (const auto& e : app.take_events()) EXPECT_NE(e["status"], "memeriksa");
  EXPECT_EQ(host.count("/installer/0.5.0.run"), 1u);

  // The channel now names the running version: the installer goes.
  host.put(kBetaManifest, HostedFile{to_compact(Json{{"version", "0.4.2"},
                                                     {"platforms", {{kTarget, {{"url", "https://a.b/i"}, {"signature", "s"}}}}}})});
  const auto latest = check(false, true);
  ASSERT_TRUE(latest.ok());
  // The manifest's 0.4.2 equals the running version, so nothing is newer: the record loses
  // versi_baru and the kept installer is dropped, which the not_found below confirms.
  EXPECT_EQ(latest->status, UpdaterStatus::terbaru);
  EXPECT_EQ(latest->versi_baru, std::nullopt);
  EXPECT_EQ(install().code, AppErrorCode::not_found);
}

TEST_F(UpdaterItest, FailuresOfTheManifestRequest) {
  app.net = false;
  const auto offline = check(true, true);
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().code, AppErrorCode::offline);
  EXPECT_EQ(updater->state_snapshot(false).pesan_galat, "Tidak tersambung ke internet untuk memeriksa pembaruan.");
  app.net = true;

  struct Case {
    HostedFile file;
    const char* text;
  };
  // The second case is readable JSON that names version twice; it is refused as a whole instead of
  // one of the two values being picked. The last one is valid JSON whose version is not a version
  // number.
  const std::vector<Case> cases = {
      {HostedFile{"x", 500}, "Server pembaruan mengembalikan status 500."},
      {HostedFile{"{\"version\":\"1.0.0\",\"version\":\"2.0.0\"}"}, "Format manifest pembaruan tidak valid."},
      {HostedFile{"<html>"}, "Format manifest pembaruan tidak valid."},
      {HostedFile{"{\"version\":\"satu\"}"}, "Versi manifest tidak sah: satu"},
  };
  // The same text must come back as the command's error and as pesan_galat in the record, since
  // the interface can receive either.
  for (const auto& c : cases) {
    host.put(kBetaManifest, c.file);
    const auto r = check(true, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.text);
    const auto state = updater->state_snapshot(false);
    EXPECT_EQ(state.status, UpdaterStatus::galat);
    EXPECT_EQ(state.pesan_galat, c.text);
  }
}

TEST_F(UpdaterItest, TheDueCheckRunsAtMostHourlyAndTheClockGoingBackCountsAsNoTime) {
  // Offering the running version ends a check at the manifest, so the manifest count equals the
  // number of checks that were made.
  publish(host, Release("0.4.2", script("exit 0")), kTarget, "beta");
  trt.run(updater->check_update_if_due());
  // Comes right after the first check, far below the default due_after_seconds of 3600, so it
  // sends nothing.
  trt.run(updater->check_update_if_due());
  EXPECT_EQ(host.count(kBetaManifest), 1u);
  // Two hours back: the time since the last check would be -7200 s, which counts as none, so no
  // check is due.
  trt.time().set_epoch_ms(trt.time().now_epoch_ms() - 7200'000);
  trt.run(updater->check_update_if_due());
  EXPECT_EQ(host.count(kBetaManifest), 1u);
  // Takes back the two hours and adds one, so the clock stands 3600 s after the first check. That
  // is exactly the bound, and it is enough.
  trt.time().set_epoch_ms(trt.time().now_epoch_ms() + 7200'000 + 3600'000);
  trt.run(updater->check_update_if_due());
  EXPECT_EQ(host.count(kBetaManifest), 2u);
  app.idle = false;
  // Another hour makes a check due again, so the running recording alone holds it back.
  trt.time().set_epoch_ms(trt.time().now_epoch_ms() + 3600'000);
  trt.run(updater->check_update_if_due());
  EXPECT_EQ(host.count(kBetaManifest), 2u) << "nothing while busy";
}

TEST_F(UpdaterItest, ThePeriodicCheckWaitsFourSecondsThenSixHours) {
  publish(host, Release("0.4.2", script("exit 0")), kTarget, "beta");
  // The first pass has to find a recording running, so the flag is set before the task starts.
  app.idle = false;
  auto task = trt.spawn(updater->periodic_update_check());
  // One millisecond short of the first delay of 4 seconds; the next advance completes it and wakes
  // the first pass.
  trt.advance(3999ms);
  trt.advance(1ms);
  trt.settle(50ms);
  EXPECT_EQ(host.count(kBetaManifest), 0u) << "skipped while busy";
  app.idle = true;
  // 21599 s and the 1 s below make up the interval of 21600 s, counted from the skipped pass and
  // not from when the recorder became idle.
  trt.advance(std::chrono::seconds(21599));
  trt.settle(50ms);
  EXPECT_EQ(host.count(kBetaManifest), 0u) << "a skipped pass still waits the whole interval";
  trt.advance(1s);
  // Advancing the clock wakes the pass, but the request itself takes real time, so the count is
  // polled for up to 100 times 20 ms.
  for (int i = 0; i < 100 && host.count(kBetaManifest) == 0; ++i) trt.settle(20ms);
  EXPECT_EQ(host.count(kBetaManifest), 1u);
  // The periodic task would go on to wait for its next interval. It is stopped and given time to
  // end before the fixture is destroyed.
  task.abort();
  trt.settle(50ms);
}

// A file that cannot be read counts as empty, so a script that never ran shows up as a plain
// mismatch.
std::string read_or_empty(const std::filesystem::path& p) { return testing_support::read_text(p).value_or(""); }

TEST_F(UpdaterItest, InstallNeedsTheGateAnIdleRecorderAndADownload) {
  // The gate is free and the recorder idle here, so the missing download is the sole reason for
  // the refusal.
  EXPECT_EQ(install().message, "Belum ada pembaruan yang siap dipasang. Periksa pembaruan terlebih dahulu.");
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  ASSERT_TRUE(check(true, true).ok());
  {
    // A read guard stands for an upload. The install needs the gate exclusively and refuses at
    // once instead of waiting. The block's end returns the guard, so the next refusal has another
    // cause.
    auto upload = gate.try_read();
    ASSERT_TRUE(upload.has_value());
    const auto held = install();
    EXPECT_EQ(held.code, AppErrorCode::already_recording);
    EXPECT_EQ(held.message, "Tunggu sampai rekaman dan unggahan selesai sebelum memperbarui.");
  }
  app.idle = false;
  EXPECT_EQ(install().message, "Selesaikan rekaman terlebih dahulu sebelum memasang pembaruan.");
  // A write guard left behind by one of the refusals would make this try_read fail and block later
  // recordings and uploads.
  EXPECT_TRUE(gate.try_read().has_value()) << "each refusal gives the gate back";
  EXPECT_EQ(app.restarts, 0);
}

TEST_F(UpdaterItest, AChannelChangedDuringTheDownloadLeavesNoInstallerOfTheChannelLeft) {
  publish(host, Release("0.5.0", script("exit 0") + std::string(300000, '#')), kTarget, "beta");
  // The user picks "stabil" in the settings while the beta installer downloads.
  app.on_event = [this](const OrderedJson& e) {
    // Acts on the first mengunduh event only: from then on the setting is stabil and later events
    // return here. The setting is changed before the updater is told, so both agree when the
    // download goes on.
    if (e["status"] != "mengunduh" || app.settings.kanal_pembaruan != KanalPembaruan::beta) return;
    app.settings.kanal_pembaruan = KanalPembaruan::stabil;
    updater->set_update_channel(KanalPembaruan::stabil);
  };
  (void)check(true, true);
  app.on_event = nullptr;
  ASSERT_EQ(app.settings.kanal_pembaruan, KanalPembaruan::stabil) << "the download was seen running";
  // The channel change reset the record while the beta download was still running. Its end must
  // not write siap_pasang, the version or a progress of 100 over that reset.
  const auto state = updater->state_snapshot(false);
  EXPECT_EQ(state.kanal, KanalPembaruan::stabil);
  EXPECT_EQ(state.status, UpdaterStatus::idle);
  EXPECT_EQ(state.versi_baru, std::nullopt);
  EXPECT_EQ(state.progres_unduh, std::nullopt);
  EXPECT_EQ(install().code, AppErrorCode::not_found) << "the beta build is not installed on the stable channel";
  EXPECT_EQ(app.restarts, 0);
}

TEST_F(UpdaterItest, AFailedInstallKeepsTheInstallerForAnotherTry) {
  // Each run of the installer appends one line, so the file counts the runs: two tries give
  // "x\nx\n" from a single download.
  const auto runs = dir / "runs.txt";
  publish(host, Release("0.5.0", script("echo x >> '" + runs.string() + "'\nexit 3")), kTarget, "beta");
  ASSERT_TRUE(check(true, true).ok());
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const auto failed = install();
    EXPECT_EQ(failed.code, AppErrorCode::server);
    EXPECT_EQ(failed.message, "Gagal memasang pembaruan: installer berakhir dengan kode 3");
    const auto state = updater->state_snapshot(false);
    // The record shows galat but keeps versi_baru, and the installer stays available, so the
    // second pass can install without a new check.
    EXPECT_EQ(state.status, UpdaterStatus::galat);
    EXPECT_EQ(state.versi_baru, "0.5.0");
    EXPECT_EQ(read_or_empty(runs), attempt == 1 ? "x\n" : "x\nx\n");
  }
  EXPECT_EQ(host.count("/installer/0.5.0.run"), 1u) << "tried again without downloading again";
  // A failed install has to return the write guard, or no recording could start afterwards.
  EXPECT_TRUE(gate.try_read().has_value());
  EXPECT_EQ(app.restarts, 0);
}

TEST_F(UpdaterItest, ASuccessfulInstallRestartsAndHoldsTheGateToTheEnd) {
  const auto args = dir / "args.txt";
  // The script writes down its arguments, which shows that installer_args reach the real process
  // unchanged.
  publish(host, Release("0.5.0", script("echo \"$@\" > '" + args.string() + "'")), kTarget, "beta");
  ASSERT_TRUE(check(true, true).ok());
  bool answered = false;
  // Updater and flag are parameters and not captures: the lambda object is gone after this
  // statement, while parameters live on in the coroutine frame.
  auto task = trt.spawn([](std::shared_ptr<Updater> u, bool& done) -> rt::Task<void> {
    (void)co_await u->install_restart();
    done = true;
  }(updater, answered));
  // Waits up to 250 times 20 ms for the installer process to end and the restart to be asked for.
  for (int i = 0; i < 250 && app.restarts == 0; ++i) trt.settle(20ms);
  EXPECT_EQ(app.restarts, 1);
  EXPECT_EQ(read_or_empty(args), "--passive\n");
  EXPECT_FALSE(gate.try_read().has_value()) << "no recording start or upload until the process ends";
  EXPECT_TRUE(updater->is_busy());
  trt.settle(50ms);
  // FakeHost's restart_app returns, unlike a real restart that ends the process, so this shows
  // that install_restart itself keeps waiting and does not answer a success with an error.
  EXPECT_FALSE(answered);
  updater->shut_down();
  trt.settle(50ms);
  EXPECT_TRUE(answered) << "the end of the run ends the command";
  (void)task;
}

TEST_F(UpdaterItest, AHungInstallerIsStoppedAtTheBoundThenARecordingStarts) {
  // A bound of 500 ms against a script that sleeps for 600 s, so the bound is what ends the
  // install.
  make_updater(500ms);
  publish(host, Release("0.5.0", script("sleep 600")), kTarget, "beta");
  ASSERT_TRUE(check(true, true).ok());
  std::optional<AppError> failed;
  bool recording_started = false;
  trt.spawn([](std::shared_ptr<Updater> u, std::optional<AppError>& out) -> rt::Task<void> {
    out = co_await u->install_restart();
  }(updater, failed));
  // A recording start waits on the gate while the installer runs.
  trt.spawn([](rt::BusyGate& g, bool& started, std::optional<AppError>& install) -> rt::Task<void> {
    // Unlike try_read, read() suspends until the install gives back its exclusive hold, so a
    // recording start is delayed and not refused.
    auto guard = co_await g.read();
    started = true;
    EXPECT_TRUE(install.has_value()) << "the start waited for the install to end";
  }(gate, recording_started, failed));
  // The install took the gate first, so the reader is still suspended at this point; the order of
  // the two spawns matters.
  EXPECT_FALSE(recording_started);
  for (int i = 0; i < 250 && !recording_started; ++i) trt.settle(20ms);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->message, "Gagal memasang pembaruan: installer tidak selesai dalam batas waktu dan dihentikan");
  EXPECT_TRUE(recording_started);
  EXPECT_EQ(updater->state_snapshot(false).status, UpdaterStatus::galat);
  EXPECT_EQ(app.restarts, 0);
}

TEST_F(UpdaterItest, WindowOpenedAnswersANewVersionOnceAndOnlyToMain) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> answer;
    bool saved;
  };
  // The running version is 0.4.2. A stored 0.4.1 is older, so main is told 0.4.2 once. A newer
  // 0.5.0 or the unreadable "bukan" gives no answer but is still overwritten, so the next update
  // is compared with a valid version. An equal value needs no save.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},  // first run
      {"0.4.1", "0.4.2", true},            // after an update
      {"0.4.2", std::nullopt, false},      // later calls
      {"0.5.0", std::nullopt, true},       // after a downgrade
      {"bukan", std::nullopt, true},
  };
  app.net = false;  // the due checks it starts end at once
  for (const auto& c : cases) {
    app.settings.versi_terakhir_dilihat = c.stored;
    app.saves = 0;
    // The tray asks first, which proves that another window does not use up the answer meant for
    // main.
    EXPECT_EQ(updater->window_opened("tray"), std::nullopt);
    EXPECT_EQ(app.settings.versi_terakhir_dilihat, c.stored) << "other windows never touch it";
    EXPECT_EQ(updater->window_opened("main"), c.answer) << c.stored.value_or("null");
    EXPECT_EQ(app.settings.versi_terakhir_dilihat, "0.4.2");
    EXPECT_EQ(app.saves, c.saved ? 1 : 0);
  }
  // Lets the checks started by window_opened end before the fixture is destroyed.
  trt.settle(50ms);
}

TEST_F(UpdaterItest, SnoozeClickAndChannelChange) {
  // With automatic updates off, tersedia asks for the dialog, and that flag is what the snooze is
  // tested on.
  app.settings.pembaruan_otomatis = false;
  publish(host, Release("0.5.0", script("exit 0")), kTarget, "beta");
  ASSERT_TRUE(check(false, false).ok());
  EXPECT_TRUE(updater->snooze("0.4.9").tampilkan_dialog) << "another version's snooze changes nothing";
  EXPECT_FALSE(updater->snooze("0.5.0").tampilkan_dialog);

  // Only a click carrying the update notice's own id opens the page; 7 belongs to some other
  // notice.
  updater->on_notification_click(7);
  EXPECT_TRUE(app.opened.empty());
  updater->on_notification_click(kUpdateNoticeId);
  EXPECT_EQ(app.opened, std::vector<std::string>{"/pengaturan/pembaruan"});
  EXPECT_TRUE(updater->command_state().tampilkan_dialog) << "after the click the snooze no longer applies";

  // Choosing the channel already in use must change nothing, or the found update would be lost
  // without cause.
  updater->set_update_channel(KanalPembaruan::beta);
  EXPECT_EQ(updater->state_snapshot(false).versi_baru, "0.5.0") << "the same channel keeps the record";
  updater->set_update_channel(KanalPembaruan::stabil);
  const auto reset = updater->state_snapshot(false);
  EXPECT_EQ(reset.status, UpdaterStatus::idle);
  EXPECT_EQ(reset.kanal, KanalPembaruan::stabil);
  EXPECT_EQ(reset.versi_baru, std::nullopt);
  // The reset clears what was found on the old channel but keeps the running version.
  EXPECT_EQ(reset.versi_sekarang, "0.4.2");
}

}  // namespace
}  // namespace talvoro::updater
