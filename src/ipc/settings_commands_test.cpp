/*
 * Tests the two settings commands through the dispatcher, with the effects that a patch has
 * outside the record. A fake updater notes the channel changes it is told of, while the simulated
 * shell counts start-up entry writes and events. The cases turn on the difference between what is
 * in memory, what is in the file and what has been applied, as a refused patch or failed save can
 * leave these three apart.
 */
#include "src/ipc/settings_commands.h"

#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::AppFixture;
using testing_support::FsOp;
using testing_support::read_text;
using testing_support::write_text;

// The updater seam as the settings see it: the channel changes it is told of.
class ChannelUpdater final : public NotBuiltUpdater {
 public:
  explicit ChannelUpdater(std::function<void(KanalPembaruan)> on_channel) : on_channel_(std::move(on_channel)) {}
  void set_update_channel(KanalPembaruan k) override { on_channel_(k); }

 private:
  std::function<void(KanalPembaruan)> on_channel_;
};

AppModules with_updater(std::function<void(KanalPembaruan)> on_channel) {
  AppModules m;
  m.updater = std::make_unique<ChannelUpdater>(std::move(on_channel));
  return m;
}

class SettingsCommands : public AppFixture {
 protected:
  // Onboarding done, so setup applies the start-up entry once.
  void start_onboarded(const std::string& extra = "") {
    // `extra` is pasted behind the first member, so it must begin with a comma.
    write_text(settings_file(), R"({"onboarding_selesai": true)" + extra + "}");
    start(with_updater([this](KanalPembaruan k) { channels.push_back(k); }));
    // Drops the events of the start, so that tests see only those of their own patches.
    shell.clear_events();
  }
  // The patch is pasted in as raw JSON, so a test can send values that are not objects.
  platform::Responder::Reply update(const std::string& patch) {
    return call("main", "settings_update", R"({"patch":)" + patch + "}");
  }
  std::vector<KanalPembaruan> channels;
};

const char* const kInvalid = R"({"code":"invalid_input","message":"Pengaturan tidak valid."})";

TEST_F(SettingsCommands, PatchTableWithItsSideEffects) {
  struct Case {
    const char* patch;
    bool accepted;
    int autostart_writes;  // beyond the one of setup
    int channel_changes;
    int events;
  };
  // The application starts with autostart on and the beta channel. Sending those same values
  // causes no write and no channel change, while `false` and "stabil" cause one each. An accepted
  // patch gives one event even when it is empty or holds only keys that cannot be patched. An
  // empty mik_id passes, as only its length is limited.
  const Case cases[] = {
      {"{}", true, 0, 0, 1},
      {R"({"autostart":true})", true, 0, 0, 1},
      {R"({"autostart":false})", true, 1, 0, 1},
      {R"({"kanal_pembaruan":"beta"})", true, 0, 0, 1},
      {R"({"kanal_pembaruan":"stabil"})", true, 0, 1, 1},
      {R"({"kanal_pembaruan":"Stabil"})", false, 0, 0, 0},
      {R"({"autostart":"true"})", false, 0, 0, 0},
      {R"({"autostart":null})", false, 0, 0, 0},
      {R"({"mik_id":null})", true, 0, 0, 1},
      {R"({"mik_id":""})", true, 0, 0, 1},
      {R"({"mik_id":5})", false, 0, 0, 0},
      {R"({"sumber_peserta":"suara_pc","deteksi_bawaan":"abaikan","selalu_live":true})", true, 0, 0, 1},
      {R"({"onboarding_selesai":false,"pintasan_rekam":"Ctrl+Alt+M"})", true, 0, 0, 1},
      {R"([])", false, 0, 0, 0},
      {R"("autostart")", false, 0, 0, 0},
      {"null", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    testing_support::TempDir fresh;
    // One application per case, on fresh folders.
    platform::SimShell case_shell;
    platform::SimFolders case_folders(fresh.path());
    // Declared before the host, so it is destroyed after it: the updater's callback holds a
    // reference to this list.
    std::vector<KanalPembaruan> case_channels;
    AppModules modules = with_updater([&](KanalPembaruan k) { case_channels.push_back(k); });
    write_text(fresh.path() / "data" / "settings.json", R"({"onboarding_selesai":true})");
    AppHost case_host(grants);
    case_shell.set_handlers(case_host.handlers());
    SetupOptions o;
    o.base_url = "https://talvoro.id";
    o.build_channel = "beta";
    ASSERT_TRUE(
        case_host.setup(AppEnv{case_shell, opener, os, case_folders, files, rt.runtime()}, std::move(modules), std::move(o))
            .ok());
    case_shell.clear_events();
    // Setup has already written the start-up entry, so the count is taken here and only the
    // difference is compared.
    const int writes_before = case_shell.autostart_writes();

    auto box = case_shell.call("main", "settings_update", std::string(R"({"patch":)") + c.patch + "}");
    auto reply = box->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ok, c.accepted) << reply->json;
    if (c.accepted) {
      EXPECT_EQ(reply->json, serialize_pengaturan(case_host.state()->settings_copy()));
      // The file holds the indented form of the same record that the reply carries in compact
      // form.
      EXPECT_EQ(read_text(fresh.path() / "data" / "settings.json"),
                to_pretty(pengaturan_to_json(case_host.state()->settings_copy())));
    } else {
      EXPECT_EQ(reply->json, kInvalid);
    }
    EXPECT_EQ(case_shell.autostart_writes() - writes_before, c.autostart_writes);
    EXPECT_EQ(static_cast<int>(case_channels.size()), c.channel_changes);
    EXPECT_EQ(static_cast<int>(case_shell.payloads("settings:changed").size()), c.events);
  }
}

