// Pieces of the tests' small TCP servers on 127.0.0.1 (the CONNECT proxy, the
// relay that can go silent).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoro::testing_support {

// Accepts connections at a free loopback port and serves each on a thread of
// its own. Its destructor stops accepting and joins every thread; declared as
// its owner's last member, it goes before what the threads use.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int client)> serve_one);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  void accept_loop();

  std::function<void(int)> serve_one_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

bool send_all(int fd, const char* data, std::size_t n);
// A connected socket to the loopback port, or -1.
int connect_loopback(std::uint16_t port);
// Copies bytes both ways until either side ends or `stopping` is set; while
// `frozen` is set it moves none.
void relay_bytes(int a, int b, const std::atomic<bool>& stopping, const std::atomic<bool>* frozen = nullptr);

}  // namespace talvoro::testing_support
