// Against the private PulseAudio server of scripts/test-env/20-pulseaudio.sh:
// real captures of known tones through each kind of stream, checked by their
// spectrum.
#include "platform/linux/audio_pulse_linux.h"

#include "platform/linux/audio_proc_linux.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/sound_test_support.h"

extern char** environ;

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env("PULSE_SERVER") || !env("TALVORO_TEST_PULSE_MIC_FEED")) {
      GTEST_SKIP() << "no test PulseAudio server (started by scripts/run-tests.sh via scripts/test-env/20-pulseaudio.sh)";
    }
    if (std::system("command -v sox >/dev/null && command -v paplay >/dev/null") != 0) {
      GTEST_SKIP() << "sox and paplay are needed to play the test tones";
    }
  }
  void TearDown() override {
    for (const pid_t p : players_) {
      ::kill(-p, SIGTERM);  // the player and its children
      int st = 0;
      ::waitpid(p, &st, 0);
    }
  }

  std::string tone_file(double hz, double seconds) {
    const auto path = (dir_ / ("tone-" + std::to_string(static_cast<int>(hz)) + ".wav")).string();
    const std::string cmd = "sox -q -n -r 48000 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                            " sine " + std::to_string(hz) + " vol 0.5";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
  }

  // Starts `argv` as a child process; it is stopped at the end of the test.
  pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    players_.push_back(pid);
    return pid;
  }
  pid_t play(const std::string& file, const char* device = nullptr) {
    std::vector<std::string> argv{"paplay"};
    if (device) argv.push_back(std::string("--device=") + device);
    argv.push_back(file);
    return spawn(argv);
  }

  // Reads packets for `span`; checks the capture times on the way.
  std::vector<float> collect(CaptureStream& s, std::chrono::milliseconds span) {
    std::vector<float> out;
    std::optional<std::int64_t> last_end;
    int jumps = 0;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      CapturePacket p;
      const auto st = s.read(p, 100ms);
      if (st == ReadStatus::ended) break;
      if (st != ReadStatus::packet) continue;
      EXPECT_EQ(p.samples.size() % 2, 0u);
      if (p.time_100ns) {
        const std::int64_t now = audio_.capture_clock_now();
        EXPECT_LE(*p.time_100ns, now + 250'000);  // chunks follow one another within 25 ms of the estimate
        EXPECT_GT(*p.time_100ns, now - 20'000'000);  // within 2 s of now
        // Chunks follow one another; a gap only where audio was lost (the
        // server drops what a slow reader leaves, under load).
        if (last_end && std::llabs(*p.time_100ns - *last_end) > 100'000) ++jumps;
        last_end = *p.time_100ns + static_cast<std::int64_t>(p.samples.size() / 2) * 10'000'000 / 48000;
      }
      out.insert(out.end(), p.samples.begin(), p.samples.end());
    }
    EXPECT_LE(jumps, 10);
    return out;
  }

  // Waits for the first packet: an idle null sink starts late.
  void wait_first_packet(CaptureStream& s) {
    CapturePacket p;
    for (int i = 0; i < 40; ++i) {
      if (s.read(p, 100ms) == ReadStatus::packet) return;
    }
  }

  // Waits until a process of `root`'s tree plays on the server.
  static bool wait_playing(pid_t root) {
    return testing_support::wait_playing([root] {
      const auto tree = linux_audio::process_tree(static_cast<std::uint32_t>(root));
      return std::vector<std::uint32_t>(tree.begin(), tree.end());
    });
  }

  // Keeps the speakers awake while the returned stream is open. An idle null
  // sink has filled up to 2 s ahead with silence, and a player that comes then
  // is heard, by any monitor, only after that silence: 0 to 2 s late,
  // depending on where the sink is in its cycle. Captured and delivering, the
  // sink runs at a low latency and a new player is heard at once.
  std::unique_ptr<CaptureStream> wake_speakers() {
    auto s = audio_.open_system_loopback();
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return nullptr;
    wait_first_packet(**s);
    return std::move(*s);
  }

  // Reads what is queued already: the packets of one stream age while the
  // test waits for the first of another.
  void drain(CaptureStream& s) {
    CapturePacket p;
    while (s.read(p, 0ms) == ReadStatus::packet) {
    }
  }

  PulseAudioPlatform audio_;
  TempDir dir_;
  std::vector<pid_t> players_;
};

