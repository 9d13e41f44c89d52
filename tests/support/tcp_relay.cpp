/*
 * Pairs each accepted client with its own connection to the target port; when that connection
 * can't be made, the client is just closed.
 */
#include "tests/support/tcp_relay.h"

#include <unistd.h>

namespace talvoro::testing_support {

TcpRelay::TcpRelay(std::uint16_t target_port)
    : target_port_(target_port), server_([this](int client) { relay(client); }) {}

void TcpRelay::relay(int client) {
  const int upstream = connect_loopback(target_port_);
  if (upstream >= 0) {
    relay_bytes(client, upstream, server_.stopping(), &frozen_);
    ::close(upstream);
  }
  ::close(client);
}

}  // namespace talvoro::testing_support
