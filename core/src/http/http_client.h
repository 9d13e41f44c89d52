// HTTP client on libcurl. One client object per kind of use (the shared
// backend client, the connectivity probe, later the object-storage upload),
// each with its own settings. Requests run on the runtime's blocking pool;
// the overall time-out is measured on the TimeSource, so tests can move it in
// virtual time.
//
// Rules every client keeps: redirects are never followed; only https:// is
// accepted, and http://localhost (host compared exactly) only in development
// builds; a URL with credentials is refused; header names and values are checked before anything is sent (a CR,
// LF or NUL never reaches the wire); a reply body larger than the client's cap
// fails the request. Nothing here logs a URL, header or body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/src/runtime/runtime.h"

namespace talvoro::http {

enum class Method : std::uint8_t { get, post, patch, put };

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// A body streamed from elsewhere (a file): `read` fills up to n bytes and
// returns how many it wrote (0 at the end); `size` bytes in all.
struct StreamBody {
  std::uint64_t size = 0;
  std::function<std::size_t(char* buffer, std::size_t n)> read;
};

struct Request {
  Method method = Method::get;
  std::string url;
  Headers headers;  // sent in this order
  std::variant<std::monostate, std::string, StreamBody> body;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;  // of the final response, in arrival order
  std::string body;
};

enum class TransportFailure : std::uint8_t {
  bad_url,      // unparsable, or a scheme/host the client does not allow
  bad_header,   // a header name or value that is not valid HTTP
  connect,      // no connection (refused, unreachable, name not found)
  tls,          // handshake or certificate failure
  timeout,      // the request or the connection took too long
  too_large,    // reply body above the client's cap
  cancelled,    // the client is shutting down
  other,        // any other failure while sending or reading
};
std::string_view transport_failure_name(TransportFailure f);

struct ClientConfig {
  std::optional<std::string> user_agent;  // none: no User-Agent header
  // The whole exchange; none: no total cap (a long upload on a slow line).
  std::optional<std::chrono::milliseconds> request_timeout{std::chrono::milliseconds(15000)};
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Fails the exchange with `timeout` when no byte moved either way for this
  // long (real time, measured by the transfer itself).
  std::optional<std::chrono::milliseconds> stall_timeout;
  std::size_t max_body_bytes = 32u << 20;
  // http://localhost is accepted only in development builds; a test may turn
  // it off to check the production rule.
  bool allow_dev_localhost = true;
};

// The shared backend client: user agent "talvoro-desktop/{version} (windows)",
// 15 s per request, 8 s to connect.
ClientConfig backend_client_config();

// True when the client may contact this URL (scheme and host rules above).
bool url_allowed(std::string_view url, bool allow_dev_localhost = true);
// A header name is an RFC 9110 token; a value holds no control byte but tab.
bool header_name_valid(std::string_view name);
bool header_value_valid(std::string_view value);

class Client {
 public:
  // Fails only when libcurl cannot be set up.
  static Result<std::shared_ptr<Client>> create(rt::Runtime& runtime, ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One exchange; never retried. Must be awaited on the runtime.
  rt::Task<Result<Response, TransportFailure>> send(Request request);

  const ClientConfig& config() const { return config_; }

  struct Shared;  // curl handles shared by the client's transfers

 private:
  Client(rt::Runtime& runtime, ClientConfig config, std::shared_ptr<Shared> shared);
  rt::Runtime& runtime_;
  ClientConfig config_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t stop_hook_ = 0;
};

}  // namespace talvoro::http
