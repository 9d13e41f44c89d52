// The HTTP proxy a connection to a host goes through, chosen from the same
// environment variables and by the same rules as libcurl for an https://
// address, so that whatever reaches the backend reaches the speech-to-text
// service too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvoro::platform {

struct HttpProxy {
  std::string host;  // a name or a literal address, IPv6 without brackets
  std::uint16_t port = 1080;
  // The value of the tunnel request's "Proxy-Authorization" ("Basic …") when
  // the proxy address carries a user; empty otherwise.
  std::string authorization;
};

// One environment variable; none when it is unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The proxy for `host` (a name or a literal address, IPv6 with or without
// brackets): https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY,
// unless no_proxy (else NO_PROXY) names the host. None for a direct
// connection, which is also the answer for a proxy this client cannot speak
// (SOCKS, or TLS to the proxy itself). A proxy address that cannot be read
// is an error.
Result<std::optional<HttpProxy>> proxy_for_host(std::string_view host, const EnvLookup& env);

// Whether a no_proxy list names `host`: "*" names every host; otherwise each
// entry, separated by commas or white space, names that host and the hosts
// under it (a leading dot changes nothing), case-insensitively, and an entry
// that is an address, or an address with "/bits", names the literal
// addresses it covers. Names are never looked up.
bool no_proxy_names(std::string_view list, std::string_view host);

}  // namespace talvoro::platform
