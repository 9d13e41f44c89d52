// WebSocket over TLS on Boost.Beast and OpenSSL. The peer must present a
// certificate for exactly the requested host that chains to the system's
// authorities (or to the one extra authority file the test build names).
// Where libcurl would go through an HTTP proxy for that host (the https_proxy
// and all_proxy variables, no_proxy), the connection is tunnelled through it
// with CONNECT, so live works wherever the backend does.
// Each connection has one reader coroutine that never has its read
// cancelled: stopping a connection closes its socket, which ends the read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "platform/api/time_source.h"
#include "platform/api/websocket.h"
#include "platform/linux/http_proxy.h"

namespace talvoro::platform {

// Looks a host name up and blocks until it has an answer; empty when the name
// is not found. The system's resolver unless a test gives another.
using NameLookup =
    std::function<std::vector<boost::asio::ip::tcp::endpoint>(const std::string& host, std::uint16_t port)>;

class BeastWebSocketConnector final : public WebSocketConnector {
 public:
  // `extra_ca_file`: a PEM file of one more authority to trust; empty for none.
  // `environment`: where the proxy variables are read, at each connect; the
  // process's own unless a test gives another.
  BeastWebSocketConnector(TimeSource& time, std::string extra_ca_file, NameLookup lookup = {},
                          EnvLookup environment = {});
  ~BeastWebSocketConnector() override;

  boost::asio::awaitable<WsConnectResult> connect(WsConnectRequest request) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvoro::platform
