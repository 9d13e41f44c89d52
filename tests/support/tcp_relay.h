// A TCP relay on 127.0.0.1 to one loopback port, for tests of a network path
// that goes silent: while frozen it moves no byte either way and sends no
// FIN or RST, as a pulled cable, a Wi-Fi roam or a NAT that forgot the flow
// looks to both ends. The kernel keeps accepting until its buffers are full,
// then writes block.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoro::testing_support {

class TcpRelay {
 public:
  explicit TcpRelay(std::uint16_t target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Holds every connection, open and new, until `thaw`.
  void freeze() { frozen_ = true; }
  void thaw() { frozen_ = false; }

 private:
  void serve();
  void relay(int client);

  std::uint16_t target_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> frozen_{false};
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace talvoro::testing_support
