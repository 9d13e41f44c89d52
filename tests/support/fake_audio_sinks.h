// Sinks of the recording pipeline that record what arrives, for tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/audio/sinks.h"

namespace talvoro::testing_support {

// Keeps the samples of both channels in arrival order and counts the calls. A test makes calls
// fail through the fields below; each call is counted before its failure is decided, so failed
// ones count too.
class RecordingEncoderSink final : public audio::EncoderSink {
 public:
  Status push_channels(std::span<const std::int16_t> mic, std::span<const std::int16_t> peserta) override {
    std::lock_guard lock(m_);
    ++pushes;
    // Counts down: with 2, the next two pushes fail and keep no samples, and the third is stored.
    if (fail_pushes > 0) {
      --fail_pushes;
      return fail("flush halaman ogg: disk penuh");
    }
    this->mic.insert(this->mic.end(), mic.begin(), mic.end());
    this->peserta.insert(this->peserta.end(), peserta.begin(), peserta.end());
    return {};
  }
  Status flush_pages() override {
    std::lock_guard lock(m_);
    ++flushes;
    // Noted even when the flush then fails. After two pushes of 160 microphone samples the entry
    // is 320.
    flushed_at.push_back(this->mic.size());
    if (fail_flush) return fail("flush halaman ogg: disk penuh");
    return {};
  }
  Status finish() override {
    std::lock_guard lock(m_);
    ++finishes;
    if (fail_finish) return fail("flush ogg: disk penuh");
    return {};
  }

  // Held inside the overrides only; a test that reads the fields while another thread still pushes
  // must take it itself.
  std::mutex m_;
  std::vector<std::int16_t> mic, peserta;
  int pushes = 0;
  int finishes = 0;
  int flushes = 0;
  std::vector<std::size_t> flushed_at;  // microphone samples pushed before each flush
  bool fail_flush = false;
  int fail_pushes = 0;
  bool fail_finish = false;
};

class RecordingLiveSink final : public audio::LiveSink {
 public:
  // Holds the sample counts of a push, not the samples, so the spans need not outlive the call.
  struct Block {
    std::uint64_t offset;
    std::size_t mic, peserta;
  };
  void push_pcm_frames(std::uint64_t offset, std::span<const std::int16_t> mic,
                       std::span<const std::int16_t> peserta) override {
    std::lock_guard lock(m_);
    blocks.push_back({offset, mic.size(), peserta.size()});
  }
  std::mutex m_;
  std::vector<Block> blocks;
};

class RecordingLevelSink final : public audio::LevelSink {
 public:
  struct Level {
    float anda, peserta;
  };
  void emit_level(float anda, float peserta) override {
    std::lock_guard lock(m_);
    levels.push_back({anda, peserta});
  }
  // Returns a copy made under the lock, so a test can poll while levels still arrive.
  std::vector<Level> snapshot() {
    std::lock_guard lock(m_);
    return levels;
  }
  std::mutex m_;
  std::vector<Level> levels;
};

}  // namespace talvoro::testing_support
