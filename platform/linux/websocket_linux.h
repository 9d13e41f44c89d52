// WebSocket over TLS on Boost.Beast and OpenSSL. The peer must present a
// certificate for exactly the requested host that chains to the system's
// authorities (or to the one extra authority file the test build names).
// Each connection has one reader coroutine that never has its read
// cancelled: stopping a connection closes its socket, which ends the read.
#pragma once

#include <memory>
#include <string>

#include "platform/api/time_source.h"
#include "platform/api/websocket.h"

namespace talvoro::platform {

class BeastWebSocketConnector final : public WebSocketConnector {
 public:
  // `extra_ca_file`: a PEM file of one more authority to trust; empty for none.
  BeastWebSocketConnector(TimeSource& time, std::string extra_ca_file);
  ~BeastWebSocketConnector() override;

  boost::asio::awaitable<WsConnectResult> connect(WsConnectRequest request) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvoro::platform