// Power of one frequency in the mono mix (Goertzel), normalised by length.
double power_at(const std::vector<float>& x, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000.0;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  const std::size_t n = x.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = 0.5 * (static_cast<double>(x[2 * i]) + static_cast<double>(x[2 * i + 1])) + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return n == 0 ? 0 : (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (static_cast<double>(n) * n);
}

TEST_F(PulseCapture, ListsMicrophonesWithTheDefaultAndNoMonitors) {
  auto devices = audio_.capture_devices();
  ASSERT_OK(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, env("TALVORO_TEST_PULSE_MIC"));
  EXPECT_EQ((*devices)[0].name, "Mikrofon");
  EXPECT_TRUE((*devices)[0].is_default);
}

TEST_F(PulseCapture, TheMicrophoneCapturesItsToneWithCaptureTimes) {
  const auto file = tone_file(1000, 3);
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("hilang")}) {
    auto s = audio_.open_microphone(id);
    ASSERT_OK(s);
    wait_first_packet(**s);
    const pid_t p = play(file, env("TALVORO_TEST_PULSE_MIC_FEED"));
    ASSERT_TRUE(wait_playing(p));
    drain(**s);
    const auto x = collect(**s, 1000ms);
    ::kill(-p, SIGTERM);
    ASSERT_GT(x.size(), 2u * 48000 / 2);
    EXPECT_GT(power_at(x, 1000), 100 * power_at(x, 1400)) << "fallback id " << id.value_or("-");
    EXPECT_GT(power_at(x, 1000), 1e-3);
    (*s)->close();
    CapturePacket pkt;
    EXPECT_EQ((*s)->read(pkt, 10ms), ReadStatus::ended);
  }
}

TEST_F(PulseCapture, TheWholePcLoopbackHearsTheDefaultOutput) {
  auto s = audio_.open_system_loopback();
  ASSERT_OK(s);
  wait_first_packet(**s);
  ASSERT_TRUE(wait_playing(play(tone_file(1500, 3))));
  drain(**s);
  const auto x = collect(**s, 1000ms);
  EXPECT_GT(power_at(x, 1500), 100 * power_at(x, 1000));
  EXPECT_GT(power_at(x, 1500), 1e-3);
}

// A meeting program keeps the devices at 10 ms, so the server sends each
// stream a piece every 10 ms; the connection then reads them in batches, and
// none may be lost or left behind.
TEST_F(PulseCapture, DuringAMeetingEveryPieceTheServerSendsIsRead) {
  spawn({"parec", "--latency-msec=10", std::string("--device=") + env("TALVORO_TEST_PULSE_MIC"), "/dev/null"});
  auto mic = audio_.open_microphone(std::nullopt);
  auto pc = audio_.open_system_loopback();
  ASSERT_OK(mic);
  ASSERT_OK(pc);
  wait_first_packet(**mic);
  wait_first_packet(**pc);
  const pid_t to_mic = spawn({"paplay", "--latency-msec=10",
                              std::string("--device=") + env("TALVORO_TEST_PULSE_MIC_FEED"), tone_file(1000, 4)});
  const pid_t to_pc = spawn({"paplay", "--latency-msec=10", tone_file(1500, 4)});
  ASSERT_TRUE(wait_playing(to_mic));
  ASSERT_TRUE(wait_playing(to_pc));
  drain(**mic);
  drain(**pc);
  std::vector<float> from_pc;
  std::thread other([&] { from_pc = collect(**pc, 2000ms); });
  const auto from_mic = collect(**mic, 2000ms);
  other.join();
  // Two seconds of audio read in two seconds.
  EXPECT_GT(from_mic.size() / 2, 48000u * 2 * 9 / 10);
  EXPECT_GT(from_pc.size() / 2, 48000u * 2 * 9 / 10);
  EXPECT_GT(power_at(from_mic, 1000), 100 * power_at(from_mic, 1500));
  EXPECT_GT(power_at(from_pc, 1500), 100 * power_at(from_pc, 1000));
}

