// A TCP relay on 127.0.0.1 to one loopback port, for tests of a network path
// that goes silent: while frozen it moves no byte either way and sends no
// FIN or RST, as a pulled cable, a Wi-Fi roam or a NAT that forgot the flow
// looks to both ends. The kernel keeps accepting until its buffers are full,
// then writes block.
#pragma once

#include <atomic>
#include <cstdint>

#include "tests/support/loopback_server.h"

namespace talvoro::testing_support {

class TcpRelay {
 public:
  explicit TcpRelay(std::uint16_t target_port);

  std::uint16_t port() const { return server_.port(); }
  // Holds every connection, open and new, until `thaw`.
  void freeze() { frozen_ = true; }
  void thaw() { frozen_ = false; }

 private:
  void relay(int client);

  std::uint16_t target_port_;
  std::atomic<bool> frozen_{false};
  LoopbackServer server_;  // last: its threads use the members above
};

}  // namespace talvoro::testing_support
