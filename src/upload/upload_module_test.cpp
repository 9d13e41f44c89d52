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
#include "src/shell/desktop.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

// The names register_commands registers. A command added there must be added here too, or the
// not-available test doesn't cover it.
constexpr const char* kCommands[] = {"upload_queue_list", "upload_retry", "meeting_retry_process",
                                     "local_recordings_summary", "local_recordings_clear",
                                     "local_recordings_open_folder"};

// Runs the upload module among real account, live and recording modules over a simulated platform.
// Each test chooses its own set of modules and calls start.
class UploadModuleTest : public testing_support::AppFixture {
 protected:
  void TearDown() override {
    if (app) {
      // Upload goes first: its worker uses the recording module's index and queue and the account
      // module's session, so it must stop before they do.
      app->upload().shut_down(*app);
      app->recording().shut_down(*app);
      app->live().shut_down(*app);
      app->account().shut_down(*app);
    }
    rt.settle(std::chrono::milliseconds(50));
    // Derived members are destroyed before those of the base fixture, so host is let go here,
    // while the simulated parts the modules point to still exist.
    host.reset();
  }
  // The two commands that act on one recording or meeting get an id, so a refusal can't be put
  // down to a missing argument.
  std::string args_of(std::string_view command) {
    return command == std::string_view("upload_retry") || command == std::string_view("meeting_retry_process")
               ? R"({"id":"rec-1"})"
               : "{}";
  }

  // The modules the upload module needs for its stores: account, live and
  // recording.
  AppModules with_stores() {
    // desktop stays unset; the tests that expect a click to open a window add a DesktopShell
    // themselves.
    AppModules m;
    m.account = std::make_unique<AccountSubsystem>(AuthPlatform{&credentials, &random, &host_name, nullptr});
    m.live = std::make_unique<LiveSubsystem>("0.4.2", "linux");
    m.recording = std::make_unique<RecordingSubsystem>(RecordingWiring{.audio = audio});
    m.upload = std::make_unique<UploadSubsystem>();
    return m;
  }

  platform::SimCredentialStore credentials;
  platform::SimRandomSource random;
  platform::SimHostName host_name;
  platform::SimAudioPlatform audio;
};

TEST_F(UploadModuleTest, ItsCommandsReachTheStoresThroughTheDispatcher) {
  AppModules m = with_stores();
  start(std::move(m));
  ASSERT_NE(upload_service(*app), nullptr);
  EXPECT_EQ(call("main", "upload_queue_list").json, "[]") << "signed out";
  EXPECT_EQ(call("main", "local_recordings_summary").json, R"({"jumlah_berkas":0,"total_byte":0,"menunggu_unggah":0})");
  // With nobody signed in, the list is merely empty but a retry is an error, so the two commands
  // are checked differently.
  auto retry = call("main", "upload_retry", R"({"id":"rec-1"})");
  EXPECT_FALSE(retry.ok);
  EXPECT_NE(retry.json.find("unauthorized"), std::string::npos) << retry.json;
  EXPECT_EQ(call("main", "local_recordings_open_folder").json, "null");
  ASSERT_EQ(opener.opened().size(), 1u);
  // Compared with the index's own folder, which shows that the upload module works on the
  // recording module's store and not on a path of its own.
  EXPECT_EQ(opener.opened()[0], app->recording().index()->lock()->folder().string());
}

TEST_F(UploadModuleTest, OpeningTheFolderIsAnsweredWhenTheOpenerIsDoneWithoutHoldingTheWindows) {
  AppModules m = with_stores();
  start(std::move(m));
  // The opener is set to fail before it is held, so the answer that comes after the release must
  // carry the opener's own result.
  opener.set_failing(true);
  opener.hold();
  auto box = shell.call("main", "local_recordings_open_folder");
  EXPECT_FALSE(box->reply()) << "the calling thread was held while the opener worked";
  // Waits until the opener has really been entered. Otherwise the next checks could pass just
  // because the work had not begun.
  ASSERT_TRUE(rt.settle_until([&] { return opener.opened().size() == 1; }));
  // Another command is answered while the opener is still held, which shows that the wait blocks
  // neither the dispatcher nor the service.
  EXPECT_EQ(call("main", "local_recordings_summary").json, R"({"jumlah_berkas":0,"total_byte":0,"menunggu_unggah":0})");
  EXPECT_FALSE(box->reply());
  opener.release();
  ASSERT_TRUE(rt.settle_until([&] { return box->reply().has_value(); }));
  EXPECT_EQ(box->reply()->json, R"({"code":"server","message":"Folder rekaman tidak bisa dibuka."})");
}