TEST_F(SettingsCommands, KeysAreCheckedInTheirOrderAndEarlierOnesStayInMemory) {
  start_onboarded();
  const auto file_before = read_text(settings_file());
  // The patch names deteksi_bawaan first, but mik_id leads the fixed order. So "mik-2" is stored,
  // then "bukan" is refused, and kanal_pembaruan is never looked at.
  auto reply = update(R"({"deteksi_bawaan":"bukan","mik_id":"mik-2","kanal_pembaruan":"stabil"})");
  EXPECT_EQ(reply.json, kInvalid);
  const Pengaturan now = app->settings_copy();
  EXPECT_EQ(now.mik_id, "mik-2");
  EXPECT_EQ(now.kanal_pembaruan, KanalPembaruan::beta) << "keys after the refused one are not stored";
  EXPECT_EQ(read_text(settings_file()), file_before) << "nothing is saved";
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(channels.empty());
  EXPECT_EQ(call("main", "settings_get").json, serialize_pengaturan(now));
}

TEST_F(SettingsCommands, MikIdIsLimitedTo256Bytes) {
  start_onboarded();
  EXPECT_TRUE(update(R"({"mik_id":")" + std::string(256, 'a') + "\"}").ok);
  EXPECT_EQ(app->settings_copy().mik_id, std::string(256, 'a'));
  // One byte over the limit is refused, and the earlier 256-byte value must survive it.
  EXPECT_FALSE(update(R"({"mik_id":")" + std::string(257, 'b') + "\"}").ok);
  EXPECT_EQ(app->settings_copy().mik_id, std::string(256, 'a'));
  // Spaces at the ends are kept, not trimmed.
  EXPECT_TRUE(update(R"({"mik_id":"  spasi  "})").ok);
  EXPECT_EQ(app->settings_copy().mik_id, "  spasi  ");
}

TEST_F(SettingsCommands, AFailedSaveAnswersCode19AndTouchesNothingElse) {
  start_onboarded();
  const int writes = shell.autostart_writes();
  // Makes the save fail at its rename, after the patch has already been applied in memory.
  files.break_op(FsOp::rename);
  auto reply = update(R"({"autostart":false,"kanal_pembaruan":"stabil"})");
  EXPECT_EQ(reply.json, R"({"code":"server","message":"Gagal menyimpan pengaturan."})");
  // Memory keeps the new value even though the save failed; the start-up entry and the channel
  // wait for a save that succeeds.
  EXPECT_FALSE(app->settings_copy().autostart);
  EXPECT_EQ(shell.autostart_writes(), writes);
  EXPECT_TRUE(channels.empty());
  EXPECT_TRUE(shell.events().empty());

  // The next successful save applies what the failed one left unapplied.
  files.heal(FsOp::rename);
  // The patch is empty, so the effects that follow cannot come from its keys. They come from
  // comparing the settings with what was last applied.
  EXPECT_TRUE(update("{}").ok);
  EXPECT_EQ(shell.autostart_state(), false);
  EXPECT_EQ(channels, std::vector<KanalPembaruan>{KanalPembaruan::stabil});
}

TEST_F(SettingsCommands, AfterAPartlyRefusedPatchTheSideEffectsStillFollowTheSetting) {
  start_onboarded();
  ASSERT_EQ(shell.autostart_state(), true);
  // Refused: autostart and the channel are changed in memory, not applied.
  EXPECT_FALSE(update(R"({"autostart":false,"kanal_pembaruan":"bukan"})").ok);
  // pembaruan_otomatis comes before kanal_pembaruan, so the 1 ends this patch before "stabil" is
  // looked at.
  EXPECT_FALSE(update(R"({"kanal_pembaruan":"stabil","pembaruan_otomatis":1})").ok);
  EXPECT_EQ(shell.autostart_state(), true);
  EXPECT_TRUE(channels.empty());

  // The same values again: equal to the stored ones, yet never applied.
  EXPECT_TRUE(update(R"({"autostart":false,"kanal_pembaruan":"stabil"})").ok);
  EXPECT_EQ(shell.autostart_state(), false);
  EXPECT_EQ(channels, std::vector<KanalPembaruan>{KanalPembaruan::stabil});

  // And now nothing is left to apply.
  const int writes = shell.autostart_writes();
  // A third identical patch must stay without effect, which shows that the applied values were
  // noted the time before.
  EXPECT_TRUE(update(R"({"autostart":false,"kanal_pembaruan":"stabil"})").ok);
  EXPECT_EQ(shell.autostart_writes(), writes);
  EXPECT_EQ(channels.size(), 1u);
}

TEST_F(SettingsCommands, SideEffectsRunAfterTheLockIsReleased) {
  write_text(settings_file(), R"({"onboarding_selesai": true})");
  // Starts as false, so the test also fails if the updater is never told of the change.
  bool lock_was_free = false;
  // try_copy() is called from within the channel change; it gives a value only when the settings
  // lock can be taken at that moment.
  start(with_updater([&](KanalPembaruan) { lock_was_free = app->settings.try_copy().has_value(); }));
  EXPECT_TRUE(update(R"({"kanal_pembaruan":"stabil"})").ok);
  EXPECT_TRUE(lock_was_free);
}

}  // namespace
}  // namespace talvoro
