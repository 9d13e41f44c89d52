#include "platform/linux/http_proxy.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

namespace talvoro::platform {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_separator(char c) { return c == ',' || is_space(c); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_separator(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !is_separator(list[i])) ++i;
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

std::optional<boost::asio::ip::address> literal_address(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

// The address's bytes, most significant first.
std::vector<unsigned char> address_bytes(const boost::asio::ip::address& a) {
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  const auto b = a.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

// Whether `entry` ("10.0.0.0/8", "::1") covers the address `host`. No bits,
// or zero, compare the whole address.
bool range_covers(std::string_view entry, const boost::asio::ip::address& host) {
  unsigned bits = 0;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    entry = entry.substr(0, slash);
  }
  const auto net = literal_address(entry);
  if (!net || net->is_v4() != host.is_v4()) return false;
  const auto a = address_bytes(*net);
  const auto b = address_bytes(host);
  const unsigned width = static_cast<unsigned>(a.size() * 8);
  if (bits > width) return false;
  if (bits == 0) bits = width;
  for (unsigned i = 0; i < bits / 8; ++i) {
    if (a[i] != b[i]) return false;
  }
  if (bits % 8 != 0) {
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    if ((a[bits / 8] & mask) != (b[bits / 8] & mask)) return false;
  }
  return true;
}

bool name_covers(std::string_view entry, std::string_view name) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  if (boost::beast::iequals(entry, name)) return true;
  return name.size() > entry.size() && name[name.size() - entry.size() - 1] == '.' &&
         boost::beast::iequals(name.substr(name.size() - entry.size()), entry);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::optional<HttpProxy>> read_proxy_address(std::string text) {
  // libcurl takes an address without a scheme as an HTTP proxy.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("alamat proxy tidak valid");
  const auto& url = *parsed;
  const std::string scheme(url.scheme());
  if (!boost::beast::iequals(scheme, "http")) {
    for (const char* other : {"https", "socks4", "socks4a", "socks5", "socks5h"}) {
      if (boost::beast::iequals(scheme, other)) return std::optional<HttpProxy>{};
    }
    return fail("alamat proxy tidak valid");
  }
  HttpProxy proxy;
  proxy.host = url.host_address();
  if (proxy.host.empty()) return fail("alamat proxy tidak valid");
  if (url.has_port() && !url.port().empty()) {
    // Read here: the parser's own number wraps a port above 65535.
    unsigned long port = 0;
    for (char c : url.port()) {
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return fail("alamat proxy tidak valid");
    }
    if (port == 0) return fail("alamat proxy tidak valid");
    proxy.port = static_cast<std::uint16_t>(port);
  }
  if (url.has_userinfo()) {
    const std::string user = url.user();
    const std::string password = url.password();
    if (!user.empty() || !password.empty()) proxy.authorization = "Basic " + base64(user + ":" + password);
  }
  return std::optional<HttpProxy>(std::move(proxy));
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool no_proxy_names(std::string_view list, std::string_view host) {
  if (trimmed(list) == "*") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (const auto address = literal_address(host)) {
    for (const auto entry : entries(list)) {
      if (range_covers(entry, *address)) return true;
    }
    return false;
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  for (const auto entry : entries(list)) {
    if (name_covers(entry, host)) return true;
  }
  return false;
}

Result<std::optional<HttpProxy>> proxy_for_host(std::string_view host, const EnvLookup& env) {
  auto skip = env("no_proxy");
  if (!skip) skip = env("NO_PROXY");
  if (skip && no_proxy_names(*skip, host)) return std::optional<HttpProxy>{};
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (auto value = env(name)) return read_proxy_address(std::move(*value));
  }
  return std::optional<HttpProxy>{};
}

}  // namespace talvoro::platform