TEST_F(UploadModuleTest, AClickOnAMinutesNoticeOpensThatMeetingsMinutes) {
  // Records each click it hears, so the test can tell that the upload module doesn't keep clicks
  // from the updater.
  struct Updater final : NotBuiltUpdater {
    void on_notification_click(std::optional<std::int32_t> id) override { clicks.push_back(id); }
    std::vector<std::optional<std::int32_t>> clicks;
  };
  auto updater = std::make_unique<Updater>();
  // Taken before the pointer is moved away. The object itself stays where it is, so the reference
  // holds for as long as the application keeps the module.
  Updater& update_clicks = *updater;
  AppModules m = with_stores();
  m.updater = std::move(updater);
  m.desktop = std::make_unique<DesktopShell>();
  start(std::move(m));
  MinutesNotices* notices = dynamic_cast<UploadSubsystem&>(app->upload()).minutes_notices();
  ASSERT_NE(notices, nullptr);
  const std::string first = "6d656574-0000-4000-8000-000000000001";
  const std::string second = "6d656574-0000-4000-8000-000000000002";
  notices->show(first, "Notulen Rapat A siap", "Klik untuk membuka ringkasan, keputusan, dan aksi.");
  notices->show(second, "Notulen Rapat B siap", "Klik untuk membuka ringkasan, keputusan, dan aksi.");
  const auto shown = shell.shown_notifications();
  ASSERT_EQ(shown.size(), 2u);
  // Both ids must be present before they are dereferenced below.
  ASSERT_TRUE(shown[0].id && shown[1].id);
  EXPECT_NE(*shown[0].id, *shown[1].id);
  EXPECT_EQ(shown[1].title, "Notulen Rapat B siap");

  // Neither the update notice's id nor an unknown one opens minutes.
  shell.clear_calls();
  shell.click_notification(202602);
  shell.click_notification(std::nullopt);
  // Ids are handed out in sequence, so one past the newest is unused: after 1000000 and 1000001
  // this clicks 1000002.
  shell.click_notification(*shown[1].id + 1);
  EXPECT_FALSE(shell.window("main").has_value());
  // The click without an id counts as well, which makes three.
  EXPECT_EQ(update_clicks.clicks.size(), 3u) << "the updater still hears every click";

  // The older of the two notices is clicked first, so a lookup that just took the latest meeting
  // would fail here.
  shell.click_notification(*shown[0].id);
  const auto main = shell.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->options.page, "index.html#/notulen/" + first);

  // With the window open the page is told where to go.
  shell.clear_events();
  shell.click_notification(*shown[1].id);
  EXPECT_EQ(shell.payloads("nav:goto"), std::vector<std::string>{R"({"route":"/notulen/)" + second + R"("})"});
}

TEST_F(UploadModuleTest, AClickOnAFailedUploadNoticeOpensTheHomeList) {
  AppModules m = with_stores();
  m.desktop = std::make_unique<DesktopShell>();
  start(std::move(m));
  MinutesNotices* notices = dynamic_cast<UploadSubsystem&>(app->upload()).minutes_notices();
  ASSERT_NE(notices, nullptr);
  // A minutes notice is shown as well, so the click below has to be told apart by id: 202603 for
  // the failed upload, 1000000 for the minutes.
  notices->show(std::string("6d656574-0000-4000-8000-000000000001"), "Notulen Rapat A siap", "Klik");
  notices->show_upload_failed("Unggah rekaman gagal", "Rapat B gagal diunggah. Rekaman aman di komputer ini.");
  const auto shown = shell.shown_notifications();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(shown[1].id);
  EXPECT_NE(shown[1].id, shown[0].id);
  EXPECT_EQ(shown[1].title, "Unggah rekaman gagal");

  shell.click_notification(*shown[1].id);
  const auto main = shell.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->options.page, "index.html#/beranda");
  // With the window on another page it is taken back to the list.
  shell.clear_events();
  // The same id is clicked a second time: it is a constant and not a remembered entry, so a click
  // doesn't use it up.
  shell.click_notification(*shown[1].id);
  EXPECT_EQ(shell.payloads("nav:goto"), std::vector<std::string>{R"({"route":"/beranda"})"});
}

TEST(MinutesNoticeIds, OnlyTheRecentNoticesAreKept) {
  MinutesNoticeIds ids;
  std::vector<std::int32_t> given;
  // The <= makes 33 ids, one more than are kept: m0 is pushed out, m1 becomes the oldest left and
  // m32 the newest.
  for (std::size_t i = 0; i <= kMinutesNoticesKept; ++i) given.push_back(ids.remember("m" + std::to_string(i)));
  EXPECT_EQ(ids.meeting_of(given.front()), std::nullopt) << "pushed out by the newer ones";
  EXPECT_EQ(ids.meeting_of(given[1]), "m1");
  EXPECT_EQ(ids.meeting_of(given.back()), "m" + std::to_string(kMinutesNoticesKept));
  // A click that carries no id finds no meeting, even with the list full.
  EXPECT_EQ(ids.meeting_of(std::nullopt), std::nullopt);
}

// Only the upload module is supplied, so attach returns early and register_commands adds nothing;
// the error must therefore come from outside this module's handlers.
TEST_F(UploadModuleTest, WithoutTheStoresOrTheBackendItsCommandsAreNotAvailable) {
  AppModules m;
  m.upload = std::make_unique<UploadSubsystem>();
  start(std::move(m));
  EXPECT_EQ(upload_service(*app), nullptr);
  const std::string not_available = serialize_app_error_text(not_available_error());
  for (const char* command : kCommands) {
    auto reply = call("main", command, args_of(command));
    EXPECT_FALSE(reply.ok) << command;
    // The whole text is compared, so each command must give exactly the shared error and not
    // merely some failure.
    EXPECT_EQ(reply.json, not_available) << command;
  }
}

}  // namespace
}  // namespace talvoro
