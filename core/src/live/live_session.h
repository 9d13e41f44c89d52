// The backend live session as the program reads it: the reply of
// POST /api/desktop/v1/live/sessions, the address check of the provider and
// what each channel task is given. Also the per-channel state a live stream
// keeps for its channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/json.h"
#include "core/src/live/draf.h"

namespace talvoro {

// The provider's real-time address used when the reply names none.
inline constexpr std::string_view kDefaultLiveWsUrl = "wss://stt-rt.soniox.com/transcribe-websocket";
inline constexpr std::string_view kDefaultLiveModel = "stt-rt-v6";
inline constexpr std::uint32_t kDefaultMaxKeysPerSession = 20;
inline constexpr std::uint32_t kLiveSampleRate = 16000;

// What one channel task is given to reach the provider.
struct LiveChannelConfig {
  std::string ws_url;
  std::string model;
  std::string key;  // the temporary key; never logged, shown or sent elsewhere
  std::vector<std::string> language_hints{"id", "en"};
  std::vector<std::string> vocabulary;
  std::uint32_t sample_rate = kLiveSampleRate;
  SttChannel channel = SttChannel::mic;
  bool diarization = false;  // on for the participants only
  bool operator==(const LiveChannelConfig&) const = default;
};

struct LiveSession {
  std::optional<std::string> session_id;
  std::optional<std::string> provider;
  std::string ws_url{kDefaultLiveWsUrl};
  bool ws_url_accepted = true;
  std::string model{kDefaultLiveModel};
  std::optional<std::uint64_t> max_session_seconds;  // the session's live budget
  std::uint32_t keys_issued = 1;
  std::uint32_t max_keys_per_session = kDefaultMaxKeysPerSession;  // at least 1
  std::vector<std::string> vocabulary;
  std::optional<double> quota_multiplier;
  // One per accepted element of `keys`, in reply order; read only when the
  // address was accepted.
  std::vector<LiveChannelConfig> channels;
};

// Every key is optional; a reply that is not an object is a session without
// an id (and without channels).
LiveSession parse_live_session(const Json& reply);

// A "wss://" address of clean text whose host is on the provider allow-list.
bool live_ws_url_is_allowed(std::string_view url);

// The body of the session request, keys in byte order.
Json live_session_request_body(std::string_view meeting_id, std::uint64_t recorded_seconds);

// A channel of a live stream: not started (no task), connecting (its task
// was started with a key), connected, reconnecting (with its attempt and the
// attempts allowed) or ended.
enum class LiveChannelState : std::uint32_t {
  not_started = 0,
  connecting = 1,
  connected = 2,
  reconnecting = 3,
  ended = 4,
};

struct LiveChannelStatus {
  LiveChannelState state = LiveChannelState::not_started;
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  bool operator==(const LiveChannelStatus&) const = default;
};

}  // namespace talvoro
