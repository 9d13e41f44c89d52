// The updater as the application wires it: its commands on the dispatcher,
// the tray's "Periksa pembaruan", the notice click, the channel setting and
// the check that coming back online starts, against the stand-in update host.
#include "src/updater/updater_module.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/sim/sim_credential_store.h"
#include "platform/sim/sim_host_name.h"
#include "platform/sim/sim_installer.h"
#include "platform/sim/sim_random_source.h"
#include "src/account/auth_module.h"
#include "src/shell/desktop.h"
#include "tests/app/app_fixture.h"
#include "tests/tools/update_host/update_host.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using standin::Release;

const std::string kTarget(build::kUpdateTarget);
const std::string kBeta = "/" + kTarget + "/beta/latest.json";

class UpdaterModuleItest : public testing_support::AppFixture {
 protected:
  void start_updater() {
    AppModules m;
    m.account = std::make_unique<AccountSubsystem>(AuthPlatform{&credentials, &random, &host_name, nullptr});
    m.updater = std::make_unique<UpdaterSubsystem>(installer, restart, update_host.base_url());
    m.desktop = std::make_unique<DesktopShell>();
    start(std::move(m));
  }
  void TearDown() override {
    if (app) {
      app->updater().shut_down(*app);
      app->account().shut_down(*app);
    }
    rt.settle(50ms);
    host.reset();
  }
  // A command that talks to the stand-in: waits (real time) for its answer.
  platform::Responder::Reply call_net(const std::string& label, const std::string& name) {
    auto box = shell.call(label, name, "{}");
    for (int i = 0; i < 500 && !box->reply(); ++i) rt.settle(20ms);
    EXPECT_TRUE(box->reply().has_value()) << name << " was not answered";
    return box->reply().value_or(platform::Responder::Reply{});
  }
  Json state() { return Json::parse(call("main", "updater_state").json); }
  // Waits (real time) for the stand-in to have answered `n` manifest requests.
  void wait_manifests(std::size_t n) {
    for (int i = 0; i < 250 && update_host.count(kBeta) < n; ++i) rt.settle(20ms);
    rt.settle(50ms);
  }

  platform::SimCredentialStore credentials;
  platform::SimRandomSource random;
  platform::SimHostName host_name{"DESKTOP-7H2K9QX"};
  platform::SimInstaller installer;
  RestartRequest restart;
  standin::UpdateHost update_host;
};

TEST_F(UpdaterModuleItest, CommandsCheckDownloadAndInstallWithRestart) {
  start_updater();
  const Json idle = state();
  EXPECT_EQ(idle["status"], "idle");
  EXPECT_EQ(idle["versi_sekarang"], std::string(build::kVersion));
  EXPECT_EQ(idle.size(), 12u);

  publish(update_host, Release("9.0.0", "#!/bin/sh\nexit 0\n", "Baru"), kTarget, "beta");
  const auto set = call("main", "settings_update", R"({"patch":{"pembaruan_otomatis":false}})");
  ASSERT_TRUE(set.ok) << set.json;
  const auto checked = call_net("main", "updater_check");
  ASSERT_TRUE(checked.ok) << checked.json;
  EXPECT_EQ(Json::parse(checked.json)["status"], "tersedia");

  const auto downloaded = call_net("tray", "updater_download");
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  EXPECT_EQ(Json::parse(downloaded.json)["status"], "siap_pasang");

  const auto snoozed = call("main", "updater_snooze", R"({"versi":"9.0.0"})");
  ASSERT_TRUE(snoozed.ok);
  EXPECT_EQ(Json::parse(snoozed.json)["tampilkan_dialog"], false);
  EXPECT_FALSE(call("main", "updater_snooze", "{}").ok) << "versi is required";

  installer.script(platform::SimInstaller::Outcome::failure, "disk penuh");
  const auto failed = call_net("main", "updater_install_restart");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("Gagal memasang pembaruan: disk penuh"), std::string::npos) << failed.json;
  EXPECT_FALSE(restart.requested());

  auto box = shell.call("main", "updater_install_restart", "{}");
  for (int i = 0; i < 100 && !restart.requested(); ++i) rt.settle(20ms);
  EXPECT_TRUE(restart.requested());
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_FALSE(box->reply().has_value()) << "a successful install never answers";
  ASSERT_EQ(installer.runs().size(), 2u);
  EXPECT_EQ(installer.runs()[1].bytes, "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(installer.runs()[1].args, std::vector<std::string>{"--passive"});
}

// The install ends this process, and with it whatever a click on a notice it
// left up could reach.
TEST_F(UpdaterModuleItest, TheReadyNoticeLeavesTheScreenWhenTheInstallBegins) {
  start_updater();
  publish(update_host, Release("9.0.0", "#!/bin/sh\nexit 0\n"), kTarget, "beta");
  const auto downloaded = call_net("main", "updater_download");
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  rt.settle(50ms);
  const auto ready = shell.shown_notifications();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].id, updater::kUpdateNoticeId);

  {
    // An install the busy gate refuses begins nothing: the offer still stands.
    auto upload = app->busy_gate.try_read();
    ASSERT_TRUE(upload.has_value());
    EXPECT_FALSE(call_net("main", "updater_install_restart").ok);
  }
  EXPECT_EQ(shell.shown_notifications().size(), 1u);

  auto box = shell.call("main", "updater_install_restart", "{}");
  for (int i = 0; i < 100 && !restart.requested(); ++i) rt.settle(20ms);
  ASSERT_TRUE(restart.requested());
  ASSERT_EQ(installer.runs().size(), 1u);
  EXPECT_TRUE(shell.shown_notifications().empty()) << "the notice is still up when the program restarts";
}

