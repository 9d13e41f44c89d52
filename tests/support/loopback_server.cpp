/*
 * Listens on a loopback port that the kernel picks, runs a callback on a new thread for each
 * accepted socket, and supplies the blocking connect, send and two-way copy that such callbacks
 * need. Shutdown hangs on one atomic flag: the destructor raises it and then joins the threads, so
 * a callback has to watch the flag or end by itself.
 */
#include "tests/support/loopback_server.h"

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

LoopbackServer::LoopbackServer(std::function<void(int client)> serve_one) : serve_one_(std::move(serve_one)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // Port 0 asks the kernel for a free port; getsockname then overwrites addr with the one it
  // chose.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("loopback listener");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown above wakes an accept4 that is blocking. The descriptor is closed only after this
  // join, so its number can't be reused while the acceptor still holds it.
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(m_);
    workers_.emplace_back([this, client] { serve_one_(client); });
  }
}

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process. A send may take only part of the data, hence the loop.
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void relay_bytes(int a, int b, const std::atomic<bool>& stopping, const std::atomic<bool>* frozen) {
  const auto held = [frozen] { return frozen != nullptr && frozen->load(); };
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stopping) {
    if (held()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The 20 ms timeout bounds how long an idle relay takes to notice `stopping`.
    const int ready = ::poll(fds, 2, 20);
    if (ready < 0) return;
    for (int i = 0; ready > 0 && i < 2; ++i) {
      // A freeze can arrive during the poll, so it is checked again; unread bytes stay in the
      // socket until the thaw.
      if (fds[i].revents == 0 || held()) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace talvoro::testing_support
