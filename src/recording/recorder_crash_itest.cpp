// A recording whose program is killed (SIGKILL) in the middle: the file on
// disk keeps every page written before the kill, and the start-up repair of
// the next run completes the index entry and queues the recording; one
// killed before any page of audio was written, and without a backend
// meeting, is removed instead.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/sim_audio.h"
#include "platform/linux/time_source_linux.h"
#include "src/recording/recorder.h"
#include "tests/app/recorder_fixture.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// The child: records from the simulated platform fed in real time (100 ms
// of a tone per stream every 100 ms) until it is killed.
[[noreturn]] void record_until_killed(const fs::path& folder) {
  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::SimAudioPlatform audio;
  testing_support::RecordingEventSink events;
  Pengaturan settings;
  settings.sumber_peserta = PesertaSumber::suara_pc;
  testing_support::StandaloneRecorder rig(runtime, audio, testing_support::real_files(), events, folder, settings);
  Recorder& recorder = rig.recorder;
  auto mic = audio.feed(platform::SimStreamKind::microphone);
  auto pc = audio.feed(platform::SimStreamKind::system_loopback);
  auto started = recorder.start_recording_blocking({std::nullopt, std::string("Rapat terputus"), false},
                                                   plan_without_backend_figures(false));
  if (!started.ok()) std::_Exit(3);
  testing_support::write_text(folder / "started", *started->id);
  for (std::size_t i = 0;; ++i) {
    const std::vector<float> block = testing_support::stereo_tone(1000, 0.3, 4800, i * 4800);
    mic->push({std::nullopt, block});
    pc->push({std::nullopt, block});
    std::this_thread::sleep_for(100ms);
  }
}

double playback_seconds(const std::string& opusinfo_output) {
  std::smatch m;
  static const std::regex re(R"(Playback length: (\d+)m:([0-9.]+)s)");
  if (!std::regex_search(opusinfo_output, m, re)) return -1;
  return std::stod(m[1]) * 60 + std::stod(m[2]);
}

// Starts a recording in a child process and kills it `after` its start;
// returns the recording's id and how long it ran.
std::pair<std::string, double> record_and_kill(const fs::path& folder, std::chrono::milliseconds after) {
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) record_until_killed(folder);

  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(folder / "started") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(folder / "started")) << "the child did not start recording";
  const auto started_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(after);
  const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  return {testing_support::read_text(folder / "started").value_or(""), recorded};
}

TEST(RecorderCrash, AKilledRecordingIsRepairedAndQueuedAtTheNextStart) {
  if (std::system("command -v opusinfo >/dev/null") != 0) GTEST_SKIP() << "opusinfo is needed";
  TempDir dir;
  const fs::path folder = dir.path() / "recordings";
  fs::create_directories(folder);
  const auto [id, recorded] = record_and_kill(folder, 3500ms);
  ASSERT_FALSE(id.empty());

  // The next start of the program: load, repair, queue.
  auto& files = testing_support::real_files();
  auto loaded = load_recordings_index(files, folder);
  ASSERT_TRUE(loaded.ok());
  ASSERT_NE(loaded->find(id), nullptr);
  EXPECT_EQ(loaded->find(id)->status, StatusRekaman::merekam);
  Guarded<RecordingsIndex> index(std::move(*loaded));
  auto q = load_upload_queue(files, folder);
  ASSERT_TRUE(q.ok());
  Guarded<UploadQueue> queue(std::move(*q));
  const std::int64_t now = platform::SystemTimeSource().now_epoch_ms();
  reconcile_recordings_at_start(index, queue, now);

  const fs::path ogg = folder / (id + ".ogg");
  {
    auto i = index.lock();
    const auto* e = i->find(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, StatusRekaman::selesai);
    EXPECT_TRUE(e->berkas_ada);
    EXPECT_EQ(e->ukuran_byte, fs::file_size(ogg));
  }
  {
    auto qq = queue.lock();
    ASSERT_NE(qq->find(id), nullptr);
    EXPECT_EQ(qq->find(id)->status, StatusUnggah::menunggu_unggah);
  }

  // Pages are written once per second of audio: at most the last second is lost.
  std::string out;
  if (FILE* f = ::popen(("opusinfo '" + ogg.string() + "' 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  const double kept = playback_seconds(out);
  EXPECT_GE(kept, recorded - 1.0 - 0.3) << out;  // 0.3 s: the pipeline's block pairing and scheduling
  EXPECT_LE(kept, recorded + 0.1) << out;
  // The repaired entry is as long as the audio the file kept.
  EXPECT_EQ(index.lock()->find(id)->durasi_detik, static_cast<std::uint64_t>(kept)) << out;
}

// Killed before its first second of audio reached the disk, with no backend
// meeting: the file holds only its header pages, and the next start removes
// the recording rather than upload a new meeting without audio.
TEST(RecorderCrash, ARecordingKilledBeforeItsFirstSecondIsRemovedAtTheNextStart) {
  TempDir dir;
  const fs::path folder = dir.path() / "recordings";
  fs::create_directories(folder);
  const auto [id, recorded] = record_and_kill(folder, 300ms);
  ASSERT_FALSE(id.empty());
  const fs::path ogg = folder / (id + ".ogg");
  ASSERT_TRUE(fs::exists(ogg));
  ASSERT_GT(fs::file_size(ogg), 0u) << "the header pages are on disk";

  auto& files = testing_support::real_files();
  auto loaded = load_recordings_index(files, folder);
  ASSERT_TRUE(loaded.ok());
  ASSERT_NE(loaded->find(id), nullptr);
  Guarded<RecordingsIndex> index(std::move(*loaded));
  auto q = load_upload_queue(files, folder);
  ASSERT_TRUE(q.ok());
  Guarded<UploadQueue> queue(std::move(*q));
  reconcile_recordings_at_start(index, queue, platform::SystemTimeSource().now_epoch_ms());

  EXPECT_EQ(index.lock()->find(id), nullptr) << "killed " << recorded << " s in";
  EXPECT_TRUE(queue.lock()->items().empty());
  EXPECT_FALSE(fs::exists(ogg));
}

}  // namespace
}  // namespace talvoro