TEST_F(UpdaterModuleItest, TrayItemNoticeClickChannelAndComingBackOnline) {
  start_updater();
  publish(update_host, Release("0.0.1", "#!/bin/sh\nexit 0\n"), kTarget, "beta");
  app->desktop().on_tray_menu("periksa_pembaruan");
  wait_manifests(1);
  EXPECT_EQ(state()["status"], "terbaru");

  shell.clear_calls();
  shell.click_notification(5);
  rt.settle(50ms);
  EXPECT_TRUE(shell.calls().empty());
  shell.click_notification(updater::kUpdateNoticeId);
  rt.settle(50ms);
  const auto main = shell.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->options.page, "index.html#/pengaturan/pembaruan");

  ASSERT_TRUE(call("main", "settings_update", R"({"patch":{"kanal_pembaruan":"stabil"}})").ok);
  EXPECT_EQ(state()["kanal"], "stabil");
  EXPECT_EQ(state()["status"], "idle");

  // Back online after an hour: the check that was due runs, on the new channel.
  const std::string stabil = "/" + kTarget + "/stabil/latest.json";
  publish(update_host, Release("0.0.1", "#!/bin/sh\nexit 0\n"), kTarget, "stabil");
  rt.time().set_epoch_ms(rt.time().now_epoch_ms() + 3600'000);
  Connectivity& net = app->account().backend()->net();
  net.set_net_online(false);
  net.set_net_online(true);
  for (int i = 0; i < 250 && update_host.count(stabil) < 1; ++i) rt.settle(20ms);
  EXPECT_EQ(update_host.count(stabil), 1u);
  rt.settle(50ms);
}

// The user checked by hand while offline: once the network is back, the
// message that says so gives way to a check even within the hour of the last.
TEST_F(UpdaterModuleItest, AnOfflineMessageGoesWhenTheNetworkIsBackWithinTheHour) {
  start_updater();
  publish(update_host, Release("0.0.1", "#!/bin/sh\nexit 0\n"), kTarget, "beta");
  app->desktop().on_tray_menu("periksa_pembaruan");
  wait_manifests(1);
  ASSERT_EQ(state()["status"], "terbaru");

  Connectivity& net = app->account().backend()->net();
  net.set_net_online(false);
  EXPECT_FALSE(call_net("main", "updater_check").ok);
  EXPECT_EQ(state()["status"], "galat");
  EXPECT_EQ(state()["pesan_galat"], "Tidak tersambung ke internet untuk memeriksa pembaruan.");

  rt.time().set_epoch_ms(rt.time().now_epoch_ms() + 600'000);
  net.set_net_online(true);
  wait_manifests(2);
  EXPECT_EQ(update_host.count(kBeta), 2u);
  EXPECT_EQ(state()["status"], "terbaru");
  EXPECT_TRUE(state()["pesan_galat"].is_null());

  // That check counts: the window's next focus within the hour asks nothing.
  app->updater().spawn_update_check();
  rt.settle(200ms);
  EXPECT_EQ(update_host.count(kBeta), 2u);
}

// Quitting while an installer comes in: the transfer on the blocking pool
// must end with the run, or the program's end waits for the whole download
// (for ever when the host has stopped sending).
TEST_F(UpdaterModuleItest, TheRunsEndStopsAnInstallerDownloadInFlight) {
  start_updater();
  const std::string installer_bytes(64 << 10, 'x');
  publish(update_host, Release("9.0.0", installer_bytes), kTarget, "beta");
  standin::HostedFile stalled{installer_bytes};
  stalled.stall_after = 1000;
  update_host.put("/installer/9.0.0.run", stalled);

  auto box = shell.call("main", "updater_download", "{}");
  for (int i = 0; i < 250 && update_host.count("/installer/9.0.0.run") < 1; ++i) rt.settle(20ms);
  ASSERT_EQ(update_host.count("/installer/9.0.0.run"), 1u);
  rt.settle(200ms);
  EXPECT_EQ(state()["status"], "mengunduh");
  ASSERT_FALSE(box->reply().has_value());

  app->updater().shut_down(*app);
  for (int i = 0; i < 250 && !box->reply(); ++i) rt.settle(20ms);
  ASSERT_TRUE(box->reply().has_value()) << "the download still holds the blocking pool after the run ended";
  EXPECT_FALSE(box->reply()->ok);
}

TEST_F(UpdaterModuleItest, WindowOpenedFromMainRemembersTheVersionInTheSettingsFile) {
  start_updater();
  app->account().backend()->net().set_net_online(false);  // no check from this test
  EXPECT_EQ(call("tray", "updater_window_opened").json, "null");
  EXPECT_EQ(call("main", "updater_window_opened").json, "null");
  const auto saved = testing_support::read_text(settings_file()).value_or("");
  EXPECT_NE(saved.find("\"versi_terakhir_dilihat\": \"" + std::string(build::kVersion) + "\""), std::string::npos)
      << saved;
}

}  // namespace
}  // namespace talvoro
