/*
 * Checks the microphone test, its level meter and the test tone of the device service on a
 * simulated sound platform and clock. The fixture wires one service to the fakes; the tests push
 * samples into a simulated stream, end it, or race several starts, and read the outcome from the
 * recorded "audio:level" events or the count of open streams. The service works on threads of its
 * own, so levels are polled within a real-time bound, and the monitor is stopped and idle awaited
 * before a test ends.
 */
#include "src/recording/devices.h"

#include <algorithm>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/base/json.h"
#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_time_source.h"
#include "tests/support/recording_event_sink.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

// The device services alone on the simulated platform, with short passes.
// The clock of the level events is moved on by the test as it polls.
class DevicesTest : public ::testing::Test {
 protected:
  DevicesTest() { audio.set_devices({{"mik-1", "Mikrofon USB", true}}); }

  platform::SimAudioPlatform audio;
  platform::SimTimeSource time;
  testing_support::RecordingEventSink events;
  MicPermissionCell permission;
  LoopbackSupportCache loopback{audio, 1000ms};
  AudioDevicesDeps deps(std::chrono::milliseconds tone_step = 2ms) {
    return AudioDevicesDeps{.audio = audio,
                            .time = time,
                            .events = events,
                            .permission = permission,
                            .loopback = loopback,
                            .test_pass = 2ms,
                            .tone_step = tone_step};
  }
  // Declared after the members it is handed by deps(): members are built in declaration order and
  // destroyed in reverse, so the fakes exist before the service and outlast it.
  AudioDevices dev{deps()};

  std::optional<double> last_anda() const {
    // No event yet gives nullopt, so a poll can tell "nothing emitted" from a level of 0.
    const auto levels = events.payloads("audio:level");
    if (levels.empty()) return std::nullopt;
    return Json::parse(levels.back()).at("anda").get<double>();
  }
  // Polls the level events (real time, bounded) until `pred` holds of the last "anda".
  template <class Pred>
  bool wait_for_anda(Pred pred, std::chrono::milliseconds bound = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      // Two clocks run here: the bound counts real time, so a level that does not come fails the
      // test after about 3 s, while the simulated clock gains 50 ms on each poll.
      time.advance(50ms);
      if (auto a = last_anda(); a && pred(*a)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(DevicesTest, TheMeterFollowsTheMicrophoneAfterTheWallClockIsPutBack) {
  dev.start_mic_test(std::nullopt);
  auto feed = audio.feed(platform::SimStreamKind::microphone);
  platform::CapturePacket packet;
  packet.samples.assign(2 * 4800, 0.6f);
  feed->push(packet);
  ASSERT_TRUE(wait_for_anda([](double a) { return a == 1.0; }));
  // Seven hours back is 25'200'000 ms. The polls that follow, at most about 600 of 50 ms, add some
  // 30 s, so pacing tied to the wall clock could not catch up within the bound.
  time.set_epoch_ms(time.now_epoch_ms() - 7 * 3'600'000);  // time sync puts the clock right
  packet.samples.assign(2 * 4800, 0.0f);
  feed->push(packet);
  EXPECT_TRUE(wait_for_anda([](double a) { return a == 0.0; })) << "last level " << last_anda().value_or(-1);
  dev.stop_level_monitor();
  EXPECT_TRUE(dev.wait_idle(3000ms));
}

TEST_F(DevicesTest, AMicrophoneThatVanishesDuringTheTestShowsSilence) {
  dev.start_mic_test(std::nullopt);
  auto feed = audio.feed(platform::SimStreamKind::microphone);
  platform::CapturePacket loud;
  loud.samples.assign(2 * 4800, 0.6f);  // above -6 dBFS: level 1
  feed->push(loud);
  ASSERT_TRUE(wait_for_anda([](double a) { return a == 1.0; }));
  feed->end();  // unplugged
  EXPECT_TRUE(wait_for_anda([](double a) { return a == 0.0; })) << "last level " << last_anda().value_or(-1);
  dev.stop_level_monitor();
  EXPECT_TRUE(dev.wait_idle(3000ms));
}

TEST_F(DevicesTest, StartsThatRaceLeaveOnlyOneTestWhichTheStopEnds) {
  constexpr int kStarters = 4;
  for (int round = 0; round < 100; ++round) {
    // The barrier holds the four threads until the last has arrived, so that their starts overlap.
    std::barrier go(kStarters);
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarters; ++i) {
      starters.emplace_back([&] {
        go.arrive_and_wait();
        dev.start_mic_test(std::nullopt);
      });
    }
    // The four starts have returned before the single stop, which must therefore reach whichever
    // test is left.
    for (auto& t : starters) t.join();
    dev.stop_level_monitor();
    ASSERT_TRUE(dev.wait_idle(3000ms)) << "a test that no stop reaches still runs, round " << round;
  }
  EXPECT_EQ(audio.open_streams(), 0);
}

TEST_F(DevicesTest, TheMicrophoneTestCarriesTheToneLevelSoTheToneMeterHoldsBetweenSteps) {
  // A tone step of 100 ms against test passes of 2 ms leaves room for several meter events between
  // two steps, which the counts below rely on.
  AudioDevices slow_tone{deps(100ms)};
  slow_tone.start_mic_test(std::nullopt);
  slow_tone.play_test_tone();
  const auto until = std::chrono::steady_clock::now() + 5000ms;
  while (slow_tone.tone_playing() && std::chrono::steady_clock::now() < until) {
    time.advance(50ms);  // lets the test emit on every pass
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(slow_tone.tone_playing());
  slow_tone.stop_level_monitor();
  // Waiting for idle comes before reading the events, so the last entry is the final one.
  ASSERT_TRUE(slow_tone.wait_idle(3000ms));

  std::vector<float> peserta;
  for (const auto& p : events.payloads("audio:level")) peserta.push_back(Json::parse(p).at("peserta").get<float>());
  // From the tone's second step on: a test pass that read the level just
  // before the first step may still emit its 0 after that step's event.
  const auto first = std::find(peserta.begin(), peserta.end(), 0.72f);
  const auto last_step = std::find(peserta.begin(), peserta.end(), 0.25f);
  ASSERT_NE(first, peserta.end());
  ASSERT_NE(last_step, peserta.end());
  // The range is half open: it runs from the first 0.72 up to, but not including, the first 0.25,
  // so the 0 that closes the tone is not counted.
  EXPECT_EQ(std::count(first, last_step, 0.0f), 0) << "the tone meter fell to 0 while the tone played";
  EXPECT_GT(std::distance(first, last_step), 4) << "the test emitted between the tone's steps";
  EXPECT_EQ(peserta.back(), 0.0f);
}

}  // namespace
}  // namespace talvoro
