// A stand-in for the Talvoro backend, for tests: an HTTP/1.1 server on
// 127.0.0.1 (Boost.Beast, its own thread) with
// - endpoint modules that behave like the backend (auth_model.h for the
//   health, token and profile endpoints; later modules add the rest),
// - per-test scripting: replies queued for one method and path (status, body,
//   headers, ETag, delay, or no answer at all) that take precedence over the
//   module's own behaviour,
// - a log of every request received.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/base/json.h"

namespace talvoro::standin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  HeaderList headers;  // in arrival order
  std::string body;

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  // The token of "Authorization: Bearer {token}", when present.
  std::optional<std::string> bearer() const;
  // The body as a JSON value (null when it is not JSON).
  Json json() const;
};

struct Reply {
  std::uint16_t status = 200;
  std::string body;
  HeaderList headers;
  std::string content_type = "application/json";
  // Sent as "ETag"; a request whose If-None-Match equals it gets 304.
  std::optional<std::string> etag;
  // Waits this long (real time) before answering.
  std::chrono::milliseconds delay{0};
  // Never answers; the connection stays open until the server stops.
  bool hang = false;

  static Reply json(std::uint16_t status, const Json& body);
  // {"code": code, "error": text}; an empty code or text is left out.
  static Reply error(std::uint16_t status, std::string_view code, std::string_view text = "");
  static Reply raw(std::uint16_t status, std::string body, std::string content_type = "text/plain");
};

using Handler = std::function<Reply(const Request&)>;

class AuthModel;
class RecordingModel;
class ProcessingModel;

class StandinBackend {
 public:
  // Listens on 127.0.0.1:`port`; 0 picks a free port.
  explicit StandinBackend(std::uint16_t port = 0);
  ~StandinBackend();
  StandinBackend(const StandinBackend&) = delete;
  StandinBackend& operator=(const StandinBackend&) = delete;

  std::uint16_t port() const;
  // "http://localhost:{port}", accepted by development builds.
  std::string base_url() const;

  // The next `times` requests of this method and path get `reply`, before the
  // route's own handler; scripts of one route are used in the order given.
  void script(std::string method, std::string path, Reply reply, int times = 1);
  // The handler of every request of this method and path (replaces a module's).
  void route(std::string method, std::string path, Handler handler);
  // The handler of every request of this method whose path begins with
  // `prefix` and has no exact route (the longest prefix wins).
  void route_prefix(std::string method, std::string prefix, Handler handler);
  void clear_scripts();
  // Called with every request as it arrives (on the server's thread).
  void on_request(std::function<void(const Request&)> observer);

  std::vector<Request> requests() const;
  std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // Waits (real time) until at least `n` such requests arrived.
  bool wait_for(std::string_view method, std::string_view path, std::size_t n,
                std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) const;
  void clear_log();

  // Like a backend that is down: refuses connections and drops the open ones
  // until `go_online`, which listens on the same port again.
  void go_offline();
  void go_online();

  // The health, token and profile endpoints' state.
  AuthModel& auth();
  // The state of the meetings recordings create and their live sessions.
  RecordingModel& recording();
  // The upload address, live transcript, processing and status of those meetings.
  ProcessingModel& processing();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvoro::standin
