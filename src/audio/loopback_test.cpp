/*
 * Tests the probe against a simulated audio platform, first with an answer that changes later,
 * then with eight callers at once.
 */
#include "src/audio/loopback.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_audio.h"

namespace talvoro::audio {
namespace {

TEST(ProcessLoopbackSupport, ProbesOnceAndKeepsTheAnswerForTheRun) {
  platform::SimAudioPlatform audio;
  ProcessLoopbackSupport support(audio);
  EXPECT_TRUE(support.get());
  // A second probe would now fail and turn the answer to false.
  audio.fail("probe_process_loopback", "tidak didukung");
  EXPECT_TRUE(support.get());  // cached
}

TEST(ProcessLoopbackSupport, AFailedProbeMeansUnsupportedAndConcurrentCallersAgree) {
  platform::SimAudioPlatform audio;
  audio.fail("probe_process_loopback", "tidak didukung");
  ProcessLoopbackSupport support(audio);
  std::vector<std::thread> callers;
  // -1 is neither answer, so a slot left unwritten fails the check for 0.
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { answers[static_cast<std::size_t>(i)] = support.get(); });
  for (auto& t : callers) t.join();
  for (const int a : answers) EXPECT_EQ(a, 0);
}

}  // namespace
}  // namespace talvoro::audio
