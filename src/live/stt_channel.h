// One live channel's speech-to-text task: it streams the channel's audio to
// the provider over a WebSocket, turns the provider's replies into transcript
// segments and draft records, and after a lost connection reconnects with a
// fresh key and sends again what the provider had not finalised. When it gives
// up it hands its end code to `handle_live_ended`, which tells the live state,
// closes the backend session once the last channel ended and sends one
// telemetry event per stream.
#pragma once

#include <cstdint>
#include <string>

#include "core/src/live/channel_end.h"
#include "core/src/live/provider_messages.h"
#include "platform/api/websocket.h"
#include "src/live/live_control.h"

namespace talvoro {

inline constexpr rt::Duration kSttConnectLimit = std::chrono::seconds(10);
// A connection over which nothing arrives for this long, not even the answer
// to the Ping sent halfway, has lost its path and ends like any lost one.
inline constexpr rt::Duration kSttIdleLimit = std::chrono::seconds(30);
inline constexpr rt::Duration kSttDrainLimit = std::chrono::milliseconds(3500);

// Runs until the channel ends: silently when the stop flag is raised, the
// audio queue closes (after the provider's last words) or the key is refused
// for quota; otherwise through `handle_live_ended`.
rt::Task<void> run_stt_channel(platform::WebSocketConnector& connector, LiveChannelContext ctx);

// The channel body of the live controller (`LiveControllerDeps::channel_body`).
LiveChannelBody stt_channel_body(platform::WebSocketConnector& connector);

// The end of one channel with `code` after `attempts` reconnect attempts.
// Called once by the channel task just before it ends.
void handle_live_ended(const LiveChannelContext& ctx, LiveEndCode code, std::uint32_t attempts);

// Appends the result's draft records (failures ignored) and sends each
// segment as "transcript:segment" while the live state is still the
// recording's own.
void emit_transcript_segment(LiveController& live, const std::string& recording_id,
                             const ProviderMessageResult& result);

}  // namespace talvoro
