// The whole way from a recording to its minutes, as the program runs it: the
// real modules (account, live, recording on the test PulseAudio server,
// upload, the desktop shell on Xvfb) against the stand-in backend and the
// stand-in object storage over TLS. The main window's page starts and stops
// a 3-second recording; the upload worker stores the audio, asks for the
// processing and follows it; "meeting:ready" reaches the open window.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#undef Status

#include <cstdlib>

#include "core/src/account/token_store.h"
#include "platform/linux/audio_pulse_linux.h"
#include "platform/linux/time_source_linux.h"
#include "platform/sim/sim_credential_store.h"
#include "platform/sim/sim_host_name.h"
#include "platform/sim/sim_random_source.h"
#include "src/account/auth_module.h"
#include "src/live/live_module.h"
#include "src/recording/recording_wiring.h"
#include "src/shell/desktop.h"
#include "src/shell/startup.h"
#include "src/upload/upload_module.h"
#include "tests/support/app_itest_support.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/page_itest_support.h"
#include "tests/support/test_support.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/processing_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"
#include "tests/tools/standin_storage/standin_storage.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_for;
using testing_support::pump_until;

using testing_support::invoke_in_page;
using testing_support::run_in_page;


TEST(UploadEndToEnd, ARecordingOfThreeSecondsBecomesMinutesThatTheOpenWindowHearsOf) {
  SKIP_WITHOUT_DISPLAY();
  if (!std::getenv("PULSE_SERVER")) {
    GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
  }
  testing_support::TempDir dir;
  testing_support::use_xdg_homes_in(dir.path());

  standin::StandinBackend server;
  standin::StandinStorage storage;
  server.processing().set_upload_url_maker([&storage](const std::string& key) { return storage.presign(key); });
  server.processing().set_object_check([&storage](const std::string& key) { return storage.object(key).has_value(); });
  server.processing().set_stages({{"processing", "transcribing", 40, std::nullopt}, {"completed", "done", 100, std::nullopt}});

  // A signed-in session in the credential store, as a earlier run left it.
  platform::SimCredentialStore credentials;
  const auto tokens = server.auth().issue("user-e2e");
  const StoredSession stored{tokens.access_token, tokens.refresh_token,
                             platform::SystemTimeSource().now_epoch_ms() + 3'600'000, "", tokens.device_id,
                             UserInfo{"user-e2e", std::nullopt, "Ani"}};
  ASSERT_OK(token_store_save(device_session_entry(&credentials).get(), stored));

  platform::SimRandomSource random;
  platform::SimHostName host_name;
  platform::PulseAudioPlatform audio;
  testing_support::AppOnDisplay app;
  ASSERT_NO_FATAL_FAILURE(app.open_shell(dir.path() / "data", dir.path() / "run"));
  AppModules modules;
  modules.account = std::make_unique<AccountSubsystem>(AuthPlatform{&credentials, &random, &host_name, nullptr});
  modules.live = std::make_unique<LiveSubsystem>("0.4.2", "linux");
  modules.recording = std::make_unique<RecordingSubsystem>(RecordingWiring{.audio = audio});
  modules.upload = std::make_unique<UploadSubsystem>();
  modules.desktop = std::make_unique<DesktopShell>();
  ASSERT_NO_FATAL_FAILURE(app.set_up(std::move(modules), server.base_url()));
  // Onboarding is not finished in a fresh data folder; the main window is opened as its end would.
  if (!app.shell->window_exists("main")) app.host->state()->desktop().show_main_window();
  ASSERT_TRUE(pump_until([&] { return invoke_in_page(*app.shell, "main", "app_info").has_value(); }, 60s));

  // The page listens as the interface does.
  ASSERT_TRUE(run_in_page(*app.shell, "main",
                          "window.__heard = []; window.__TALVORO__.listen('meeting:ready', (p) => "
                          "window.__heard.push(p)); return 'ok';"));
  auto started = invoke_in_page(*app.shell, "main", "recording_start",
                                R"({"appid": null, "title": "Rapat ujung ke ujung", "pid": null, "live": false})");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->rfind("ok:", 0), 0u) << *started;
  pump_for(3s);
  auto stopped = invoke_in_page(*app.shell, "main", "recording_stop");
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->rfind("ok:", 0), 0u) << *stopped;

  std::optional<std::string> heard;
  ASSERT_TRUE(pump_until(
      [&] {
        heard = run_in_page(*app.shell, "main", "return JSON.stringify(window.__heard);");
        return heard && *heard != "[]";
      },
      60s))
      << "heard: " << heard.value_or("-");
  const auto meetings = server.recording().meetings();
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(*heard, R"([{"meeting_id":")" + meetings[0].id + R"(","judul":"Rapat ujung ke ujung"}])");

  // The audio went over TLS to the storage, whole, and the local copy is gone.
  const auto processed = server.processing().meeting(meetings[0].id);
  ASSERT_TRUE(processed && processed->file_key);
  const auto object = storage.object(*processed->file_key);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->substr(0, 4), "OggS");
  EXPECT_GT(object->size(), 1000u);
  auto listed = invoke_in_page(*app.shell, "main", "upload_queue_list");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("\"status\":\"selesai\""), std::string::npos) << *listed;

  app.host->shut_down();
  app.runtime.stop();
  app.shell.reset();

  // The tokens live in the credential store and the storage's signed address
  // only in its request: neither is in a file left behind.
  std::vector<std::pair<std::filesystem::path, std::string>> written;
  std::error_code ec;
  // The web engine's helpers may still be closing their files: what goes
  // away meanwhile is skipped.
  for (std::filesystem::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto text = testing_support::read_text(it->path())) written.emplace_back(it->path(), std::move(*text));
  }
  EXPECT_FALSE(written.empty());
  for (const std::string& secret : {tokens.access_token, tokens.refresh_token, std::string("X-Amz-Signature")}) {
    for (const auto& [path, text] : written) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
    }
  }
}

}  // namespace
}  // namespace talvoro
