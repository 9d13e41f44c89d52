// What the speech-to-text channel says and reads on the wire, without the
// wire: the provider address check, the configuration message, the backend's
// key request and reply, and the temporary keys that go into a header.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/json.h"
#include "core/src/live/draf.h"
#include "core/src/live/live_session.h"

namespace talvoro {

// Where a checked provider address connects: exactly the host that passed
// the allow-list, its port and the request target.
struct ProviderAddress {
  std::string host;  // lower case, no trailing dot
  std::uint16_t port = 443;
  std::string target;  // path and query, at least "/"
  bool operator==(const ProviderAddress&) const = default;
};

// A "wss://" address of clean text whose host is on the provider allow-list
// (in the test build also "localhost" and 127.0.0.1, where the stand-ins run).
// Hosts with any character but A–Z a–z 0–9 "." "-" are refused, so no URL
// parser can read another host out of them; so is a port that is no number.
// `live_ws_url_is_allowed` (live_session.h) is this check.
std::optional<ProviderAddress> parse_provider_address(std::string_view url);

// A temporary key goes into the "Authorization" header: only visible ASCII.
bool is_usable_live_key(std::string_view key);

// The channel's settings for one connection.
struct SttStreamConfig {
  std::string model;
  std::vector<std::string> language_hints;
  std::vector<std::string> vocabulary;
  std::uint32_t sample_rate = 16000;
  bool diarization = false;
};
// The first text frame of every connection, keys in byte order.
std::string stt_config_message(const SttStreamConfig& c);

// POST path and body of a new key for one channel.
std::string live_keys_path(std::string_view live_session_id);
Json live_keys_body(SttChannel channel);

// What a key reply says for one channel.
struct LiveKeyReply {
  bool is_object = false;
  // `keysIssued` when it is a non-negative integer (capped to 32 bits).
  std::optional<std::uint32_t> keys_issued;
  std::optional<std::string> ws_url;
  std::optional<std::string> model;
  // The channel's key; none when no element is this channel's or its key is
  // no text or no usable key.
  std::optional<std::string> key;
};
LiveKeyReply read_live_key_reply(const Json& reply, SttChannel channel);
// The shared count after a key reply: raised to the reply's figure (never
// down), or by one when the reply has none.
void raise_keys_issued(std::atomic<std::uint32_t>& counter, std::optional<std::uint32_t> reported);

}  // namespace talvoro
