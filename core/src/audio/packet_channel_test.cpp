#include "core/src/audio/packet_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;

platform::CapturePacket packet(std::vector<float> samples) { return {std::nullopt, std::move(samples)}; }

TEST(PacketChannel, SpentBuffersGoBackToTheSenderWithTheirRoom) {
  PacketChannel channel;
  EXPECT_EQ(channel.take_buffer().capacity(), 0u);  // nothing spent yet
  ASSERT_TRUE(channel.send(packet(std::vector<float>(9600, 0.5f))));
  const float* storage = nullptr;
  channel.drain([&](const platform::CapturePacket& p) { storage = p.samples.data(); });
  auto again = channel.take_buffer();
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), 9600u);
  EXPECT_EQ(again.data(), storage);  // the same memory, not a new allocation
  channel.close_receiver();
  EXPECT_FALSE(channel.send(packet({1.0f})));
}

std::vector<float> ms_of_audio(int ms) { return std::vector<float>(std::size_t(ms) * 48 * 2, 0.25f); }

TEST(PacketChannel, ABlockOfAudioOnEitherChannelWakesTheSharedDoorbell) {
  auto bell = std::make_shared<Doorbell>();
  PacketChannel mic(bell);
  PacketChannel others(bell);
  std::thread sender([&] {
    // Four 20 ms pieces are not yet a block; the fifth is.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(5ms);
      (void)others.send(packet(ms_of_audio(20)));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  bell->wait(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  sender.join();
  int seen = 0;
  mic.drain([&](const platform::CapturePacket&) { ++seen; });
  others.drain([&](const platform::CapturePacket&) { ++seen; });
  EXPECT_GE(seen, 5);
  // A ring before the wait is not lost.
  (void)mic.send(packet(ms_of_audio(100)));
  const auto before = std::chrono::steady_clock::now();
  bell->wait(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// A wait for one stream ends on its ring only; a wait for both, once each
// rang. Rings of streams not waited for are not kept for the next wait (the
// reader drains every stream after each wait).
TEST(Doorbell, AWaitEndsOnTheRingsOfTheStreamsItIsFor) {
  using Until = Doorbell::Until;
  auto took = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
  };
  Doorbell bell;
  bell.ring(Doorbell::kPeserta);
  EXPECT_GE(took([&] { bell.wait(50ms, Doorbell::kMic); }), 50ms);
  bell.ring(Doorbell::kPeserta);
  EXPECT_LT(took([&] { bell.wait(10s); }), 5s);
  EXPECT_GE(took([&] { bell.wait(50ms); }), 50ms);  // that ring was spent
  bell.ring(Doorbell::kMic);
  EXPECT_GE(took([&] { bell.wait(50ms, Doorbell::kAny, Until::every); }), 50ms);

  std::atomic<bool> mic_rang{false};
  std::thread ringer([&] {
    std::this_thread::sleep_for(5ms);
    bell.ring(Doorbell::kPeserta);
    std::this_thread::sleep_for(20ms);
    mic_rang = true;
    bell.ring(Doorbell::kMic);
  });
  EXPECT_LT(took([&] { bell.wait(10s, Doorbell::kAny, Until::every); }), 5s);
  EXPECT_TRUE(mic_rang.load());
  ringer.join();
}

}  // namespace
}  // namespace talvoro::audio
