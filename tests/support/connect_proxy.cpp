/*
 * Answers CONNECT requests with a byte tunnel to a loopback port, and points the process's proxy
 * variables at such a proxy. Each client handed over by the server has its request head read, then
 * recorded under the mutex, then is relayed to the upstream port or refused. The recorded lists
 * are returned as copies taken under the same mutex, so a test can look while tunnels run.
 */
#include "tests/support/connect_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace talvoro::testing_support {

ConnectProxy::ConnectProxy() : server_([this](int client) { tunnel(client); }) {}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(m_);
  return tunnels_;
}

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lock(m_);
  return heads_;
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  // Reading one byte at a time stops exactly at the blank line, so whatever the client sends next
  // stays in the socket for the relay.
  char c = 0;
  while (head.size() < 8192 && !head.ends_with("\r\n\r\n") && ::recv(client, &c, 1, 0) == 1) head.push_back(c);
  // "CONNECT localhost:1234 HTTP/1.1"
  const std::string prefix = "CONNECT ";
  const auto space = head.find(' ', prefix.size());
  // For the request above, space is 22 and colon 17, which gives the authority "localhost:1234"
  // and the port "1234".
  const auto colon = head.rfind(':', space);
  if (!head.starts_with(prefix) || space == std::string::npos || colon == std::string::npos || colon < prefix.size()) {
    static constexpr char kRefused[] = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    send_all(client, kRefused, sizeof kRefused - 1);
    ::close(client);
    return;
  }
  const std::string authority = head.substr(prefix.size(), space - prefix.size());
  {
    // Recorded before the connect, so a tunnel answered with 502 is listed too.
    std::lock_guard lock(m_);
    tunnels_.push_back(authority);
    heads_.push_back(head);
  }
  const int port = std::atoi(head.substr(colon + 1, space - colon - 1).c_str());
  // The host name is not used: the port alone picks the loopback target.
  const int upstream = port > 0 && port < 65536 ? connect_loopback(static_cast<std::uint16_t>(port)) : -1;
  if (upstream < 0) {
    static constexpr char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, kBadGateway, sizeof kBadGateway - 1);
    ::close(client);
    return;
  }
  static constexpr char kEstablished[] = "HTTP/1.1 200 Connection established\r\nProxy-Agent: uji\r\n\r\n";
  if (send_all(client, kEstablished, sizeof kEstablished - 1)) relay_bytes(client, upstream, server_.stopping());
  ::close(upstream);
  ::close(client);
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy_url) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* old = std::getenv(name);
    // An unset variable is kept as nullopt, so that the destructor unsets it again rather than
    // leaving it empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy_url.c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace talvoro::testing_support