TEST_F(PulseCapture, TheRenderStreamPlaysOnTheDefaultOutput) {
  auto loop = audio_.open_system_loopback();
  ASSERT_OK(loop);
  wait_first_packet(**loop);
  auto out = audio_.open_render();
  ASSERT_OK(out);
  const std::vector<float> tone = testing_support::stereo_tone(660, 0.4, 48000);
  std::thread writer([&] {
    std::size_t done = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (done < 48000 && std::chrono::steady_clock::now() < until) {
      auto n = (*out)->write(std::span<const float>(tone).subspan(2 * done), 50ms);
      ASSERT_OK(n);
      done += *n;
    }
    EXPECT_EQ(done, 48000u);
    EXPECT_OK((*out)->drain(2s));
  });
  const auto x = collect(**loop, 1000ms);
  writer.join();
  EXPECT_GT(power_at(x, 660), 100 * power_at(x, 1000));
}

TEST_F(PulseCapture, ThePerProcessLoopbackTakesOneProgramsSoundAndNotAnothers) {
  const auto a440 = tone_file(440, 4);
  const auto b880 = tone_file(880, 4);
  const auto speakers = wake_speakers();
  // A plays through a shell, so its sound comes from a child of the process
  // captured; B plays beside it.
  const pid_t a = spawn({"sh", "-c", "paplay '" + a440 + "'; sleep 5"});
  const pid_t b = play(b880);
  (void)b;
  auto s = audio_.open_process_loopback(static_cast<std::uint32_t>(a));
  ASSERT_OK(s);
  ASSERT_TRUE(wait_playing(a));
  drain(**s);
  const auto x = collect(**s, 3500ms);
  ASSERT_GT(x.size(), 2u * 2 * 48000);  // continuous, silence included
  EXPECT_GT(power_at(x, 440), 1e-4);
  EXPECT_GT(power_at(x, 440), 100 * power_at(x, 880));
}

TEST_F(PulseCapture, ThePerProcessLoopbackFollowsAProgramThatStartsPlayingLater) {
  const auto tone = tone_file(600, 4);
  const auto speakers = wake_speakers();
  const pid_t a = spawn({"sh", "-c", "sleep 0.5; paplay '" + tone + "'"});
  auto s = audio_.open_process_loopback(static_cast<std::uint32_t>(a));
  ASSERT_OK(s);
  ASSERT_TRUE(wait_playing(a));
  drain(**s);
  const auto x = collect(**s, 3500ms);
  EXPECT_GT(power_at(x, 600), 1e-4);
}

TEST_F(PulseCapture, ThePerProcessLoopbackFollowsAProgramWhoseSoundMovesToAnotherOutput) {
  const auto tone = tone_file(700, 6);
  // At paplay's default latency a null sink renders about 2 s ahead, and a
  // monitor attached meanwhile hears nothing until the next render: the
  // re-attached one missed most of its second and a half. A meeting
  // program's playback asks for far less.
  const pid_t a = spawn({"paplay", "--latency-msec=100", tone});
  ASSERT_TRUE(wait_playing(a));
  auto s = audio_.open_process_loopback(static_cast<std::uint32_t>(a));
  ASSERT_OK(s);
  (void)collect(**s, 1500ms);
  // Move the program's stream to the other output: its monitor stream dies
  // with the move and has to be attached again on the new sink.
  const std::string move = "pactl list sink-inputs | awk '/^Sink Input #/ {idx=substr($3,2)} "
                           "/application.process.id = \"" + std::to_string(a) + "\"/ {print idx}' | "
                           "head -1 | xargs -r -I{} pactl move-sink-input {} " + env("TALVORO_TEST_PULSE_MIC_FEED");
  ASSERT_EQ(std::system(move.c_str()), 0);
  (void)collect(**s, 1000ms);  // re-attaching starts late, like any new monitor
  const auto after = collect(**s, 1500ms);
  EXPECT_GT(power_at(after, 700), 1e-4);
}

