// A tiny HTTP proxy on 127.0.0.1 that only tunnels (CONNECT) to loopback
// ports, as a corporate or home proxy does for https:// addresses. While a
// `ProxyEnvironment` lives, libcurl sends every https:// request through it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

namespace talvoro::testing_support {

class ConnectProxy {
 public:
  ConnectProxy();

  // "http://127.0.0.1:{port}"
  std::string url() const;
  // The authorities of the CONNECT requests received so far ("localhost:443").
  std::vector<std::string> tunnels() const;
  // The heads of those requests, each with its header lines.
  std::vector<std::string> heads() const;

 private:
  void tunnel(int client);

  mutable std::mutex m_;
  std::vector<std::string> tunnels_;
  std::vector<std::string> heads_;
  LoopbackServer server_;  // last: its threads use the members above
};

// Sets https_proxy to the proxy (and clears no_proxy) for its lifetime, then
// restores what was there. Create it before the transfers start.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace talvoro::testing_support
