// A recording through the whole lifecycle on the private PulseAudio server of
// scripts/test-env/20-pulseaudio.sh: start, three seconds of two tones, stop;
// the file must satisfy opusinfo and carry the microphone's tone on channel 0
// and the participants' on channel 1; the index entry and the upload item
// follow.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/audio_proc_linux.h"
#include "platform/linux/audio_pulse_linux.h"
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

using testing_support::tone_presence;
using testing_support::spawn_group;
using testing_support::stop_group;

rt::Task<void> run_stop(Recorder* r, std::optional<AppResult<std::optional<EntriRekaman>>>* out) {
  out->emplace(co_await r->recording_stop());
}

TEST(RecorderOnPulseAudio, AThreeSecondRecordingIsAGoodTwoChannelFile) {
  const char* feed = std::getenv("TALVORO_TEST_PULSE_MIC_FEED");
  if (!std::getenv("PULSE_SERVER") || !feed) {
    GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
  }
  if (std::system("command -v sox >/dev/null && command -v paplay >/dev/null && command -v opusdec >/dev/null && "
                  "command -v opusinfo >/dev/null") != 0) {
    GTEST_SKIP() << "sox, paplay, opusdec and opusinfo are needed";
  }
  TempDir dir;
  const auto tone = [&](int hz) { return testing_support::make_tone_wav(dir.path(), hz, 8); };
  const auto mic_tone = tone(1000);
  const auto pc_tone = tone(2500);

  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::PulseAudioPlatform audio;
  testing_support::RecordingEventSink events;
  auto& files = testing_support::real_files();
  const auto folder = dir.path() / "recordings";
  {
    Pengaturan settings;
    settings.sumber_peserta = PesertaSumber::suara_pc;
    testing_support::StandaloneRecorder rig(runtime, audio, files, events, folder, settings);
    Recorder& recorder = rig.recorder;
    auto& queue = rig.queue;

    // A null sink sleeps as long as its players allow (about 2 s at paplay's
    // default latency), and a stream opened meanwhile hears nothing until it
    // wakes. So the players ask for 100 ms, as a meeting program's playback
    // does, and start before the recording: all three seconds hear both.
    const pid_t p1 = spawn_group({"paplay", "--latency-msec=100", std::string("--device=") + feed, mic_tone});
    const pid_t p2 = spawn_group({"paplay", "--latency-msec=100", pc_tone});
    ASSERT_TRUE(testing_support::wait_playing(p1));
    ASSERT_TRUE(testing_support::wait_playing(p2));
    std::this_thread::sleep_for(1500ms);
    auto started = recorder.start_recording_blocking({std::nullopt, std::string("Uji suara"), false},
                                                     plan_without_backend_figures(false));
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(started->peserta_sumber, PesertaSumber::suara_pc);
    std::this_thread::sleep_for(3000ms);
    std::optional<AppResult<std::optional<EntriRekaman>>> done;
    auto h = runtime.spawn(run_stop(&recorder, &done));
    ASSERT_TRUE(h.wait_finished(10000ms));
    stop_group(p1);
    stop_group(p2);
    ASSERT_TRUE(done && done->ok());
    ASSERT_TRUE(**done);
    const EntriRekaman e = ***done;
    EXPECT_EQ(e.durasi_detik, 3u);
    EXPECT_TRUE(e.berkas_ada);
    EXPECT_EQ(queue.lock()->items().front().rec_id, e.id);
    EXPECT_GT(events.payloads("audio:level").size(), 20u);

    const auto ogg = folder / e.berkas;
    EXPECT_EQ(e.ukuran_byte, fs::file_size(ogg));
    const std::string info = testing_support::run_command("opusinfo '" + ogg.string() + "' 2>&1; echo rc=$?").second;
    EXPECT_NE(info.find("rc=0"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;

    const auto raw = dir / "rec.raw";
    ASSERT_EQ(std::system(("opusdec --quiet --rate 16000 '" + ogg.string() + "' '" + raw.string() + "'").c_str()), 0);
    std::vector<char> bytes;
    {
      std::ifstream in(raw, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t frames = bytes.size() / 4;
    EXPECT_GT(frames, 16000u * 28 / 10);
    EXPECT_LT(frames, 16000u * 34 / 10);
    std::vector<double> ch0, ch1;
    for (std::size_t i = frames / 4; i < frames; ++i) {
      std::int16_t l = 0, r = 0;
      std::memcpy(&l, bytes.data() + 4 * i, 2);
      std::memcpy(&r, bytes.data() + 4 * i + 2, 2);
      ch0.push_back(l / 32768.0);
      ch1.push_back(r / 32768.0);
    }
    // Each tone on its own channel, in at least four of every five 100 ms.
    EXPECT_GE(tone_presence(ch0, 1000, 2500, 16000), 0.8);
    EXPECT_GE(tone_presence(ch1, 2500, 1000, 16000), 0.8);
  }
  runtime.stop();
}

// Both channels of a decoded recording at 16 kHz.
struct Decoded {
  std::vector<double> ch0, ch1;
  std::size_t frames() const { return ch0.size(); }
  std::vector<double> part(const std::vector<double>& ch, double from_s, double to_s) const {
    const auto a = static_cast<std::size_t>(from_s * 16000), b = static_cast<std::size_t>(to_s * 16000);
    return {ch.begin() + static_cast<std::ptrdiff_t>(std::min(a, ch.size())),
            ch.begin() + static_cast<std::ptrdiff_t>(std::min(b, ch.size()))};
  }
};

Decoded decode(const fs::path& ogg, const fs::path& raw) {
  Decoded d;
  const std::string opusdec = "opusdec --quiet --rate 16000 '" + ogg.string() + "' '" + raw.string() + "'";
  if (std::system(opusdec.c_str()) != 0) return d;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::int16_t l = 0, r = 0;
    std::memcpy(&l, bytes.data() + i, 2);
    std::memcpy(&r, bytes.data() + i + 2, 2);
    d.ch0.push_back(l / 32768.0);
    d.ch1.push_back(r / 32768.0);
  }
  return d;
}

// The sound server restarts in the middle of a recording (the test set-up's
// command does what a user's `systemctl --user restart` does, and makes the
// test devices again): the recording takes both sources up again, and the
// file stays one file as long as the recording ran, silent in the gap. The
// participants are the whole PC's sound, or a meeting program's, played by a
// shell that starts its player again when it loses the server (as a meeting
// program connects again).
TEST(RecorderOnPulseAudio, ARecordingTakesTheSoundUpAgainAfterTheServerRestarts) {
  const char* feed = std::getenv("TALVORO_TEST_PULSE_MIC_FEED");
  const char* restart = std::getenv("TALVORO_TEST_PULSE_RESTART");
  if (!std::getenv("PULSE_SERVER") || !feed || !restart) {
    GTEST_SKIP() << "no test sound server that can be restarted (scripts/run-tests.sh starts one)";
  }
  if (std::system("command -v sox >/dev/null && command -v paplay >/dev/null && command -v opusdec >/dev/null") != 0) {
    GTEST_SKIP() << "sox, paplay and opusdec are needed";
  }
  const struct {
    const char* name;
    PesertaSumber peserta;
  } cases[] = {{"the whole PC", PesertaSumber::suara_pc}, {"the meeting program", PesertaSumber::aplikasi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto mic_tone = testing_support::make_tone_wav(dir.path(), 1000, 20);
    const auto pc_tone = testing_support::make_tone_wav(dir.path(), 2500, 20);
    auto play_mic = [&] {
      return spawn_group({"paplay", "--latency-msec=100", std::string("--device=") + feed, mic_tone});
    };
    const std::string again = "while :; do paplay --latency-msec=100 '" + pc_tone + "'; sleep 0.1; done";
    const pid_t meeting = spawn_group({"sh", "-c", again});
    auto meeting_plays = [&] {
      const auto tree = platform::linux_audio::process_tree(static_cast<std::uint32_t>(meeting));
      return std::vector<std::uint32_t>(tree.begin(), tree.end());
    };

    platform::SystemTimeSource time;
    rt::Runtime runtime(time);
    runtime.start();
    platform::PulseAudioPlatform audio;
    testing_support::RecordingEventSink events;
    const auto folder = dir.path() / "recordings";
    {
      Pengaturan settings;
      settings.sumber_peserta = c.peserta;
      testing_support::StandaloneRecorder rig(runtime, audio, testing_support::real_files(), events, folder,
                                              settings);
      rig.meetings = {RecordingMeeting{.id = "zoom-1",
                                       .app_id = "zoom",
                                       .nama = "Zoom",
                                       .pid_rekam = static_cast<std::uint32_t>(meeting),
                                       .sumber_jenis = "aplikasi"}};
      pid_t mic = play_mic();
      ASSERT_TRUE(testing_support::wait_playing(mic));
      ASSERT_TRUE(testing_support::wait_playing(meeting_plays));
      std::this_thread::sleep_for(1500ms);  // the null sinks awake (see the test above)
      auto started = rig.recorder.start_recording_blocking({std::nullopt, std::string("Uji mulai ulang"), false},
                                                           plan_without_backend_figures(false));
      ASSERT_TRUE(started.ok()) << started.error().message;
      EXPECT_EQ(started->peserta_sumber, c.peserta);
      const auto began = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(2500ms);
      const auto restarted_at = std::chrono::steady_clock::now();
      const int rc = std::system(restart);  // the players lose their server too
      const auto back_at = std::chrono::steady_clock::now();
      stop_group(mic);
      ASSERT_EQ(rc, 0) << "the sound server did not come back";
      mic = play_mic();
      ASSERT_TRUE(testing_support::wait_playing(mic));
      ASSERT_TRUE(testing_support::wait_playing(meeting_plays));
      std::this_thread::sleep_for(5000ms);
      std::optional<AppResult<std::optional<EntriRekaman>>> done;
      auto h = runtime.spawn(run_stop(&rig.recorder, &done));
      ASSERT_TRUE(h.wait_finished(10000ms));
      const double ran_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      stop_group(mic);
      stop_group(meeting);
      ASSERT_TRUE(done && done->ok() && **done);
      const EntriRekaman e = ***done;
      EXPECT_TRUE(e.berkas_ada);
      EXPECT_EQ(e.peserta_sumber, c.peserta) << "the same source was found again";

      const Decoded d = decode(folder / e.berkas, dir / "rec.raw");
      const double file_s = static_cast<double>(d.frames()) / 16000;
      const double away_s = std::chrono::duration<double>(back_at - restarted_at).count();
      auto ms = [](double s) { return std::to_string(static_cast<int>(s * 1000)); };
      RecordProperty(std::string(c.name) + ": away, ran, file (ms)", ms(away_s) + ", " + ms(ran_s) + ", " + ms(file_s));
      // As long as the recording ran (the stop's last words aside), gap included.
      EXPECT_GT(file_s, ran_s - 0.6) << "the server was away " << away_s << " s";
      EXPECT_LT(file_s, ran_s + 0.3);
      // Before the restart and in the last two seconds, each tone on its channel.
      EXPECT_GE(tone_presence(d.part(d.ch0, 0.5, 2.3), 1000, 2500, 16000), 0.8);
      EXPECT_GE(tone_presence(d.part(d.ch1, 0.5, 2.3), 2500, 1000, 16000), 0.8);
      EXPECT_GE(tone_presence(d.part(d.ch0, file_s - 2.2, file_s - 0.2), 1000, 2500, 16000), 0.8)
          << "the microphone was not taken up again";
      EXPECT_GE(tone_presence(d.part(d.ch1, file_s - 2.2, file_s - 0.2), 2500, 1000, 16000), 0.8)
          << "the participants were not taken up again";
      // A server back within a second or so is no loss to tell; one away
      // longer is told at most once per stream.
      const auto lost = events.payloads(std::string(kStreamLostEvent));
      if (away_s < 1.5) {
        EXPECT_TRUE(lost.empty()) << lost.size();
      }
      EXPECT_LE(lost.size(), 2u);
    }
    runtime.stop();
  }
}

// Why the tests that plug microphones in and out cannot run here; empty: they can.
std::string why_no_plugging() {
  if (!std::getenv("PULSE_SERVER") || !std::getenv("TALVORO_TEST_PULSE_MIC_FEED") ||
      !std::getenv("TALVORO_TEST_PULSE_MIC")) {
    return "no test sound server (scripts/run-tests.sh starts one)";
  }
  if (std::system("command -v sox >/dev/null && command -v paplay >/dev/null && command -v opusdec >/dev/null && "
                  "command -v pactl >/dev/null") != 0) {
    return "sox, paplay, pactl and opusdec are needed";
  }
  return "";
}

// Makes `source` the default microphone, as the desktop's sound menu does; a
// session manager takes up a new device a moment after it appears.
bool make_default_source(const std::string& source) {
  for (int i = 0; i < 100; ++i) {
    if (std::system(("pactl set-default-source " + source + " 2>/dev/null").c_str()) == 0 &&
        testing_support::run_command("pactl get-default-source").second == source + "\n") {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The whole program stopped for longer than a capture keeps audio (SIGSTOP,
// heavy swapping) while the sound server ran on: when it goes on,
// the meeting program's sound is in the recording again to its end, as is the
// microphone's. The recording goes on for longer after the stop than a
// capture keeps, so what was kept of the stop cannot stand in for the sound
// of the present at the end.
TEST(RecorderOnPulseAudio, AfterALongStopOfTheProgramTheMeetingProgramIsHeardAgain) {
  const char* feed = std::getenv("TALVORO_TEST_PULSE_MIC_FEED");
  if (!std::getenv("PULSE_SERVER") || !feed) {
    GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
  }
  if (std::system("command -v sox >/dev/null && command -v paplay >/dev/null && command -v opusdec >/dev/null") != 0) {
    GTEST_SKIP() << "sox, paplay and opusdec are needed";
  }
  constexpr auto kStop = 20s;   // twice what the mixer keeps
  constexpr auto kAfter = 14s;  // more than a server keeps of a stop
  TempDir dir;
  const int tone_s = static_cast<int>((kStop + kAfter).count()) + 12;
  const auto mic_tone = testing_support::make_tone_wav(dir.path(), 1000, tone_s);
  const auto pc_tone = testing_support::make_tone_wav(dir.path(), 2500, tone_s);
  // Playing on to the end of the test, also when it fails on the way.
  struct Players {
    std::vector<pid_t> pids;
    ~Players() {
      for (const pid_t p : pids) stop_group(p);
    }
  };
  const pid_t mic = spawn_group({"paplay", "--latency-msec=100", std::string("--device=") + feed, mic_tone});
  const pid_t meeting = spawn_group({"paplay", "--latency-msec=100", pc_tone});
  const Players players{{mic, meeting}};
  ASSERT_TRUE(testing_support::wait_playing(mic));
  ASSERT_TRUE(testing_support::wait_playing(meeting));

  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::PulseAudioPlatform audio;
  testing_support::RecordingEventSink events;
  const auto folder = dir.path() / "recordings";
  {
    Pengaturan settings;
    settings.sumber_peserta = PesertaSumber::aplikasi;
    testing_support::StandaloneRecorder rig(runtime, audio, testing_support::real_files(), events, folder, settings);
    rig.meetings = {RecordingMeeting{.id = "zoom-1",
                                     .app_id = "zoom",
                                     .nama = "Zoom",
                                     .pid_rekam = static_cast<std::uint32_t>(meeting),
                                     .sumber_jenis = "aplikasi"}};
    std::this_thread::sleep_for(1500ms);  // the null sinks awake (see the first test)
    auto started = rig.recorder.start_recording_blocking({std::nullopt, std::string("Uji berhenti"), false},
                                                         plan_without_backend_figures(false));
    ASSERT_TRUE(started.ok()) << started.error().message;
    ASSERT_EQ(started->peserta_sumber, PesertaSumber::aplikasi);
    std::this_thread::sleep_for(1500ms);
    // A helper outside this process stops all of it and lets it go on. The
    // stop shows here as one long step of the clock between two short sleeps.
    const std::string self = std::to_string(::getpid());
    const auto asked = std::chrono::steady_clock::now();
    const pid_t helper = spawn_group(
        {"sh", "-c", "kill -STOP " + self + "; sleep " + std::to_string(kStop.count()) + "; kill -CONT " + self});
    bool was_stopped = false;
    for (auto last = asked; !was_stopped && last - asked < kStop + 20s;) {
      std::this_thread::sleep_for(20ms);
      const auto now = std::chrono::steady_clock::now();
      was_stopped = now - last > kStop - 5s;
      last = now;
    }
    stop_group(helper);
    ASSERT_TRUE(was_stopped) << "the helper did not stop this process";
    std::this_thread::sleep_for(kAfter);
    std::optional<AppResult<std::optional<EntriRekaman>>> done;
    auto h = runtime.spawn(run_stop(&rig.recorder, &done));
    ASSERT_TRUE(h.wait_finished(10000ms));
    ASSERT_TRUE(done && done->ok() && **done);
    const EntriRekaman e = ***done;
    EXPECT_EQ(e.peserta_sumber, PesertaSumber::aplikasi);

    const Decoded d = decode(folder / e.berkas, dir / "rec.raw");
    const double file_s = static_cast<double>(d.frames()) / 16000;
    ASSERT_GT(file_s, static_cast<double>(kAfter.count()));
    // In the last two seconds, each tone on its channel.
    EXPECT_GE(tone_presence(d.part(d.ch0, file_s - 2.2, file_s - 0.2), 1000, 2500, 16000), 0.8);
    EXPECT_GE(tone_presence(d.part(d.ch1, file_s - 2.2, file_s - 0.2), 2500, 1000, 16000), 0.8)
        << "the meeting program's sound was lost after the stop";
  }
  runtime.stop();
}

// The test microphone unplugged and plugged in again: its remapped source is
// unloaded, then loaded again and made the default, as the test set-up makes it.
class UnpluggedMicrophone {
 public:
  explicit UnpluggedMicrophone(std::string mic) : mic_(std::move(mic)) {
    const auto listed = testing_support::run_command("pactl list short modules");
    for (std::size_t at = 0; at < listed.second.size();) {
      const std::size_t end = std::min(listed.second.find('\n', at), listed.second.size());
      const std::string line = listed.second.substr(at, end - at);
      if (line.find("module-remap-source") != std::string::npos &&
          line.find("source_name=" + mic_) != std::string::npos) {
        module_ = line.substr(0, line.find_first_of(" \t"));
        args_ = line.substr(line.find("source_name="));
      }
      at = end + 1;
    }
    unplugged_ = !module_.empty() && std::system(("pactl unload-module " + module_).c_str()) == 0;
  }
  bool unplugged() const { return unplugged_; }
  // Plugs it in; true once the server's default source is it again.
  bool plug_in() {
    if (!unplugged_) return true;
    if (std::system(("pactl load-module module-remap-source " + args_ + " >/dev/null").c_str()) != 0) return false;
    unplugged_ = false;
    return make_default_source(mic_);
  }
  ~UnpluggedMicrophone() { (void)plug_in(); }

 private:
  std::string mic_;
  std::string module_;
  std::string args_;
  bool unplugged_ = false;
};

// A recording started with no microphone plugged in: it records the PC's
// sound, and once a microphone is plugged in, that too, on its own channel,
// without telling of a loss.
TEST(RecorderOnPulseAudio, AMicrophonePluggedInDuringARecordingIsRecorded) {
  if (const std::string why = why_no_plugging(); !why.empty()) GTEST_SKIP() << why;
  const char* feed = std::getenv("TALVORO_TEST_PULSE_MIC_FEED");
  const char* mic_name = std::getenv("TALVORO_TEST_PULSE_MIC");
  TempDir dir;
  const auto mic_tone = testing_support::make_tone_wav(dir.path(), 1000, 20);
  const auto pc_tone = testing_support::make_tone_wav(dir.path(), 2500, 20);
  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::PulseAudioPlatform audio;
  testing_support::RecordingEventSink events;
  const auto folder = dir.path() / "recordings";
  {
    UnpluggedMicrophone unplugged(mic_name);
    ASSERT_TRUE(unplugged.unplugged()) << "the test microphone could not be unloaded";
    Pengaturan settings;
    settings.sumber_peserta = PesertaSumber::suara_pc;
    testing_support::StandaloneRecorder rig(runtime, audio, testing_support::real_files(), events, folder, settings);
    const pid_t pc = spawn_group({"paplay", "--latency-msec=100", pc_tone});
    ASSERT_TRUE(testing_support::wait_playing(pc));
    std::this_thread::sleep_for(1500ms);  // the null sinks awake (see the first test)
    auto started = rig.recorder.start_recording_blocking({std::nullopt, std::string("Uji mikrofon"), false},
                                                         plan_without_backend_figures(false));
    ASSERT_TRUE(started.ok()) << started.error().message;
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(unplugged.plug_in()) << "the test microphone did not come back";
    const pid_t mic = spawn_group({"paplay", "--latency-msec=100", std::string("--device=") + feed, mic_tone});
    ASSERT_TRUE(testing_support::wait_playing(mic));
    std::this_thread::sleep_for(5000ms);
    std::optional<AppResult<std::optional<EntriRekaman>>> done;
    auto h = runtime.spawn(run_stop(&rig.recorder, &done));
    ASSERT_TRUE(h.wait_finished(10000ms));
    stop_group(mic);
    stop_group(pc);
    ASSERT_TRUE(done && done->ok() && **done);
    const EntriRekaman e = ***done;
    const Decoded d = decode(folder / e.berkas, dir / "rec.raw");
    const double file_s = static_cast<double>(d.frames()) / 16000;
    ASSERT_GT(file_s, 7.0);
    // Before the microphone: the PC's sound only; in the last two seconds both.
    EXPECT_LT(tone_presence(d.part(d.ch0, 0.5, 2.3), 1000, 2500, 16000), 0.2);
    EXPECT_GE(tone_presence(d.part(d.ch1, 0.5, 2.3), 2500, 1000, 16000), 0.8);
    EXPECT_GE(tone_presence(d.part(d.ch0, file_s - 2.2, file_s - 0.2), 1000, 2500, 16000), 0.8)
        << "the microphone plugged in was not recorded";
    EXPECT_GE(tone_presence(d.part(d.ch1, file_s - 2.2, file_s - 0.2), 2500, 1000, 16000), 0.8);
    EXPECT_TRUE(events.payloads(std::string(kStreamLostEvent)).empty()) << "a microphone never there was not lost";
  }
  runtime.stop();
}

// A second microphone, a headset with a feed of its own: a null sink whose
// monitor is remapped into a source, plugged in and out by loading and
// unloading that source. Taken out at the end, with the test microphone made
// the default once more.
class Headset {
 public:
  Headset(std::string name, std::string mic) : name_(std::move(name)), mic_(std::move(mic)) {
    loaded_ = std::system(("pactl load-module module-null-sink sink_name=" + feed() +
                           " rate=48000 channels=2 format=float32le >/dev/null")
                              .c_str()) == 0 &&
              plug();
  }
  ~Headset() {
    (void)std::system(("pactl set-default-source " + mic_).c_str());
    unload("source_name=" + name_);
    unload("sink_name=" + feed());
  }
  Headset(const Headset&) = delete;
  Headset& operator=(const Headset&) = delete;

  bool loaded() const { return loaded_; }
  const std::string& name() const { return name_; }
  std::string feed() const { return name_ + "_umpan"; }
  bool plug() {
    return std::system(("pactl load-module module-remap-source source_name=" + name_ + " master=" + feed() +
                        ".monitor source_properties=device.description=Headset >/dev/null")
                           .c_str()) == 0;
  }
  void unplug() { unload("source_name=" + name_); }

 private:
  static void unload(const std::string& key) {
    (void)std::system(("pactl list short modules | awk '/" + key +
                       "( |$)/ {print $1}' | xargs -r -n1 pactl unload-module")
                          .c_str());
  }
  std::string name_, mic_;
  bool loaded_ = false;
};

// A recording from the PC's sound with `headset` chosen in the settings, the
// test microphone playing a 1 kHz tone and the headset a 2.5 kHz one, each for
// `tone_s`; `during` runs while it records, and the file comes back decoded.
struct HeadsetRecording {
  Decoded file;
  double seconds = 0;
};
HeadsetRecording record_with_headset(const Headset& headset, const char* title, int tone_s,
                                     const std::function<void()>& during) {
  const char* feed = std::getenv("TALVORO_TEST_PULSE_MIC_FEED");
  TempDir dir;
  const auto mic_tone = testing_support::make_tone_wav(dir.path(), 1000, tone_s);
  const auto headset_tone = testing_support::make_tone_wav(dir.path(), 2500, tone_s);
  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::PulseAudioPlatform audio;
  testing_support::RecordingEventSink events;
  const auto folder = dir.path() / "recordings";
  HeadsetRecording out;
  {
    Pengaturan settings;
    settings.sumber_peserta = PesertaSumber::suara_pc;
    settings.mik_id = headset.name();
    testing_support::StandaloneRecorder rig(runtime, audio, testing_support::real_files(), events, folder, settings);
    const pid_t on_mic = spawn_group({"paplay", "--latency-msec=100", std::string("--device=") + feed, mic_tone});
    const pid_t on_headset = spawn_group({"paplay", "--latency-msec=100", "--device=" + headset.feed(), headset_tone});
    EXPECT_TRUE(testing_support::wait_playing(on_mic));
    EXPECT_TRUE(testing_support::wait_playing(on_headset));
    std::this_thread::sleep_for(1500ms);  // the null sinks awake (see the first test)
    auto started = rig.recorder.start_recording_blocking({std::nullopt, std::string(title), false},
                                                         plan_without_backend_figures(false));
    std::optional<AppResult<std::optional<EntriRekaman>>> done;
    if (started.ok()) {
      during();
      auto h = runtime.spawn(run_stop(&rig.recorder, &done));
      EXPECT_TRUE(h.wait_finished(10000ms));
    } else {
      ADD_FAILURE() << started.error().message;
    }
    stop_group(on_mic);
    stop_group(on_headset);
    if (done && done->ok() && **done) {
      out.file = decode(folder / (***done).berkas, dir / "rec.raw");
      out.seconds = static_cast<double>(out.file.frames()) / 16000;
    } else if (started.ok()) {
      ADD_FAILURE() << "the recording did not finish with an entry";
    }
  }
  runtime.stop();
  return out;
}

// A microphone chosen in the settings, a headset with a feed of its own, is
// the default when the recording starts; the user then makes the test
// microphone the default. The recording stays on the headset.
TEST(RecorderOnPulseAudio, TheChosenMicrophoneIsRecordedAfterTheDefaultMicrophoneChanges) {
  if (const std::string why = why_no_plugging(); !why.empty()) GTEST_SKIP() << why;
  const char* mic_name = std::getenv("TALVORO_TEST_PULSE_MIC");
  Headset headset("talvoro_headset_rekam", mic_name);
  ASSERT_TRUE(headset.loaded());
  ASSERT_TRUE(make_default_source(headset.name()));

  const auto [d, file_s] = record_with_headset(headset, "Uji mikrofon pilihan", 20, [&] {
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(make_default_source(mic_name));
    std::this_thread::sleep_for(4000ms);
  });
  ASSERT_GT(file_s, 5.0);
  EXPECT_GE(tone_presence(d.part(d.ch0, 0.5, 1.8), 2500, 1000, 16000), 0.8);
  EXPECT_GE(tone_presence(d.part(d.ch0, file_s - 2.5, file_s - 0.2), 2500, 1000, 16000), 0.8)
      << "the chosen microphone is no longer recorded";
  EXPECT_LT(tone_presence(d.part(d.ch0, file_s - 2.5, file_s - 0.2), 1000, 2500, 16000), 0.2)
      << "the new default microphone is recorded";
}

// The microphone chosen in the settings, a headset that is not the default,
// is unplugged during the recording: the default microphone is recorded in
// its place, and once the headset is plugged in again it is recorded once
// more, not the default.
TEST(RecorderOnPulseAudio, TheChosenMicrophoneIsRecordedAgainOnceItIsPluggedBackIn) {
  if (const std::string why = why_no_plugging(); !why.empty()) GTEST_SKIP() << why;
  Headset headset("talvoro_headset_cabut", std::getenv("TALVORO_TEST_PULSE_MIC"));
  ASSERT_TRUE(headset.loaded());

  double unplug_s = 0, plug_s = 0;
  const auto [d, file_s] = record_with_headset(headset, "Uji mikrofon dicabut", 25, [&] {
    const auto began = std::chrono::steady_clock::now();
    auto since_start = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    std::this_thread::sleep_for(2500ms);
    unplug_s = since_start();
    headset.unplug();
    std::this_thread::sleep_for(3500ms);
    plug_s = since_start();
    ASSERT_TRUE(headset.plug());
    std::this_thread::sleep_for(4000ms);
  });
  ASSERT_GT(file_s, 9.0);
  EXPECT_GE(tone_presence(d.part(d.ch0, 0.5, unplug_s - 0.3), 2500, 1000, 16000), 0.8);
  EXPECT_GE(tone_presence(d.part(d.ch0, unplug_s + 1.0, plug_s - 0.3), 1000, 2500, 16000), 0.8)
      << "the default microphone was not recorded while the chosen one was unplugged";
  const auto last = d.part(d.ch0, file_s - 2.5, file_s - 0.2);
  EXPECT_GE(tone_presence(last, 2500, 1000, 16000), 0.8) << "the chosen microphone plugged in again is not recorded";
  EXPECT_LT(tone_presence(last, 1000, 2500, 16000), 0.2) << "the default microphone is still recorded";
}

// The sound server is gone: the start answers why, and leaves no entry, no
// file and no upload item behind.
TEST(RecorderOnPulseAudio, WithNoSoundServerTheStartFailsAndCreatesNothing) {
  // The server's address comes back once the sound threads below are gone
  // (setenv moves the environment under their getenv), also after a failed check.
  struct RestoreServer {
    std::optional<std::string> saved;
    ~RestoreServer() {
      if (saved) {
        ::setenv("PULSE_SERVER", saved->c_str(), 1);
      } else {
        ::unsetenv("PULSE_SERVER");
      }
    }
  };
  const char* was = std::getenv("PULSE_SERVER");
  const RestoreServer restore{was ? std::optional<std::string>(was) : std::nullopt};
  TempDir dir;
  ::setenv("PULSE_SERVER", (dir.path() / "tidak-ada-server").c_str(), 1);
  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::PulseAudioPlatform audio;
  testing_support::RecordingEventSink events;
  const auto folder = dir.path() / "recordings";
  {
    Pengaturan settings;
    settings.sumber_peserta = PesertaSumber::suara_pc;
    testing_support::StandaloneRecorder rig(runtime, audio, testing_support::real_files(), events, folder, settings);
    auto started = rig.recorder.start_recording_blocking({std::nullopt, std::string("Uji"), false},
                                                         plan_without_backend_figures(false));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, kNoCaptureText);
    EXPECT_FALSE(rig.recorder.is_recording());
    EXPECT_TRUE(rig.index.lock()->entries().empty());
    EXPECT_TRUE(rig.queue.lock()->items().empty());
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    EXPECT_TRUE(events.sent().empty());
  }
  runtime.stop();
}

}  // namespace
}  // namespace talvoro