// The streams open at one time share a connection: closing any of them leaves
// the others capturing, and a stream opened later joins them.
TEST_F(PulseCapture, StreamsOpenTogetherKeepCapturingWhenOthersClose) {
  const auto mic_tone = tone_file(1000, 10);
  const auto program_tone = tone_file(1500, 10);
  auto mic = audio_.open_microphone(std::nullopt);
  ASSERT_OK(mic);
  wait_first_packet(**mic);
  auto whole_pc = audio_.open_system_loopback();
  ASSERT_OK(whole_pc);
  const pid_t a = play(program_tone);
  auto first = audio_.open_process_loopback(static_cast<std::uint32_t>(a));
  ASSERT_OK(first);
  const pid_t to_mic = play(mic_tone, env("TALVORO_TEST_PULSE_MIC_FEED"));
  ASSERT_TRUE(wait_playing(a));
  ASSERT_TRUE(wait_playing(to_mic));
  drain(**mic);
  drain(**first);
  (void)collect(**first, 500ms);
  (*first)->close();
  (*whole_pc)->close();
  (void)collect(**mic, 300ms);  // what was queued while the others were read
  const auto heard = collect(**mic, 1000ms);
  EXPECT_GT(power_at(heard, 1000), 1e-3) << heard.size() / 2 << " frames";
  EXPECT_GT(power_at(heard, 1000), 100 * power_at(heard, 1500));

  // A new monitor of one program starts late, as in the tests above.
  auto second = audio_.open_process_loopback(static_cast<std::uint32_t>(a));
  ASSERT_OK(second);
  (*mic)->close();
  const auto program = collect(**second, 3500ms);
  EXPECT_GT(power_at(program, 1500), 1e-4);
  EXPECT_GT(power_at(program, 1500), 100 * power_at(program, 1000));
}

// With no microphone left, PulseAudio makes the speakers' monitor the
// default source and moves a microphone's stream there: the microphone
// channel would then hold the participants' sound a second time.
TEST_F(PulseCapture, AMicrophoneIsNeverTheSpeakersMonitor) {
  const std::string monitor = std::string(env("TALVORO_TEST_PULSE_SPEAKERS")) + ".monitor";
  const std::string extra_mic = "talvoro_mic_lepas";
  const std::string load = "pactl load-module module-remap-source source_name=" + extra_mic + " master=" +
                           env("TALVORO_TEST_PULSE_MIC_FEED") + ".monitor >/dev/null";
  ASSERT_EQ(std::system(load.c_str()), 0);
  struct Restore {
    std::string mic;
    ~Restore() {
      (void)std::system(("pactl set-default-source " + mic).c_str());
      (void)std::system("pactl list short modules | awk '/source_name=talvoro_mic_lepas/ {print $1}' | "
                        "xargs -r -n1 pactl unload-module");
    }
  } restore{env("TALVORO_TEST_PULSE_MIC")};
  ASSERT_EQ(std::system(("pactl set-default-source " + monitor).c_str()), 0);
  std::string now_default(256, '\0');
  if (FILE* f = ::popen("pactl get-default-source", "r")) {
    now_default.resize(std::fread(now_default.data(), 1, now_default.size(), f));
    ::pclose(f);
  }
  if (now_default.find(monitor) == std::string::npos) {
    GTEST_SKIP() << "this server does not make a monitor the default source";
  }

  // At the start: the default, and a microphone that is gone, are no microphone.
  EXPECT_FALSE(audio_.open_microphone(std::nullopt).ok());
  EXPECT_FALSE(audio_.open_microphone(std::string("mikrofon-yang-dicabut")).ok());

  // Mid-recording: the microphone is unplugged while the speakers play.
  auto mic = audio_.open_microphone(extra_mic);
  ASSERT_OK(mic);
  wait_first_packet(**mic);
  ASSERT_TRUE(wait_playing(play(tone_file(1500, 10))));
  std::this_thread::sleep_for(300ms);
  const std::string unplug = "pactl list short modules | awk '/source_name=" + extra_mic +
                             "/ {print $1}' | xargs -r -n1 pactl unload-module";
  ASSERT_EQ(std::system(unplug.c_str()), 0);
  drain(**mic);
  // A moved stream, like an idle one, starts late.
  const auto after = collect(**mic, 3000ms);
  EXPECT_LT(power_at(after, 1500), 1e-6) << after.size() / 2 << " frames of the speakers' sound on the microphone";
}

