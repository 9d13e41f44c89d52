// The audio a speech-to-text channel keeps for a reconnect, and the rules
// that decide when it reconnects and what it sends again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/live/draf.h"
#include "core/src/live/provider_messages.h"

namespace talvoro {

// The last 15 s of one contiguous run of the recording (16 kHz samples). A
// block that does not continue the run empties the ring and starts a new one.
class PcmBacklog {
 public:
  static constexpr std::size_t kLimit = 240000;

  PcmBacklog() : ring_(kLimit) {}

  void push(std::uint64_t position, std::span<const std::int16_t> samples);
  std::uint64_t end_position() const { return end_; }
  std::uint64_t oldest_position() const { return end_ - size_; }
  std::size_t size() const { return size_; }
  // The samples from `position` (not before the oldest) to the end.
  std::vector<std::int16_t> copy_from(std::uint64_t position) const;

 private:
  std::vector<std::int16_t> ring_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
  std::uint64_t end_ = 0;
};

// What a new connection sends first: the backlog from one second before the
// finalised position (or all of it when nothing was final). Also sets the
// transcript state so the replay's tokens map to recording time and what was
// transcribed before is not shown twice.
std::vector<std::int16_t> begin_replay(SonioxChannelState& state, const PcmBacklog& backlog);

enum class LiveEndCode : std::uint8_t {
  provider_unavailable = 0,
  plan_required = 1,
  session_active = 2,
  unauthorized = 3,
  session_gone = 4,
  key_limit_reached = 5,
  ws_url_refused = 6,
  max_attempts = 7,
  max_duration = 8,
};

// When to try again after a lost or failed connection: exponential back-off
// within one run of failures, limited in attempts and in time.
class ReconnectPolicy {
 public:
  static constexpr std::uint64_t kWindowMs = 120000;
  static constexpr std::uint64_t kBaseDelayMs = 2000;
  static constexpr std::uint64_t kMaxDelayMs = 30000;
  static constexpr std::uint64_t kStableMs = 10000;
  static constexpr std::uint32_t kMaxAttempts = 5;
  static constexpr std::uint64_t kPesertaExtraMs = 450;

  struct Decision {
    std::optional<LiveEndCode> end;  // give up with this code
    std::chrono::milliseconds delay{0};
    std::uint32_t attempt = 0;  // the attempt about to be made
  };
  // `now_ms`: milliseconds since the stream start.
  Decision decide(std::uint64_t now_ms, std::uint32_t keys_issued, std::uint32_t max_keys, SttChannel channel);
  // A connection produced a segment or lasted 10 s: the run of failures ends.
  void connection_was_good();

  std::uint32_t attempts() const { return attempts_; }

 private:
  std::uint32_t attempts_ = 0;
  std::optional<std::uint64_t> window_start_ms_;
};

}  // namespace talvoro
