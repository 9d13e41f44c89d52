/*
 * Runs a small HTTP server on one background thread, with a coroutine per connection. serve()
 * turns each message into a Request and passes it to handle(), which calls the observer, logs the
 * request and then looks for a scripted reply, an exact route, a prefix route or, failing these, a
 * 404. The scripts, routes, observer and log are shared with the test's threads and guarded by m.
 * The acceptor and the set of open connections have no lock: once the thread runs they are touched
 * on it alone, which is why going offline and online is done through on_io().
 */
#include "tests/tools/standin_backend/standin_backend.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/processing_model.h"
#include "tests/tools/standin_backend/recording_model.h"

namespace talvoro::standin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// 256 MiB (268,435,456 bytes), set because Beast's own limit is far lower. A larger body makes the
// read fail, and the connection ends without a reply.
constexpr std::uint64_t kMaxRequestBody = 256ull << 20;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, so each char is made unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

using RouteKey = std::pair<std::string, std::string>;

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // With a repeated header, the first one wins.
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> Request::bearer() const {
  auto auth = header("Authorization");
  // The scheme is matched with its case and its one space, 7 characters in all: "Bearer abc" gives
  // "abc".
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  return auth->substr(7);
}

Json Request::json() const {
  auto parsed = parse_json(body);
  // Bad JSON becomes a null value and not an error, so a handler's is_object() test covers it.
  return parsed.ok() ? *parsed : Json();
}

Reply Reply::json(std::uint16_t status, const Json& body) {
  Reply r;
  r.status = status;
  r.body = to_compact(body);
  return r;
}

Reply Reply::error(std::uint16_t status, std::string_view code, std::string_view text) {
  Json body = Json::object();
  // An empty code or text leaves its member out of the body.
  if (!code.empty()) body["code"] = std::string(code);
  if (!text.empty()) body["error"] = std::string(text);
  return json(status, body);
}

