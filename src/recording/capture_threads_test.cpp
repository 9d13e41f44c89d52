#include "src/recording/capture_threads.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_time_source.h"
#include "tests/support/fake_audio_sinks.h"

namespace talvoro::audio {
namespace {

using platform::CapturePacket;
using platform::SimCaptureFeed;
using platform::SimAudioPlatform;
using platform::SimStreamKind;
using testing_support::RecordingEncoderSink;
using testing_support::RecordingLevelSink;
using testing_support::RecordingLiveSink;

constexpr std::int64_t kStart = 40'000'000'000;

CapturePacket constant(std::int64_t first_frame, std::size_t frames, float v) {
  return {kStart + first_frame * 10'000'000 / 48000, std::vector<float>(2 * frames, v)};
}

struct StatusLog {
  std::vector<std::pair<PesertaSumber, bool>> calls;
  LoopbackStatusFn fn() {
    return [this](PesertaSumber s, bool f) { calls.emplace_back(s, f); };
  }
};

TEST(ParticipantCapture, ChoosesTheCaptureAndWhetherItFellBack) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> pid;
    bool whole_pc;
    bool process_exists;
    bool system_fails;
    PesertaSumber sumber;
    bool fallback;
    std::optional<SimStreamKind> opened;
  };
  const Case cases[] = {
      {"meeting program's tree", 77, false, true, false, PesertaSumber::aplikasi, false, SimStreamKind::process_loopback},
      {"meeting process gone", 77, false, false, false, PesertaSumber::suara_pc, true, SimStreamKind::system_loopback},
      {"whole PC chosen", 77, true, true, false, PesertaSumber::suara_pc, false, SimStreamKind::system_loopback},
      {"no process known", std::nullopt, false, true, false, PesertaSumber::suara_pc, false, SimStreamKind::system_loopback},
      {"no process, no output", std::nullopt, false, true, true, PesertaSumber::suara_pc, true, std::nullopt},
      {"whole PC, no output", std::nullopt, true, true, true, PesertaSumber::suara_pc, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimAudioPlatform audio;
    if (c.process_exists) audio.set_processes({77});
    if (c.system_fails) audio.fail("open_system_loopback", "tidak ada perangkat keluaran");
    ParticipantStream p = open_participant_stream(audio, c.pid, c.whole_pc);
    EXPECT_EQ(p.source, c.sumber);
    EXPECT_EQ(p.fallback, c.fallback);
    EXPECT_EQ(p.stream != nullptr, c.opened.has_value());
    const auto opens = audio.opens();
    if (c.opened) {
      ASSERT_EQ(opens.size(), 1u);
      EXPECT_EQ(opens[0].kind, *c.opened);
    } else {
      EXPECT_TRUE(opens.empty());
    }
    p.stream.reset();
    EXPECT_EQ(audio.open_streams(), 0);
  }
}

// The encoder sink is released by the thread; these tests read what it got
// through a sink that outlives it.
class KeepingEncoder final : public EncoderSink {
 public:
  explicit KeepingEncoder(RecordingEncoderSink& into) : into_(into) {}
  Status push_channels(std::span<const std::int16_t> a, std::span<const std::int16_t> b) override {
    return into_.push_channels(a, b);
  }
  Status flush_pages() override { return into_.flush_pages(); }
  Status finish() override { return into_.finish(); }

 private:
  RecordingEncoderSink& into_;
};

struct Thread {
  SimAudioPlatform audio;
  platform::SimTimeSource time;
  RecordingEncoderSink enc;
  RecordingLiveSink live;
  RecordingLevelSink level;
  StatusLog status;
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>(false);
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::thread> thread;
  RecordingOutcome outcome;
  std::chrono::milliseconds pass_interval{2};
  std::chrono::milliseconds reopen_interval{5};
  std::mutex lost_m;
  std::vector<std::pair<LostStream, bool>> lost;  // with whether the other stream was missing too
  std::atomic<bool> finished{false};