// A second microphone that the tests plug in and out (a headset), with a
// feed of its own; taken out again at the end with the test microphone made
// the default once more.
class ExtraMicrophone {
 public:
  explicit ExtraMicrophone(std::string name) : name_(std::move(name)) {
    const std::string load = "pactl load-module module-null-sink sink_name=" + feed() +
                             " rate=48000 channels=2 format=float32le >/dev/null";
    loaded_ = std::system(load.c_str()) == 0 && plug();
  }
  ~ExtraMicrophone() {
    (void)std::system(("pactl set-default-source " + std::string(env("TALVORO_TEST_PULSE_MIC"))).c_str());
    unplug();
    (void)std::system(("pactl list short modules | awk '/sink_name=" + feed() +
                       "( |$)/ {print $1}' | xargs -r -n1 pactl unload-module")
                          .c_str());
  }
  ExtraMicrophone(const ExtraMicrophone&) = delete;
  ExtraMicrophone& operator=(const ExtraMicrophone&) = delete;

  bool loaded() const { return loaded_; }
  const std::string& name() const { return name_; }
  std::string feed() const { return name_ + "_umpan"; }
  bool plug() {
    const std::string load = "pactl load-module module-remap-source source_name=" + name_ + " master=" + feed() +
                             ".monitor source_properties=device.description=Headset >/dev/null";
    return std::system(load.c_str()) == 0;
  }
  void unplug() {
    (void)std::system(("pactl list short modules | awk '/source_name=" + name_ +
                       "( |$)/ {print $1}' | xargs -r -n1 pactl unload-module")
                          .c_str());
  }

 private:
  std::string name_;
  bool loaded_ = false;
};

