// A whole recording against the private PulseAudio server of
// scripts/test-env/20-pulseaudio.sh: microphone and whole-PC loopback through
// the recording thread into a real Ogg Opus file, each channel checked by its
// spectrum after decoding with opusdec.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/audio/encoder.h"
#include "platform/linux/audio_pulse_linux.h"
#include "platform/linux/time_source_linux.h"
#include "src/recording/capture_threads.h"
#include "tests/support/fake_audio_sinks.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/test_support.h"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

using testing_support::tone_presence;
using testing_support::spawn_group;
using testing_support::stop_group;

// Each side plays its own frequency, and after decoding channel 0 must hold the microphone's 1000
// Hz and channel 1 the PC's 2500 Hz. A missing server or tool skips the test instead of failing
// it.
TEST(RecordingOnPulseAudio, MicrophoneAndPcSoundLandOnTheirOwnChannels) {
  const char* feed = std::getenv("TALVORO_TEST_PULSE_MIC_FEED");
  if (!std::getenv("PULSE_SERVER") || !feed) {
    GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
  }
  if (std::system("command -v sox >/dev/null && command -v paplay >/dev/null && command -v opusdec >/dev/null") != 0) {
    GTEST_SKIP() << "sox, paplay and opusdec are needed";
  }
  TempDir dir;
  // 2500 is no whole multiple of 1000, so overtones of the microphone tone cannot pass for the PC
  // tone.
  const auto tone = [&](int hz) { return testing_support::make_tone_wav(dir.path(), hz, 6); };
  const auto mic_tone = tone(1000);
  const auto pc_tone = tone(2500);

  platform::PulseAudioPlatform audio;
  platform::SystemTimeSource time;
  testing_support::RecordingLiveSink live;
  testing_support::RecordingLevelSink level;
  const auto ogg = dir / "rec.ogg";
  auto out = open_encoder_output(testing_support::real_files(), ogg);
  ASSERT_OK(out);
  auto enc = OggOpusEncoder::create(std::move(out).value());
  ASSERT_OK(enc);

  // Filled by the callback while the recording runs and read only after rec.join(), so it has no
  // lock.
  std::vector<std::pair<PesertaSumber, bool>> statuses;
  RecordingThreadArgs a;
  a.audio = &audio;
  a.time = &time;
  a.recording_id = "rec-1-abcdefabcdef";
  a.encoder = std::move(enc).value();
  a.whole_pc = true;
  a.peserta_cell = std::make_shared<PesertaSumberCell>(PesertaSumber::suara_pc);
  a.stop = std::make_shared<StopFlag>(false);
  a.paused = std::make_shared<std::atomic<bool>>(false);
  a.live = &live;
  a.level = &level;
  a.on_loopback_status = [&](PesertaSumber s, bool f) { statuses.emplace_back(s, f); };
  // The arguments are moved into the thread below; this copy of the shared pointer is the test's
  // handle for ending the recording.
  auto stop = a.stop;
  RecordingOutcome outcome;
  // Until rec.join() only EXPECT checks may follow: an ASSERT that returned early would destroy a
  // joinable std::thread, which ends the whole process.
  std::thread rec([&outcome](RecordingThreadArgs args) { outcome = capture_pipeline_thread(std::move(args)); },
                  std::move(a));

  std::this_thread::sleep_for(1500ms);  // idle null sinks deliver their first chunks late
  // The microphone tone goes to the named feed device. The other player names no device, so its
  // tone goes to the server's default output, where the loopback picks it up.
  const pid_t p1 = spawn_group({"paplay", std::string("--device=") + feed, mic_tone});
  const pid_t p2 = spawn_group({"paplay", pc_tone});
  EXPECT_TRUE(testing_support::wait_playing(p1));
  EXPECT_TRUE(testing_support::wait_playing(p2));
  std::this_thread::sleep_for(3000ms);
  // The recording stops before the players do, so no silent tail lowers the share of time in which
  // the tones are found.
  stop->store(true);
  rec.join();
  stop_group(p1);
  stop_group(p2);

  EXPECT_FALSE(outcome.write_error.has_value());
  // Fatal on a mismatch, because the next check reads element 0.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], std::make_pair(PesertaSumber::suara_pc, false));
  EXPECT_GT(level.snapshot().size(), 20u);

  const auto raw = dir / "rec.raw";
  ASSERT_EQ(std::system(("opusdec --quiet --rate 16000 '" + ogg.string() + "' '" + raw.string() + "'").c_str()), 0);
  std::vector<char> bytes;
  {
    std::ifstream again(raw, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(again), {});
  }
  // A frame is two 16-bit samples, 4 bytes. About 4.5 s at 16000 Hz gives 72000 frames or 288000
  // bytes, above the 64000 frames asked for below.
  const std::size_t frames = bytes.size() / 4;
  ASSERT_GT(frames, 16000u * 4);  // about 4.5 s recorded
  std::vector<double> ch0, ch1;
  // The second half: both tones are playing there.
  for (std::size_t i = frames / 2; i < frames; ++i) {
    std::int16_t l = 0, r = 0;
    // Copied rather than cast, since a char buffer may not be read through an int16_t pointer.
    std::memcpy(&l, bytes.data() + 4 * i, 2);
    std::memcpy(&r, bytes.data() + 4 * i + 2, 2);
    ch0.push_back(l / 32768.0);
    ch1.push_back(r / 32768.0);
  }
  // Each tone on its own channel, in at least four of every five 100 ms.
  EXPECT_GE(tone_presence(ch0, 1000, 2500, 16000), 0.8);
  // The wanted frequency comes first and the other side's second, so this call swaps the two.
  EXPECT_GE(tone_presence(ch1, 2500, 1000, 16000), 0.8);
}

}  // namespace
}  // namespace talvoro::audio