  explicit Thread(bool ready_notices) {
    audio.set_ready_notices(ready_notices);
    audio.set_clock(kStart);
    audio.set_devices({{"mic-a", "Mikrofon A", false}, {"mic-b", "Mikrofon B", true}});
    audio.set_processes({4242});
  }
  void start(std::optional<std::string> mik, std::optional<std::uint32_t> pid, bool whole_pc = false,
             std::optional<CaptureStreams> streams = std::nullopt) {
    RecordingThreadArgs a;
    a.streams = std::move(streams);
    a.audio = &audio;
    a.time = &time;
    a.recording_id = "rec-1-000000000000";
    a.encoder = std::make_unique<KeepingEncoder>(enc);
    a.mik_id = std::move(mik);
    a.pid = pid;
    a.whole_pc = whole_pc;
    a.peserta_cell = std::make_shared<PesertaSumberCell>(PesertaSumber::aplikasi);
    a.stop = stop;
    a.paused = paused;
    a.live = &live;
    a.level = &level;
    a.on_loopback_status = status.fn();
    a.pass_interval = pass_interval;
    a.reopen_interval = reopen_interval;
    a.on_stream_lost = [this](LostStream which, bool other_missing) {
      std::lock_guard g(lost_m);
      lost.emplace_back(which, other_missing);
    };
    thread.emplace(
        [this](RecordingThreadArgs args) {
          outcome = capture_pipeline_thread(std::move(args));
          finished.store(true);
        },
        std::move(a));
  }
  void stop_and_join() {
    stop->store(true);
    thread->join();
  }
  // A test that ends early, at a failed check, stops the thread while what
  // it writes to still exists.
  ~Thread() {
    if (thread && thread->joinable()) stop_and_join();
  }
  // Waits (really) until both capture streams are open, so neither stream is
  // padded for want of a thread that has not started yet.
  void wait_for_streams(int n) {
    for (int i = 0; i < 2000 && audio.open_streams() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::pair<LostStream, bool>> lost_copy() {
    std::lock_guard g(lost_m);
    return lost;
  }
  // Waits (really) until `done` holds, at most 4 s.
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  std::size_t opened(SimStreamKind kind) const {
    const auto o = audio.opens();
    return static_cast<std::size_t>(std::count_if(o.begin(), o.end(), [&](const auto& x) { return x.kind == kind; }));
  }
  // Waits (really) until the pipeline has handled `frames` frames of audio.
  void wait_for_live_offset(std::uint64_t samples) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(live.m_);
        if (!live.blocks.empty() && live.blocks.back().offset + 1600 >= samples) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// A stream whose server hands audio out late: the packets are read in turn,
// and the stop is raised once the first has been read. With ready notices,
// after the stop the rest arrive only while the reader waits for them.
class LateStream final : public platform::CaptureStream {
 public:
  LateStream(std::vector<CapturePacket> packets, StopFlag& stop, std::chrono::milliseconds delay,
             std::shared_ptr<std::atomic<bool>> closed, bool notices = false, std::function<void()> on_stop = {})
      : packets_(std::move(packets)),
        stop_(stop),
        delay_(delay),
        closed_(std::move(closed)),
        notices_(notices),
        on_stop_(std::move(on_stop)) {}
  bool notify_when_ready(ReadyFn ready, std::size_t) override {
    if (notices_) ready();  // the first packet is there
    return notices_;
  }
  platform::ReadStatus read(CapturePacket& out, std::chrono::milliseconds max_wait) override {
    if (next_ == packets_.size() || (notices_ && max_wait.count() == 0 && stop_.load())) {
      std::this_thread::sleep_for(std::min(max_wait, std::chrono::milliseconds(5)));
      return platform::ReadStatus::timed_out;
    }
    out = packets_[next_++];
    if (!stop_.load() && on_stop_) on_stop_();
    stop_.store(true);
    return platform::ReadStatus::packet;
  }
  void close() override { closed_->store(true); }
  std::chrono::milliseconds delivery_delay() const override { return delay_; }

 private:
  std::vector<CapturePacket> packets_;
  std::size_t next_ = 0;
  StopFlag& stop_;
  std::chrono::milliseconds delay_;
  std::shared_ptr<std::atomic<bool>> closed_;
  bool notices_;
  std::function<void()> on_stop_;
};

std::vector<CapturePacket> packets_around_the_stop() {
  return {constant(0, 38400, 0.1f), constant(38400, 4800, 0.2f), constant(43200, 4800, 0.3f),
          constant(48000, 4800, 0.4f)};
}

struct StopCase {
  const char* name;
  std::chrono::milliseconds delay;
  std::size_t frames_sent;
};
const StopCase kStopCases[] = {
    {"up to the stop", std::chrono::milliseconds(300), 48000},
    {"a stream that delivers at once", std::chrono::milliseconds(0), 38400},
};

// At the stop (1 s on the capture clock), the audio captured before it that
// is still on its way is read, and nothing after the packet that reaches it.
TEST(CaptureThread, AtTheStopReadsTheAudioStillOnItsWay) {
  for (const auto& c : kStopCases) {
    SCOPED_TRACE(c.name);
    SimAudioPlatform audio;
    audio.set_clock(kStart + 10'000'000);
    StopFlag stop{false};
    auto closed = std::make_shared<std::atomic<bool>>(false);
    LateStream stream(packets_around_the_stop(), stop, c.delay, closed);
    PacketChannel out;
    run_capture_thread(stop, stream, out, &audio);
    std::size_t frames = 0;
    out.drain([&](const CapturePacket& p) { frames += p.samples.size() / 2; });
    EXPECT_EQ(frames, c.frames_sent);
    EXPECT_TRUE(closed->load());
  }
}

// The same when the recording thread reads the stream itself: the file ends
// where the recording was stopped (16 kHz: a third of the frames).
TEST(RecordingThreadReadingDirectly, AtTheStopReadsTheAudioStillOnItsWay) {
  for (const auto& c : kStopCases) {
    SCOPED_TRACE(c.name);
    Thread t(true);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    CaptureStreams streams;
    // The recording starts at frame 0 and is stopped at 1 s.
    streams.mic = std::make_unique<LateStream>(packets_around_the_stop(), *t.stop, c.delay, closed, true,
                                               [&t] { t.audio.set_clock(kStart + 10'000'000); });
    t.start(std::nullopt, std::nullopt, true, std::move(streams));
    t.thread->join();
    EXPECT_EQ(t.enc.mic.size(), c.frames_sent / 3);
    EXPECT_TRUE(closed->load());
  }
}

// A stream fed by hand, one block per packet, that rings at each.
struct HandFed {
  std::mutex m;
  std::deque<CapturePacket> q;
  platform::CaptureStream::ReadyFn ready;

  void feed(CapturePacket p) {
    platform::CaptureStream::ReadyFn ring;
    {
      std::lock_guard g(m);
      q.push_back(std::move(p));
      ring = ready;
    }
    if (ring) ring();
  }
};

class HandFedStream final : public platform::CaptureStream {
 public:
  explicit HandFedStream(std::shared_ptr<HandFed> s) : s_(std::move(s)) {}
  bool notify_when_ready(ReadyFn ready, std::size_t) override {
    std::lock_guard g(s_->m);
    s_->ready = std::move(ready);
    return true;
  }
  platform::ReadStatus read(CapturePacket& out, std::chrono::milliseconds) override {
    std::lock_guard g(s_->m);
    if (s_->q.empty()) return platform::ReadStatus::timed_out;
    out = std::move(s_->q.front());
    s_->q.pop_front();
    return platform::ReadStatus::packet;
  }
  void close() override {}

 private:
  std::shared_ptr<HandFed> s_;
};

// A pass waits for every stream short of a block: blocks of one stream alone
// do not wake the thread, so a stream that is merely later is not padded over
// (its audio would then be dropped as already written).
TEST(RecordingThreadReadingDirectly, AStreamAheadDoesNotPadTheOtherOver) {
  Thread t(true);
  t.pass_interval = std::chrono::seconds(5);  // no pass from the bound meanwhile
  auto mic = std::make_shared<HandFed>();
  auto app = std::make_shared<HandFed>();
  CaptureStreams streams;
  streams.mic = std::make_unique<HandFedStream>(mic);
  streams.peserta.stream = std::make_unique<HandFedStream>(app);
  t.start(std::nullopt, std::nullopt, false, std::move(streams));
  mic->feed(constant(0, 4800, 0.25f));
  app->feed(constant(0, 4800, -0.5f));
  t.wait_for_live_offset(1600);
  mic->feed(constant(4800, 4800, 0.25f));
  mic->feed(constant(9600, 4800, 0.25f));  // two blocks ahead now
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app->feed(constant(4800, 4800, -0.5f));
  t.wait_for_live_offset(3200);
  t.stop->store(true);
  app->feed(constant(9600, 4800, -0.5f));  // wakes the thread for the stop
  t.thread->join();
  ASSERT_GE(t.enc.peserta.size(), 3200u);
  EXPECT_EQ(t.enc.peserta[2400], -16384);  // the participants' audio, not padding
  EXPECT_EQ(t.enc.mic[2400], 8192);
}

// A check that fails while the thread records is what the test reports, not
// a thread left running into a fixture that is gone.
void fail_while_recording() {
  Thread t(true);
  auto mic = t.audio.feed(SimStreamKind::microphone);
  t.start(std::string("mic-a"), std::nullopt);
  t.wait_for_streams(1);
  FAIL() << "a check that fails while recording";
}

TEST(RecordingThreadFixture, ACheckThatFailsWhileRecordingIsWhatTheTestReports) {
  EXPECT_FATAL_FAILURE(fail_while_recording(), "a check that fails while recording");
}

// Every case runs with streams the recording thread reads itself (they ring
// when a block is ready, as on PulseAudio) and with streams a capture thread
// reads for it (the per-program capture).
class RecordingThread : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Readers, RecordingThread, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReadDirectly" : "ThroughCaptureThreads"; });

TEST_P(RecordingThread, CapturesBothStreamsAndCompletesTheFileBeforeItReturns) {
  Thread t(GetParam());
  auto mic = t.audio.feed(SimStreamKind::microphone);
  auto app = t.audio.feed(SimStreamKind::process_loopback);
  t.start(std::string("mic-a"), 4242u);
  t.wait_for_streams(2);
  for (int i = 0; i < 50; ++i) {
    mic->push(constant(i * 960, 960, 0.25f));
    app->push(constant(i * 960, 960, -0.5f));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.wait_for_live_offset(16000);
  t.stop_and_join();
  EXPECT_EQ(t.enc.finishes, 1);
  EXPECT_EQ(t.enc.mic.size(), 16000u);
  EXPECT_EQ(t.enc.peserta.size(), 16000u);
  // 0.25 and -0.5 of full scale; which stream's thread starts first is up to
  // the scheduler (the other is padded until it comes), so look at the end.
  EXPECT_EQ(t.enc.mic[15000], 8192);
  EXPECT_EQ(t.enc.peserta[15000], -16384);
  EXPECT_FALSE(t.outcome.write_error.has_value());
  ASSERT_EQ(t.status.calls.size(), 1u);
  EXPECT_EQ(t.status.calls[0], std::make_pair(PesertaSumber::aplikasi, false));
  const auto opens = t.audio.opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(t.audio.open_streams(), 0);  // both capture streams closed at the stop
  EXPECT_FALSE(t.level.snapshot().empty());
}

// A clock put right while recording (a PC that booted with the hardware clock
// in local time, corrected by time sync minutes later) must not stop the meter.
TEST_P(RecordingThread, TheLevelGoesOnAfterTheWallClockIsPutBack) {
  Thread t(GetParam());
  auto mic = t.audio.feed(SimStreamKind::microphone);
  auto app = t.audio.feed(SimStreamKind::process_loopback);
  t.start(std::string("mic-a"), 4242u);
  t.wait_for_streams(2);
  // Moves the clocks on (and really waits) until the meter has had `n` more levels.
  auto levels_go_on = [&](std::size_t n) {
    const auto wanted = t.level.snapshot().size() + n;
    for (int i = 0; i < 1000 && t.level.snapshot().size() < wanted; ++i) {
      t.time.advance(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return t.level.snapshot().size() >= wanted;
  };
  ASSERT_TRUE(levels_go_on(3));
  t.time.set_epoch_ms(t.time.now_epoch_ms() - 7 * 3'600'000);
  EXPECT_TRUE(levels_go_on(3)) << "the meter stood still after the clock went back";
  t.stop_and_join();
}

TEST_P(RecordingThread, AMicrophoneThatCannotBeOpenedIsSilenceInTheFile) {
  Thread t(GetParam());
  t.audio.fail("open_microphone", "perangkat sibuk");
  auto pc = t.audio.feed(SimStreamKind::system_loopback);
  t.start(std::nullopt, std::nullopt);
  for (int i = 0; i < 25; ++i) pc->push(constant(i * 960, 960, 0.5f));
  t.wait_for_live_offset(6400);
  t.stop_and_join();
  EXPECT_EQ(t.enc.peserta.size(), 8000u);
  EXPECT_EQ(t.enc.mic.size(), 8000u);
  for (const auto v : t.enc.mic) ASSERT_EQ(v, 0);
  EXPECT_EQ(t.status.calls[0], std::make_pair(PesertaSumber::suara_pc, false));
}

TEST_P(RecordingThread, AnUnknownMicrophoneFallsBackToTheDefault) {
  Thread t(GetParam());
  t.start(std::string("gone"), std::nullopt);
  t.stop_and_join();
  const auto opens = t.audio.opens();
  ASSERT_FALSE(opens.empty());
  const auto mic = std::find_if(opens.begin(), opens.end(), [](const auto& o) { return o.kind == SimStreamKind::microphone; });
  ASSERT_NE(mic, opens.end());
  EXPECT_EQ(mic->device, "mic-b");
}

TEST_P(RecordingThread, AStreamThatEndsEarlyLeavesItsChannelSilentAndTheRecordingGoesOn) {
  Thread t(GetParam());
  auto mic = t.audio.feed(SimStreamKind::microphone);
  auto pc = t.audio.feed(SimStreamKind::system_loopback);
  t.start(std::nullopt, std::nullopt, /*whole_pc=*/true);
  t.wait_for_streams(2);
  for (int i = 0; i < 40; ++i) {
    if (i < 10) pc->push(constant(i * 960, 960, 0.5f));
    if (i == 10) {
      t.audio.fail("open_system_loopback", "tidak ada perangkat keluaran");  // gone for good
      pc->end();
    }
    mic->push(constant(i * 960, 960, 0.25f));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.wait_for_live_offset(11200);  // the last block is paired only at the stop
  t.stop_and_join();
  ASSERT_EQ(t.enc.mic.size(), 12800u);
  ASSERT_EQ(t.enc.peserta.size(), 12800u);
  EXPECT_EQ(t.enc.peserta[1000], 16384);
  EXPECT_EQ(t.enc.peserta[12000], 0);
}

// The sound server restarts: both streams end, nothing opens for a while (the
// capture clock moves on 3 s meanwhile), then both sources are there again.
// The file goes on through the gap as silence and what follows lies where it
// was captured, in step on both channels. The streams are fed a block at a
// time, each taken before the next: fed faster than it is read, a stream read
// later within a pass is padded over (as a stream that lags is).
TEST_P(RecordingThread, AfterTheSoundServerRestartsBothStreamsGoOnInStep) {
  Thread t(GetParam());
  auto mic = t.audio.feed(SimStreamKind::microphone);
  auto pc = t.audio.feed(SimStreamKind::system_loopback);
  t.start(std::string("mic-a"), std::nullopt, /*whole_pc=*/true);
  t.wait_for_streams(2);
  auto feed_a_second = [&](std::int64_t first_block) {
    for (std::int64_t b = first_block; b < first_block + 10; ++b) {
      mic->push(constant(b * 4800, 4800, 0.25f));
      pc->push(constant(b * 4800, 4800, -0.5f));
      t.wait_for_live_offset(static_cast<std::uint64_t>(b + 1) * 1600);
    }
  };
  feed_a_second(0);
  const char* opens[] = {"open_microphone", "open_system_loopback"};
  for (const char* call : opens) t.audio.fail(call, "Connection refused");
  mic->end();
  pc->end();
  t.audio.set_clock(kStart + 4 * 10'000'000);
  t.wait_for_live_offset(3 * 16000);  // silence while nothing delivers
  mic = t.audio.new_feed(SimStreamKind::microphone);
  pc = t.audio.new_feed(SimStreamKind::system_loopback);
  for (const char* call : opens) t.audio.fail(call, std::nullopt);
  ASSERT_TRUE(Thread::wait_until([&] { return t.audio.open_streams() == 2; }));
  feed_a_second(40);
  t.stop_and_join();
  ASSERT_EQ(t.enc.mic.size(), 5u * 16000u);
  ASSERT_EQ(t.enc.peserta.size(), 5u * 16000u);
  const std::size_t at_half_a_second = 8000, in_the_gap = 2 * 16000, after_it = 4 * 16000 + 8000;
  EXPECT_EQ(t.enc.mic[at_half_a_second], 8192);
  EXPECT_EQ(t.enc.peserta[at_half_a_second], -16384);
  EXPECT_EQ(t.enc.mic[in_the_gap], 0);
  EXPECT_EQ(t.enc.peserta[in_the_gap], 0);
  EXPECT_EQ(t.enc.mic[after_it], 8192);
  EXPECT_EQ(t.enc.peserta[after_it], -16384);
  EXPECT_EQ(t.status.calls.back(), std::make_pair(PesertaSumber::suara_pc, false));
  EXPECT_EQ(t.audio.open_streams(), 0);
}

// A stream that could not be opened at the start (no microphone plugged in,
// no output device yet) is looked for as a lost one is: once it is there, it
// is recorded from where it was captured, and the gap before is silence. It
// was never lost, so nobody is told of a loss.
TEST_P(RecordingThread, AStreamMissingAtTheStartIsTakenUpOnceItIsThere) {
  const struct {
    const char* name;
    const char* failing_open;
    SimStreamKind missing;
    SimStreamKind present;
  } cases[] = {
      {"no microphone yet", "open_microphone", SimStreamKind::microphone, SimStreamKind::system_loopback},
      {"no PC sound yet", "open_system_loopback", SimStreamKind::system_loopback, SimStreamKind::microphone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thread t(GetParam());
    t.audio.fail(c.failing_open, "tidak ada perangkat");
    auto present = t.audio.feed(c.present);
    t.start(std::string("mic-a"), std::nullopt, /*whole_pc=*/true);
    t.wait_for_streams(1);
    const bool mic_missing = c.missing == SimStreamKind::microphone;
    auto push = [&](SimCaptureFeed& feed, bool as_mic, std::int64_t block) {
      feed.push(constant(block * 4800, 4800, as_mic ? 0.25f : -0.5f));
    };
    // A second of the present stream; the missing one keeps time as silence.
    t.audio.set_clock(kStart + 13 * 1'000'000);
    for (std::int64_t b = 0; b < 10; ++b) push(*present, !mic_missing, b);
    t.wait_for_live_offset(16000);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // several tries that find nothing
    // Plugged in.
    auto found = t.audio.new_feed(c.missing);
    t.audio.fail(c.failing_open, std::nullopt);
    ASSERT_TRUE(Thread::wait_until([&] { return t.audio.open_streams() == 2; })) << "never looked for again";
    for (std::int64_t b = 20; b < 30; ++b) {
      push(*present, !mic_missing, b);
      push(*found, mic_missing, b);
      t.wait_for_live_offset(static_cast<std::uint64_t>(b + 1) * 1600);
    }
    t.stop_and_join();
    const auto& missing_ch = mic_missing ? t.enc.mic : t.enc.peserta;
    const auto& present_ch = mic_missing ? t.enc.peserta : t.enc.mic;
    ASSERT_EQ(missing_ch.size(), 3u * 16000u);
    ASSERT_EQ(present_ch.size(), 3u * 16000u);
    const std::size_t before = 8000, after = 2 * 16000 + 8000;
    EXPECT_EQ(missing_ch[before], 0);
    EXPECT_EQ(missing_ch[after], mic_missing ? 8192 : -16384);
    EXPECT_EQ(present_ch[after], mic_missing ? -16384 : 8192);
    EXPECT_TRUE(t.lost_copy().empty());
    EXPECT_EQ(t.audio.open_streams(), 0);
  }
}

// The user hears of a lost stream only when it stays missing for a few tries,
// and once; a source that comes back later is taken up again. With both
// streams lost (the sound server did not come back), one notice says so, not
// that the recording goes on with the other.
TEST_P(RecordingThread, ALostStreamIsToldOnceWhenItStaysMissing) {
  enum class Then { back_at_once, gone, both_gone, found_but_ends };
  const struct {
    const char* name;
    Then then;
    bool told;
  } cases[] = {
      {"the server is back at the first try", Then::back_at_once, false},
      {"the microphone is gone", Then::gone, true},
      {"the sound server is gone", Then::both_gone, true},
      {"what is found ends at once", Then::found_but_ends, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thread t(GetParam());
    auto mic = t.audio.feed(SimStreamKind::microphone);
    auto pc = t.audio.feed(SimStreamKind::system_loopback);
    t.start(std::nullopt, std::nullopt, /*whole_pc=*/true);
    t.wait_for_streams(2);
    const bool both = c.then == Then::both_gone;
    if (c.then == Then::back_at_once) t.audio.new_feed(SimStreamKind::microphone);
    if (c.then == Then::gone || both) t.audio.fail("open_microphone", "tidak ada mikrofon");
    if (both) t.audio.fail("open_system_loopback", "Connection refused");
    mic->end();
    if (both) pc->end();
    if (c.told) {
      ASSERT_TRUE(Thread::wait_until([&] { return !t.lost_copy().empty(); }));
    } else {
      ASSERT_TRUE(Thread::wait_until([&] { return t.opened(SimStreamKind::microphone) == 2; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a dozen tries more
    const auto lost = t.lost_copy();
    EXPECT_EQ(lost.size(), c.told ? 1u : 0u);
    if (!lost.empty() && both) {
      EXPECT_TRUE(lost[0].second) << "told as if the other stream still recorded";
    } else if (!lost.empty()) {
      EXPECT_EQ(lost[0], std::make_pair(LostStream::mic, false)) << "the participants are still there";
    }
    if (c.then == Then::gone || both) {
      // Plugged in again, the server back.
      t.audio.new_feed(SimStreamKind::microphone);
      t.audio.new_feed(SimStreamKind::system_loopback);
      t.audio.fail("open_microphone", std::nullopt);
      t.audio.fail("open_system_loopback", std::nullopt);
      EXPECT_TRUE(Thread::wait_until([&] { return t.audio.open_streams() == 2; }));
    }
    t.stop_and_join();
    EXPECT_EQ(t.audio.open_streams(), 0);
    EXPECT_EQ(t.lost_copy().size(), lost.size()) << "the stop is no loss";
  }
}

// A recording stopped while it looks for a lost stream on a sound server that
// came back but does not answer: the open under way is given up, so the stop
// does not wait for it.
TEST_P(RecordingThread, TheStopDoesNotWaitForAnOpenTheServerDoesNotAnswer) {
  Thread t(GetParam());
  auto mic = t.audio.feed(SimStreamKind::microphone);
  auto pc = t.audio.feed(SimStreamKind::system_loopback);
  t.start(std::nullopt, std::nullopt, /*whole_pc=*/true);
  t.wait_for_streams(2);
  t.audio.hang("open_microphone", true);
  mic->end();
  ASSERT_TRUE(Thread::wait_until([&] { return t.audio.hanging() == 1; }));
  t.stop->store(true);
  const bool ended = Thread::wait_until([&] { return t.finished.load(); });
  t.audio.hang("open_microphone", false);  // lets a thread that still waits end
  t.thread->join();
  EXPECT_TRUE(ended) << "the stop waited for the open";
  EXPECT_EQ(t.enc.finishes, 1);
  EXPECT_EQ(t.audio.open_streams(), 0);
}

TEST_P(RecordingThread, AFileThatCouldNotBeWrittenIsReportedToTheFinish) {
  Thread t(GetParam());
  t.enc.fail_pushes = 1000;
  auto mic = t.audio.feed(SimStreamKind::microphone);
  t.start(std::nullopt, std::nullopt);
  for (int i = 0; i < 20; ++i) mic->push(constant(i * 960, 960, 0.25f));
  t.wait_for_live_offset(3200);
  t.stop_and_join();
  ASSERT_TRUE(t.outcome.write_error.has_value());
  EXPECT_EQ(t.outcome.write_error->message, "flush halaman ogg: disk penuh");
}

TEST_P(RecordingThread, AStopRaisedBeforeStartStillFinishesTheFile) {
  Thread t(GetParam());
  t.stop->store(true);
  t.start(std::nullopt, std::nullopt);
  t.thread->join();
  EXPECT_EQ(t.enc.finishes, 1);
}

}  // namespace
}  // namespace talvoro::audio
