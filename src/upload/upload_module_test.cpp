// The upload module behind its seam: with the account and recording modules
// it serves its commands through the dispatcher; without them it makes
// nothing and its commands are answered as not available.
#include "src/upload/upload_module.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_credential_store.h"
#include "platform/sim/sim_host_name.h"
#include "platform/sim/sim_random_source.h"
#include "src/account/auth_module.h"
#include "src/live/live_module.h"
#include "src/recording/recording_wiring.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

constexpr const char* kCommands[] = {"upload_queue_list", "upload_retry", "meeting_retry_process",
                                     "local_recordings_summary", "local_recordings_clear",
                                     "local_recordings_open_folder"};

class UploadModuleTest : public testing_support::AppFixture {
 protected:
  void TearDown() override {
    if (app) {
      app->upload().shut_down(*app);
      app->recording().shut_down(*app);
      app->live().shut_down(*app);
      app->account().shut_down(*app);
    }
    rt.settle(std::chrono::milliseconds(50));
    host.reset();
  }
  std::string args_of(std::string_view command) {
    return command == std::string_view("upload_retry") || command == std::string_view("meeting_retry_process")
               ? R"({"id":"rec-1"})"
               : "{}";
  }

  platform::SimCredentialStore credentials;
  platform::SimRandomSource random;
  platform::SimHostName host_name;
  platform::SimAudioPlatform audio;
};

TEST_F(UploadModuleTest, ItsCommandsReachTheStoresThroughTheDispatcher) {
  AppModules m;
  m.account = std::make_unique<AccountSubsystem>(AuthPlatform{&credentials, &random, &host_name, nullptr});
  m.live = std::make_unique<LiveSubsystem>("0.4.2", "linux");
  m.recording = std::make_unique<RecordingSubsystem>(RecordingWiring{.audio = audio});
  m.upload = std::make_unique<UploadSubsystem>();
  start(std::move(m));
  ASSERT_NE(upload_service(*app), nullptr);
  EXPECT_EQ(call("main", "upload_queue_list").json, "[]") << "signed out";
  EXPECT_EQ(call("main", "local_recordings_summary").json, R"({"jumlah_berkas":0,"total_byte":0,"menunggu_unggah":0})");
  auto retry = call("main", "upload_retry", R"({"id":"rec-1"})");
  EXPECT_FALSE(retry.ok);
  EXPECT_NE(retry.json.find("unauthorized"), std::string::npos) << retry.json;
  EXPECT_EQ(call("main", "local_recordings_open_folder").json, "null");
  ASSERT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(opener.opened()[0], app->recording().index()->lock()->folder().string());
}

TEST_F(UploadModuleTest, WithoutTheStoresOrTheBackendItsCommandsAreNotAvailable) {
  AppModules m;
  m.upload = std::make_unique<UploadSubsystem>();
  start(std::move(m));
  EXPECT_EQ(upload_service(*app), nullptr);
  const std::string not_available = serialize_app_error_text(not_available_error());
  for (const char* command : kCommands) {
    auto reply = call("main", command, args_of(command));
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.json, not_available) << command;
  }
}

}  // namespace
}  // namespace talvoro
