// Meeting detection in the application on the real desktop: the sound
// server's capture streams, /proc and the X display (Xvfb in CI, without a
// window manager), with the real shell and its embedded pages. A program
// named like a catalog browser that records, with a window titled like a web
// meeting, is offered as a "tinggi" web meeting in the pill window; a second
// one reaches the open pill's page as "meeting:detected"; a quit stops the
// detection thread at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/linux/consent_store_linux.h"
#include "platform/linux/process_list_linux.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/window_list_linux.h"
#include "src/detection/detection_module.h"
#include "src/shell/desktop.h"
#include "src/shell/startup.h"
#include "tests/support/app_itest_support.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/page_itest_support.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_test_window.h"

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::invoke_in_page;
using testing_support::pump_until;
using testing_support::run_in_page;

class SignedIn final : public NotBuiltAccount {
 public:
  bool signed_in() override { return true; }
};

// The tray has its own real-host test; here it stays out.
class NoTray final : public DesktopShell {
 public:
  Status create_tray() override { return {}; }
};

class DetectionOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    if (!std::getenv("PULSE_SERVER") || !std::getenv("TALVORO_TEST_PULSE_MIC")) {
      GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
    }
    // Before any thread of the test starts: setenv moves the environment
    // under a getenv running elsewhere (libpulse reads HOME as it connects).
    testing_support::use_xdg_homes_in(dir_.path());
    consent_.emplace();
    auto data = app_.folders.data_folder();
    ASSERT_TRUE(data.ok());
    fs::create_directories(*data);
    testing_support::write_text(*data / "settings.json", R"({"onboarding_selesai": true})");

    ASSERT_NO_FATAL_FAILURE(app_.open_shell(dir_.path() / "shell", dir_.path() / "run", /*claim_single_instance=*/true));
    AppModules modules;
    modules.account = std::make_unique<SignedIn>();
    modules.desktop = std::make_unique<NoTray>();
    auto detection =
        std::make_unique<DetectionService>(DetectionPlatform{*consent_, processes_, windows_, {.append_exe_suffix = true}});
    service_ = detection.get();
    modules.detection = std::move(detection);
    ASSERT_NO_FATAL_FAILURE(app_.set_up(std::move(modules)));
  }

  void TearDown() override {
    for (pid_t p : programs_) testing_support::stop_group(p);
    app_.shut_down_and_stop();
  }

  // A copy of the sound server's recorder under a browser's file name.
  fs::path program_named(const std::string& name) {
    const fs::path p = dir_ / name;
    fs::copy_file(fs::canonical("/usr/bin/parec"), p);
    return p;
  }
  // Starts recording from the test microphone after `delay_s`, in a process
  // whose pid is known at once (the shell execs the program in its place),
  // so that its window can carry that pid before the stream opens.
  pid_t record_later(const fs::path& program, double delay_s) {
    const std::string mic = std::getenv("TALVORO_TEST_PULSE_MIC");
    const std::string line = "sleep " + std::to_string(delay_s) + "; exec '" + program.string() +
                             "' --record --device=" + mic + " --raw /dev/null";
    const pid_t pid = testing_support::spawn_group({"sh", "-c", line});
    programs_.push_back(pid);
    return pid;
  }

  testing_support::TempDir dir_;
  // Made in SetUp: it starts its thread at once.
  std::optional<platform::PulseConsentStore> consent_;
  platform::ProcProcessList processes_;
  platform::X11WindowList windows_;
  testing_support::AppOnDisplay app_;
  DetectionService* service_ = nullptr;
  std::vector<pid_t> programs_;
};

TEST_F(DetectionOnTheDesktop, ABrowserMeetingIsOfferedInThePillAndLaterOffersReachItsPage) {
  testing_support::X11TestWindows x;
  ASSERT_TRUE(x.ok());
  const pid_t chrome = record_later(program_named("chrome"), 0.3);
  x.make("Meet - abc-defg-hij - Google Chrome", nullptr, static_cast<std::uint32_t>(chrome));

  ASSERT_TRUE(pump_until([&] { return app_.shell->is_visible("pil").value_or(false); }, 20s)) << "the pill is shown";
  std::optional<std::string> pill;
  ASSERT_TRUE(pump_until(
      [&] {
        pill = invoke_in_page(*app_.shell, "pil", "detector_pill_current");
        return pill && pill->rfind("ok:{", 0) == 0;
      },
      30s))
      << pill.value_or("(no page)");
  const Json p = Json::parse(pill->substr(3));
  EXPECT_EQ(p["kind"], "detected");
  EXPECT_EQ(p["meeting"]["id"], "google-meet@chrome");
  EXPECT_EQ(p["meeting"]["nama"], "Google Meet di Chrome");
  EXPECT_EQ(p["meeting"]["keyakinan"], "tinggi");
  EXPECT_EQ(p["meeting"]["pid_rekam"], chrome);
  EXPECT_EQ(p["meeting"]["kunci"], platform::consent_name_of_path((dir_ / "chrome").string()));

  // The open pill's page hears the next offer.
  ASSERT_TRUE(run_in_page(*app_.shell, "pil",
                          "window.__offers = []; window.__TALVORO__.listen('meeting:detected', "
                          "(e) => window.__offers.push(e.meeting.id)); return 'ok';"));
  const pid_t edge = record_later(program_named("msedge"), 0.3);
  x.make("Standup harian | Microsoft Teams", nullptr, static_cast<std::uint32_t>(edge));
  std::optional<std::string> heard;
  EXPECT_TRUE(pump_until(
      [&] {
        heard = run_in_page(*app_.shell, "pil", "return JSON.stringify(window.__offers);");
        return heard && heard->find("teams-web@edge") != std::string::npos;
      },
      20s))
      << heard.value_or("(no page)");

  // A quit ends the detection thread at once, not after its 30 s wait.
  const auto asked = std::chrono::steady_clock::now();
  testing_support::run_beside_ui([&] { app_.host->shut_down(); });
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_FALSE(service_->thread_running());
}

}  // namespace
}  // namespace talvoro
