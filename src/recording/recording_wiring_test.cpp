#include "src/recording/recording_wiring.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_audio.h"
#include "src/live/live_module.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::write_text;

// The recording module in setup and behind the recording seam, on the
// simulated platform.
class RecordingWiringTest : public testing_support::AppFixture {
 protected:
  void start_with_recording() {
    RecordingWiring w{.audio = audio};
    w.current_user_id = [] { return std::optional<std::string>("u1"); };
    auto recording = std::make_unique<RecordingSubsystem>(std::move(w));
    module = recording.get();
    AppModules m;
    m.live = std::make_unique<LiveSubsystem>("0.0.0-test", "linux");
    m.recording = std::move(recording);
    start(std::move(m));
    services = module->services();
  }

  void TearDown() override {
    if (services) services->retention.abort();
    rt.settle();
    if (app) host->shut_down();
    rt.settle();
    host.reset();
  }

  platform::SimAudioPlatform audio;
  RecordingSubsystem* module = nullptr;
  RecordingServices* services = nullptr;
};

TEST_F(RecordingWiringTest, SetupRepairsAndQueuesARecordingCutOffByACrash) {
  const std::string id = "rec-1767225000-0123456789ab";
  EntriRekaman cut;
  cut.id = id;
  cut.berkas = id + ".ogg";
  cut.judul = "Rapat mingguan";
  cut.mulai_ms = 1'767'225'000'000;
  cut.status = StatusRekaman::merekam;
  cut.owner_user_id = "u1";
  EntriRekaman empty = cut;
  empty.id = "rec-1767225000-ba9876543210";
  empty.berkas = empty.id + ".ogg";
  const auto folder = data_dir() / "recordings";
  write_text(folder / "index.json", serialize_indeks_file({cut, empty}));
  write_text(folder / cut.berkas, std::string(4000, 'x'));  // audio reached the disk
  write_text(folder / empty.berkas, "");                    // this one never got any

  start_with_recording();
  ASSERT_NE(services, nullptr);
  {
    auto index = services->index->lock();
    ASSERT_EQ(index->entries().size(), 1u) << "the recording without audio is removed";
    const EntriRekaman& e = index->entries()[0];
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.status, StatusRekaman::selesai);
    EXPECT_EQ(e.ukuran_byte, 4000u);
    EXPECT_TRUE(e.berkas_ada);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / empty.berkas));
  auto queue = services->queue->lock();
  ASSERT_NE(queue->find(id), nullptr);
  EXPECT_EQ(queue->find(id)->status, StatusUnggah::menunggu_unggah);
}

TEST_F(RecordingWiringTest, TheShellSeesNoRecordingWhenIdle) {
  start_with_recording();
  AppState& a = *app;
  EXPECT_FALSE(a.recording().recording_running());
  EXPECT_EQ(a.recording().quit_finish_blocking(), std::nullopt);
  EXPECT_EQ(a.live().live_snapshot(), initial_live_state());
  a.recording().finish_recording_blocking();  // nothing to finish is not an error
  EXPECT_FALSE(a.recording().recording_running());
}

}  // namespace
}  // namespace talvoro