// The server's default of `kind`, "sink" or "source".
std::string default_device(const std::string& kind) {
  std::string out(256, '\0');
  if (FILE* f = ::popen(("pactl get-default-" + kind).c_str(), "r")) {
    out.resize(std::fread(out.data(), 1, out.size(), f));
    ::pclose(f);
  } else {
    out.clear();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\0')) out.pop_back();
  return out;
}
std::string default_sink() { return default_device("sink"); }

// Makes `name` the default of `kind` ("sink": the output, "source": the
// microphone), as the desktop's sound menu does. A session manager takes up a
// new device a moment after it appears, and a default set before that is lost.
bool make_default(const std::string& kind, const std::string& name) {
  for (int i = 0; i < 100; ++i) {
    if (std::system(("pactl set-default-" + kind + " " + name + " 2>/dev/null").c_str()) == 0 &&
        default_device(kind) == name) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}
bool make_default_sink(const std::string& sink) { return make_default("sink", sink); }
bool make_default_source(const std::string& source) { return make_default("source", source); }

// The microphone chosen in the settings records, whichever is the default:
// the server moves the streams of its default source to a new default, and
// the chosen one's is taken back. Its tone is 1500 Hz, and the test
// microphone's is 1000 Hz.
TEST_F(PulseCapture, AChosenMicrophoneKeepsRecordingWhenTheDefaultChanges) {
  ExtraMicrophone headset("talvoro_headset");
  ASSERT_TRUE(headset.loaded());
  ASSERT_TRUE(wait_playing(play(tone_file(1000, 15), env("TALVORO_TEST_PULSE_MIC_FEED"))));
  const std::string headset_feed = headset.feed();
  ASSERT_TRUE(wait_playing(play(tone_file(1500, 15), headset_feed.c_str())));
  ASSERT_TRUE(make_default_source(headset.name()));
  auto mic = audio_.open_microphone(headset.name());
  ASSERT_OK(mic);
  wait_first_packet(**mic);

  ASSERT_TRUE(make_default_source(env("TALVORO_TEST_PULSE_MIC")));
  (void)collect(**mic, 1000ms);  // the moves, and a moved stream starts late
  const auto after = collect(**mic, 2000ms);
  EXPECT_GT(after.size() / 2, 48000u) << "the capture ended";
  EXPECT_GT(power_at(after, 1500), 100 * power_at(after, 1000)) << "the new default records";
}

// Unplugged, the chosen microphone gives way to the default one, and when it
// is plugged in again the recording is back on it.
TEST_F(PulseCapture, AChosenMicrophoneUnpluggedAndPluggedInAgainRecordsAgain) {
  ExtraMicrophone headset("talvoro_headset");
  ASSERT_TRUE(headset.loaded());
  ASSERT_TRUE(wait_playing(play(tone_file(1000, 15), env("TALVORO_TEST_PULSE_MIC_FEED"))));
  const std::string headset_feed = headset.feed();
  ASSERT_TRUE(wait_playing(play(tone_file(1500, 15), headset_feed.c_str())));
  auto mic = audio_.open_microphone(headset.name());
  ASSERT_OK(mic);
  wait_first_packet(**mic);
  drain(**mic);
  const auto chosen = collect(**mic, 1000ms);
  EXPECT_GT(power_at(chosen, 1500), 100 * power_at(chosen, 1000));

  headset.unplug();
  (void)collect(**mic, 1000ms);
  const auto unplugged = collect(**mic, 1500ms);
  EXPECT_GT(unplugged.size() / 2, 24000u) << "the capture ended";
  EXPECT_GT(power_at(unplugged, 1000), 100 * power_at(unplugged, 1500)) << "the default does not record";

  ASSERT_TRUE(headset.plug());
  (void)collect(**mic, 1000ms);
  const auto plugged_in = collect(**mic, 2000ms);
  EXPECT_GT(plugged_in.size() / 2, 48000u) << "the capture ended";
  EXPECT_GT(power_at(plugged_in, 1500), 100 * power_at(plugged_in, 1000)) << "not back on the chosen microphone";
}

// A second output that the tests plug in (a headset), taken out again at the
// end with the speakers made the default once more.
class ExtraOutput {
 public:
  explicit ExtraOutput(std::string name) : name_(std::move(name)) {
    const std::string load = "pactl load-module module-null-sink sink_name=" + name_ +
                             " rate=48000 channels=2 format=float32le >/dev/null";
    loaded_ = std::system(load.c_str()) == 0;
  }
  ~ExtraOutput() {
    (void)std::system(("pactl set-default-sink " + std::string(env("TALVORO_TEST_PULSE_SPEAKERS"))).c_str());
    unplug();
  }
  ExtraOutput(const ExtraOutput&) = delete;
  ExtraOutput& operator=(const ExtraOutput&) = delete;

  bool loaded() const { return loaded_; }
  const std::string& name() const { return name_; }
  void unplug() {
    (void)std::system(("pactl list short modules | awk '/sink_name=" + name_ +
                       "( |$)/ {print $1}' | xargs -r -n1 pactl unload-module")
                          .c_str());
  }

 private:
  std::string name_;
  bool loaded_ = false;
};

// A headset plugged in mid-meeting becomes the default output: what the PC
// plays is then played there, and the whole-PC capture has to hear it.
TEST_F(PulseCapture, TheWholePcLoopbackFollowsANewDefaultOutput) {
  ExtraOutput headset("talvoro_headset");
  ASSERT_TRUE(headset.loaded());
  auto pc = audio_.open_system_loopback();
  ASSERT_OK(pc);
  wait_first_packet(**pc);
  // Both outputs play, so that neither starts late once it is listened to.
  // (The server moves the speakers' player to the new default too.)
  const pid_t on_speakers = spawn({"paplay", "--latency-msec=100",
                                   std::string("--device=") + env("TALVORO_TEST_PULSE_SPEAKERS"), tone_file(1000, 10)});
  const pid_t on_headset = spawn({"paplay", "--latency-msec=100", "--device=" + headset.name(), tone_file(1500, 10)});
  ASSERT_TRUE(wait_playing(on_speakers));
  ASSERT_TRUE(wait_playing(on_headset));
  drain(**pc);
  const auto before = collect(**pc, 1000ms);
  EXPECT_GT(power_at(before, 1000), 100 * power_at(before, 1500));

  ASSERT_TRUE(make_default_sink(headset.name()));
  (void)collect(**pc, 1000ms);  // the move, and a new monitor starts late
  const auto after = collect(**pc, 1500ms);
  EXPECT_GT(after.size() / 2, 48000u) << "the capture ended";
  EXPECT_GT(power_at(after, 1500), 1e-4) << after.size() / 2 << " frames, none of the new output's sound";
}

// When the output goes away, PulseAudio moves the streams of its monitor to
// the default source, which is the microphone: the participants' channel
// would then hold the user's own voice a second time. The capture goes on
// with the output the PC now plays to.
TEST_F(PulseCapture, TheWholePcLoopbackMovesToTheNewDefaultOutputWhenItsOutputGoes) {
  ExtraOutput output("talvoro_speaker_lepas");
  ASSERT_TRUE(output.loaded());
  ASSERT_TRUE(make_default_sink(output.name()));
  auto pc = audio_.open_system_loopback();
  ASSERT_OK(pc);
  wait_first_packet(**pc);
  ASSERT_TRUE(wait_playing(play(tone_file(1000, 10), env("TALVORO_TEST_PULSE_MIC_FEED"))));
  ASSERT_TRUE(wait_playing(spawn({"paplay", "--latency-msec=100", "--device=" + output.name(), tone_file(700, 10)})));
  std::this_thread::sleep_for(300ms);
  output.unplug();
  // The server picks the new default output; the tone played there is what
  // the PC plays now.
  std::string now_default;
  for (int i = 0; i < 100 && (now_default.empty() || now_default == output.name()); ++i) {
    std::this_thread::sleep_for(50ms);
    now_default = default_sink();
  }
  ASSERT_NE(now_default, output.name());
  ASSERT_NE(now_default, env("TALVORO_TEST_PULSE_MIC_FEED")) << "the microphone's feed became the default output";
  ASSERT_TRUE(wait_playing(spawn({"paplay", "--latency-msec=100", "--device=" + now_default, tone_file(1500, 10)})));
  drain(**pc);
  (void)collect(**pc, 1000ms);  // the move, and a new monitor starts late
  const auto after = collect(**pc, 1500ms);
  EXPECT_GT(after.size() / 2, 48000u) << "the capture ended";
  EXPECT_GT(power_at(after, 1500), 1e-4) << after.size() / 2 << " frames, none of the new output's sound";
  EXPECT_GT(power_at(after, 1500), 100 * power_at(after, 1000)) << "the microphone on the PC's sound";
}

// A suspended source sends nothing; what it sends after its resume was
// captured then, not where the audio before the suspend ended (the recording
// would lay it over the silence it padded meanwhile and drop it).
TEST_F(PulseCapture, AfterASuspendTheMicrophonesAudioIsPlacedWhenItArrives) {
  const std::string mic = env("TALVORO_TEST_PULSE_MIC");
  struct Resume {
    std::string mic;
    ~Resume() {
      (void)std::system(("pactl suspend-source " + mic + " 0").c_str());
      // On pipewire-pulse a remapped source suspended and resumed on a loaded
      // machine can stay silent for the rest of the server's life (its links
      // stand, nothing flows; pactl and parec alone show it), and every later
      // microphone test would hear nothing. The test set-up's microphone is
      // loaded again as it was, and made the default again.
      const std::string reload = "MIC='" + mic + R"sh(' sh -c '
        pactl info | grep -q "on PipeWire" || exit 0
        line=$(pactl list short modules |
          grep -E "module-remap-source[[:space:]](.*[[:space:]])?source_name=$MIC([[:space:]]|$)" | head -n 1)
        [ -n "$line" ] || exit 0
        pactl unload-module "$(printf "%s" "$line" | cut -f1)" &&
          pactl load-module module-remap-source $(printf "%s" "$line" | cut -f3) >/dev/null || exit 1
        for _ in $(seq 1 100); do
          pactl set-default-source "$MIC" 2>/dev/null && [ "$(pactl get-default-source)" = "$MIC" ] && exit 0
          sleep 0.05
        done
        exit 1')sh";
      EXPECT_EQ(std::system(reload.c_str()), 0) << "the microphone was not loaded again";
    }
  } resume{mic};
  auto s = audio_.open_microphone(std::nullopt);
  ASSERT_OK(s);
  wait_first_packet(**s);
  play(tone_file(1000, 10), env("TALVORO_TEST_PULSE_MIC_FEED"));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(std::system(("pactl suspend-source " + mic + " 1").c_str()), 0);
  std::this_thread::sleep_for(2000ms);
  drain(**s);
  ASSERT_EQ(std::system(("pactl suspend-source " + mic + " 0").c_str()), 0);
  std::int64_t worst = 0;
  int packets = 0;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    CapturePacket p;
    const auto st = (*s)->read(p, 100ms);
    ASSERT_NE(st, ReadStatus::ended);
    if (st != ReadStatus::packet || !p.time_100ns) continue;
    ++packets;
    const std::int64_t end = *p.time_100ns + static_cast<std::int64_t>(p.samples.size() / 2) * 10'000'000 / 48000;
    worst = std::max(worst, audio_.capture_clock_now() - end);
  }
  EXPECT_GT(packets, 0);
  EXPECT_LT(worst, 5'000'000) << "audio placed " << worst / 10'000 << " ms before its arrival";
}

// A reader held up longer than the capture keeps audio (the program stopped
// while the clock ran on) gets what was kept and then the jump, not the whole
// time as one packet of silence.
TEST_F(PulseCapture, APerProcessLoopbackReadAfterALongHoldUpSkipsTheTimeMissed) {
  const auto tone = tone_file(500, 20);
  const auto speakers = wake_speakers();
  const pid_t a = play(tone);
  auto s = audio_.open_process_loopback(static_cast<std::uint32_t>(a));
  ASSERT_OK(s);
  ASSERT_TRUE(wait_playing(a));
  drain(**s);
  std::this_thread::sleep_for(12s);
  CapturePacket kept;
  ASSERT_EQ((*s)->read(kept, 1000ms), ReadStatus::packet);
  ASSERT_TRUE(kept.time_100ns);
  EXPECT_LE(kept.samples.size(), 2u * 10 * 48000) << "at most what the capture keeps";
  const std::int64_t kept_end = *kept.time_100ns + static_cast<std::int64_t>(kept.samples.size() / 2) * 10'000'000 / 48000;
  CapturePacket next;
  ASSERT_EQ((*s)->read(next, 1000ms), ReadStatus::packet);
  ASSERT_TRUE(next.time_100ns);
  EXPECT_GT(*next.time_100ns - kept_end, 10'000'000) << "the time missed is skipped";
  EXPECT_LT(audio_.capture_clock_now() - *next.time_100ns, 5'000'000) << "and the stream is back at the present";
}

TEST_F(PulseCapture, APerProcessLoopbackOfAMissingProcessFails) {
  EXPECT_FALSE(audio_.open_process_loopback(0x7ffffff0u).ok());
  EXPECT_OK(audio_.probe_process_loopback());
}

}  // namespace
}  // namespace talvoro::platform
