// A tiny HTTP proxy on 127.0.0.1 that only tunnels (CONNECT) to loopback
// ports, as a corporate or home proxy does for https:// addresses. While a
// `ProxyEnvironment` lives, libcurl sends every https:// request through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvoro::testing_support {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  // The authorities of the CONNECT requests received so far ("localhost:443").
  std::vector<std::string> tunnels() const;

 private:
  void serve();
  void tunnel(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::vector<std::string> tunnels_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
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