Reply Reply::raw(std::uint16_t status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

struct StandinBackend::Impl {
  // The connections being served (io thread). Declared before the io context:
  // the connections' coroutines, destroyed with it, still take themselves out.
  std::set<beast::tcp_stream*> open;
  // The hint of 1 fits the single thread that runs this context.
  asio::io_context io{1};
  // Keeps the thread running while the server is down and nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex m;
  // Notified when a request is logged; wait_for() sleeps on it.
  mutable std::condition_variable cv;
  std::map<RouteKey, std::deque<Reply>> scripts;
  std::map<RouteKey, Handler> routes;
  std::vector<std::pair<RouteKey, Handler>> prefix_routes;  // longest prefix first
  std::vector<Request> log;

  // The order matters: recording keeps a reference to auth, and processing to both.
  AuthModel auth;
  RecordingModel recording{auth};
  ProcessingModel processing{auth, recording};

  std::function<void(const Request&)> observer;

  Reply handle(const Request& r) {
    Handler handler;
    std::function<void(const Request&)> observe;
    {
      std::lock_guard lock(m);
      observe = observer;
    }
    // Called without the lock, so the observer may use script() or route(), and ahead of the
    // lookup, so a reply it scripts can already answer this very request.
    if (observe) observe(r);
    {
      std::lock_guard lock(m);
      log.push_back(r);
      cv.notify_all();
      // The path has no query, so a request for "/a?x=1" matches what was set for "/a".
      auto key = RouteKey{r.method, r.path};
      // A used-up queue stays in the map, so it must be tested for emptiness before the routes get
      // their turn.
      if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
        Reply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
      if (auto it = routes.find(key); it != routes.end()) {
        handler = it->second;
      } else {
        // The list is sorted longest first, so the first match is the most specific one.
        for (const auto& [k, h] : prefix_routes) {
          if (k.first == r.method && r.path.starts_with(k.second)) {
            handler = h;
            break;
          }
        }
      }
    }
    // Runs after the lock is released, so a handler may call back into the server. It runs on the
    // io thread, and a slow one holds up the other connections.
    if (handler) return handler(r);
    return Reply::error(404, "NOT_FOUND", "Tidak ada.");
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    open.insert(&stream);
    // Takes the stream out of open on every way out, also when the suspended coroutine is
    // destroyed. Being declared after the stream it is destroyed before it, so open holds no
    // dangling pointer.
    struct Forget {
      std::set<beast::tcp_stream*>& open;
      beast::tcp_stream* stream;
      ~Forget() { open.erase(stream); }
    } forget{open, &stream};
    // Outlives the loop's rounds because a read may already have taken in part of the next
    // request.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles one message, so each request needs a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      auto [read_error, read_bytes] =
          co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)read_bytes;
      // Ends the connection when the client closes it as well as when go_offline() closes the
      // socket.
      if (read_error) co_return;
      auto req = parser.release();

      Request r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      const auto q = r.target.find('?');
      // Without a '?', q is npos and the whole target is the path; "/a?x=1" splits into "/a" and
      // "x=1".
      r.path = r.target.substr(0, q);
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      r.body = std::move(req.body());

      Reply reply = handle(r);
      if (reply.hang) {
        // No response is written, so the client has to give up by itself. The request is in the
        // log all the same.
        asio::steady_timer forever(stream.get_executor(), std::chrono::hours(24));
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      // Suspends this connection alone; others are served meanwhile.
      if (reply.delay.count() > 0) {
        asio::steady_timer wait(stream.get_executor(), reply.delay);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      const auto if_none_match = r.header("If-None-Match");
      // Compares the whole header value with the reply's tag. On a match the scripted status gives
      // way to a 304 without body or content type.
      const bool not_modified = reply.etag && if_none_match && *if_none_match == *reply.etag;

      bhttp::response<bhttp::string_body> res;
      res.version(req.version());
      res.result(not_modified ? 304u : static_cast<unsigned>(reply.status));
      res.keep_alive(req.keep_alive());
      if (!not_modified && !reply.body.empty()) res.set(bhttp::field::content_type, reply.content_type);
      if (reply.etag) res.set(bhttp::field::etag, *reply.etag);
      // insert() keeps repeated names, such as two Set-Cookie headers, where set() would replace
      // the first.
      for (const auto& [name, value] : reply.headers) res.insert(name, value);
      if (!not_modified) res.body() = std::move(reply.body);
      // Works out Content-Length from the body, so it has to come after the body is set.
      res.prepare_payload();
      auto [write_error, written] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (write_error || !req.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor ends this loop; listen() starts a new one.
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  void listen(std::uint16_t on_port) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), on_port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // With on_port 0 the system picks a free port, so the real one is read back. go_online()
    // passes it in again, which keeps base_url() the same.
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(), asio::detached);
  }

  // Runs `fn` on the server's thread and waits for it.
  void on_io(std::function<void()> fn) {
    // Waiting here keeps the locals captured by reference alive. Calling this on the io thread,
    // from a handler or the observer, would block forever, as the posted work could not run.
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

StandinBackend::StandinBackend(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // Listening and installing the models come before the thread starts, so the first request served
  // finds its routes in place. Clients that connect earlier wait in the listen queue.
  impl_->listen(port);
  impl_->auth.install(*this);
  impl_->recording.install(*this);
  impl_->processing.install(*this);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void StandinBackend::go_offline() {
  impl_->on_io([this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    // Closing makes pending reads fail, and the coroutines resume only after this loop, so open
    // does not change while it is walked. Scripts, routes, log and models keep their state.
    for (beast::tcp_stream* s : impl_->open) s->socket().close(ignored);
  });
}

void StandinBackend::go_online() {
  impl_->on_io([this] {
    // Does nothing while already online.
    if (!impl_->acceptor.is_open()) impl_->listen(impl_->port);
  });
}

StandinBackend::~StandinBackend() {
  // The loop has to stop before the join, since keep_running would hold it open, and the join must
  // come before impl_ is destroyed under the running thread.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t StandinBackend::port() const { return impl_->port; }

std::string StandinBackend::base_url() const { return "http://localhost:" + std::to_string(impl_->port); }

void StandinBackend::script(std::string method, std::string path, Reply reply, int times) {
  std::lock_guard lock(impl_->m);
  auto& queue = impl_->scripts[RouteKey{std::move(method), std::move(path)}];
  // Appends to what is queued: A twice and then B answers A, A, B, after which the routes take
  // over again.
  for (int i = 0; i < times; ++i) queue.push_back(reply);
}

void StandinBackend::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->m);
  // The same method and path again replaces the handler.
  impl_->routes[RouteKey{std::move(method), std::move(path)}] = std::move(handler);
}

void StandinBackend::route_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->m);
  auto& v = impl_->prefix_routes;
  v.emplace_back(RouteKey{std::move(method), std::move(prefix)}, std::move(handler));
  // The sort is stable, so of two equal prefixes the one registered first wins, unlike in route().
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first.second.size() > b.first.second.size(); });
}

void StandinBackend::on_request(std::function<void(const Request&)> observer) {
  std::lock_guard lock(impl_->m);
  impl_->observer = std::move(observer);
}

void StandinBackend::clear_scripts() {
  std::lock_guard lock(impl_->m);
  impl_->scripts.clear();
}

std::vector<Request> StandinBackend::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->log;
}

std::vector<Request> StandinBackend::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->m);
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t StandinBackend::count(std::string_view method, std::string_view path) const {
  return requests_to(method, path).size();
}

bool StandinBackend::wait_for(std::string_view method, std::string_view path, std::size_t n,
                              std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->m);
  // Counts the whole log since the last clear_log(), so earlier requests count too: with one
  // logged, n = 2 waits for one more. True means the request has arrived, not that its reply was
  // sent; false means the bound ran out.
  return impl_->cv.wait_for(lock, bound, [&] {
    std::size_t seen = 0;
    for (const auto& r : impl_->log) seen += (r.method == method && r.path == path) ? 1 : 0;
    return seen >= n;
  });
}

void StandinBackend::clear_log() {
  std::lock_guard lock(impl_->m);
  impl_->log.clear();
}

// The references from these accessors are valid as long as the backend exists.
AuthModel& StandinBackend::auth() { return impl_->auth; }
RecordingModel& StandinBackend::recording() { return impl_->recording; }
ProcessingModel& StandinBackend::processing() { return impl_->processing; }

}  // namespace talvoro::standin
