#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace talvoro::testing_support {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

TcpRelay::TcpRelay(std::uint16_t target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("relay listener");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void TcpRelay::serve() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(m_);
    workers_.emplace_back([this, client] { relay(client); });
  }
}

void TcpRelay::relay(int client) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(target_port_);
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (upstream >= 0) ::close(upstream);
    ::close(client);
    return;
  }
  char buffer[16384];
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  bool open = true;
  while (open && !stopping_) {
    if (frozen_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int ready = ::poll(fds, 2, 20);
    if (ready < 0) break;
    for (int i = 0; open && ready > 0 && i < 2; ++i) {
      if (fds[i].revents == 0 || frozen_) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      const char* data = buffer;
      std::size_t left = n > 0 ? static_cast<std::size_t>(n) : 0;
      open = n > 0;
      while (open && left > 0) {
        const ssize_t sent = ::send(fds[1 - i].fd, data, left, MSG_NOSIGNAL);
        open = sent > 0;
        if (open) {
          data += sent;
          left -= static_cast<std::size_t>(sent);
        }
      }
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace talvoro::testing_support
