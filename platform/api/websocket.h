// A WebSocket client over TLS: connect to one checked host, send text and
// binary frames, and receive what the peer sends. Used for the live
// speech-to-text channels.
//
// Everything runs on the runtime's executor (the one runtime thread): connect,
// send, wait and close must be awaited there, and a connection must be
// destroyed there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace talvoro::platform {

struct WsConnectRequest {
  // Connected to exactly as given: the name looked up (by the proxy, when the
  // connection goes through one), sent as SNI and required in the peer's
  // certificate. The caller checks it first.
  std::string host;
  std::uint16_t port = 443;
  std::string target = "/";  // path and query of the upgrade request
  // Extra headers of the upgrade (for example "Authorization"). Their values
  // never appear in errors or logs.
  std::vector<std::pair<std::string, std::string>> headers;
  // Name lookup, TCP, TLS and upgrade together must finish within this.
  std::chrono::milliseconds connect_limit{10000};
  // Once open, a connection over which nothing at all arrives for this long
  // ends ("closed"): at half of it a Ping goes out, which every peer answers,
  // so only a path that went silent is cut. Zero for no limit.
  std::chrono::milliseconds idle_limit{0};
  // A larger incoming message ends the connection.
  std::size_t max_message_bytes = 1 << 20;
};

enum class WsEventKind : std::uint8_t {
  text,
  binary,
  // The connection has ended: a close frame, an error, the end of the stream
  // or a refused send. It is the last event.
  closed,
};

struct WsEvent {
  WsEventKind kind = WsEventKind::closed;
  std::string payload;  // the message; for `closed` a short reason without secrets
};

// One open connection. Pings are answered with a Pong of the same payload by
// the connection itself; Pongs are not reported.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;  // drops the connection without waiting

  // The next event when one has arrived; never waits.
  virtual std::optional<WsEvent> try_receive() = 0;
  // Completes once an event is waiting (at once when one is). It takes
  // nothing, so a cancelled wait loses no event. One waiter at a time.
  virtual boost::asio::awaitable<void> wait_ready() = 0;

  // Sends one frame; false when it could not be sent (the connection is then
  // over). Await each send before the next. The bytes must stay valid until
  // the send completes. Cancelling a send drops the connection.
  virtual boost::asio::awaitable<bool> send_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<bool> send_binary(std::span<const std::byte> bytes) = 0;
  // Closing handshake, bounded; the connection is over afterwards.
  virtual boost::asio::awaitable<void> close() = 0;
};

struct WsConnectResult {
  std::unique_ptr<WebSocketConnection> connection;  // empty on failure
  std::string error;                                // short text without secrets
};

class WebSocketConnector {
 public:
  virtual ~WebSocketConnector() = default;
  // Opens a connection; a failure of any step, a refused certificate or host
  // name, a redirect or any answer but 101, or the time limit gives an error.
  // Cancelling it abandons the attempt.
  virtual boost::asio::awaitable<WsConnectResult> connect(WsConnectRequest request) = 0;
};

}  // namespace talvoro::platform
