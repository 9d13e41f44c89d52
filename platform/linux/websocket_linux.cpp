#include "platform/linux/websocket_linux.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvoro::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Completion tokens of operations that must never see a cancellation: a
// connection is stopped by closing its socket, never by cancelling Beast.
auto shielded() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)); }

constexpr std::chrono::seconds kCloseBound{2};

bool header_value_is_clean(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

using Stream = websocket::stream<ssl::stream<tcp::socket>>;

// One connection's state, shared by the connection object, its reader
// coroutine and pending sends. Runtime thread only.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(const asio::any_io_executor& ex, std::shared_ptr<ssl::context> ctx)
      : tls(std::move(ctx)), ws(ex, *tls) {}

  std::shared_ptr<ssl::context> tls;  // the stream refers to it
  Stream ws;
  std::deque<WsEvent> events;
  std::shared_ptr<asio::steady_timer> waiter;
  bool over = false;       // no more frames either way
  bool connected = false;  // the upgrade finished
  bool timed_out = false;

  void push(WsEvent e) {
    events.push_back(std::move(e));
    if (auto w = std::exchange(waiter, nullptr)) w->cancel();
  }

  // Ends the connection at once: pending and later operations fail.
  void drop(std::string_view reason) {
    if (!over) {
      over = true;
      push({WsEventKind::closed, std::string(reason)});
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }
};

// Makes a cancellation of the awaiting coroutine drop the connection instead
// of reaching the Beast operation.
class DropOnCancel {
 public:
  DropOnCancel(asio::cancellation_slot slot, const std::shared_ptr<Conn>& c) : slot_(slot) {
    if (slot_.is_connected()) {
      slot_.assign([w = std::weak_ptr<Conn>(c)](asio::cancellation_type) {
        if (auto s = w.lock()) s->drop("dibatalkan");
      });
    }
  }
  ~DropOnCancel() {
    if (slot_.is_connected()) slot_.clear();
  }
  DropOnCancel(const DropOnCancel&) = delete;
  DropOnCancel& operator=(const DropOnCancel&) = delete;

 private:
  asio::cancellation_slot slot_;
};

// A timer on the time source that acts on a connection unless stopped first;
// stopping it removes the timer at once.
using Watch = std::shared_ptr<asio::cancellation_signal>;

template <class F>
Watch start_watch(const asio::any_io_executor& ex, TimeSource& time, Instant deadline, const std::shared_ptr<Conn>& c,
                  F act) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(
      ex,
      [](std::weak_ptr<Conn> w, TimeSource& clock, Instant at, Watch keep, F then) -> asio::awaitable<void> {
        (void)keep;  // the signal outlives the wait bound to it
        co_await clock.sleep_until(at);
        if (auto conn = w.lock()) then(*conn);
      }(c, time, deadline, signal, std::move(act)),
      asio::bind_cancellation_slot(signal->slot(), asio::detached));
  return signal;
}

struct StopWatch {
  Watch watch;
  ~StopWatch() { watch->emit(asio::cancellation_type::terminal); }
};

std::string closed_reason(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed) return "ditutup oleh peer";
  if (ec == beast::error::timeout) return "tidak ada jawaban";
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return "sambungan berakhir";
  return "sambungan putus";
}

std::vector<tcp::endpoint> system_lookup(const std::string& host, std::uint16_t port) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  std::vector<tcp::endpoint> found;
  if (!ec) {
    for (const auto& r : results) found.push_back(r.endpoint());
  }
  return found;
}

// The lookup's answer, handed from its thread to the connecting coroutine.
struct PendingLookup {
  std::mutex m;
  bool done = false;
  std::vector<tcp::endpoint> found;
};

// How often a wait that is not cancelled looks whether the connection was
// dropped meanwhile.
constexpr std::chrono::milliseconds kDropPoll{20};

// Runs the blocking lookup on a thread of its own and waits for its answer
// until the connection is dropped (the time limit, a cancellation): a
// resolver that hangs holds neither the connect nor the program's end, and
// the abandoned thread finishes on its own.
asio::awaitable<std::vector<tcp::endpoint>> look_up(const NameLookup& lookup, const std::string& host,
                                                    std::uint16_t port, const std::shared_ptr<Conn>& c) {
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, lookup, host, port] {
      auto found = lookup(host, port);
      std::lock_guard lock(pending->m);
      pending->found = std::move(found);
      pending->done = true;
    }).detach();
  } catch (const std::system_error&) {
    co_return std::vector<tcp::endpoint>{};  // no thread to spare: no lookup
  }
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(pending->m);
      if (pending->done) co_return std::move(pending->found);
    }
    if (c->over) co_return std::vector<tcp::endpoint>{};
    tick.expires_after(kDropPoll);
    (void)co_await tick.async_wait(shielded());
  }
}

// How long an address may stay unanswered before the next one is tried
// beside it (libcurl waits as long before its second address family).
constexpr std::chrono::milliseconds kNextAddressDelay{200};

// The addresses alternating between the two families, the first one's first,
// so that a family whose packets vanish holds up only every other attempt.
std::vector<tcp::endpoint> interleaved(const std::vector<tcp::endpoint>& found) {
  std::vector<tcp::endpoint> first;
  std::vector<tcp::endpoint> other;
  for (const auto& e : found) (e.protocol() == found.front().protocol() ? first : other).push_back(e);
  std::vector<tcp::endpoint> order;
  for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

// The attempts of one connect, shared with their completions.
struct Attempts {
  explicit Attempts(const asio::any_io_executor& ex) : wake(ex) {}
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::size_t running = 0;
  std::optional<std::size_t> winner;
  asio::steady_timer wake;
};

// Connects `c`'s socket to the first address that answers. The next address
// is tried at once when every attempt so far has failed, and after a short
// delay while they are still waiting, without giving those up, so that an
// address whose packets vanish does not use up the connect's limit. False
// when none answered before the connection was dropped (the limit, a
// cancellation).
asio::awaitable<bool> connect_first(Conn& c, const std::vector<tcp::endpoint>& found) {
  const auto ex = co_await asio::this_coro::executor;
  const auto order = interleaved(found);
  auto attempts = std::make_shared<Attempts>(ex);
  std::size_t started = 0;
  auto next_at = std::chrono::steady_clock::now();
  for (;;) {
    if (attempts->winner || c.over || (attempts->running == 0 && started == order.size())) break;
    const auto now = std::chrono::steady_clock::now();
    if (started < order.size() && (attempts->running == 0 || now >= next_at)) {
      auto& socket = *attempts->sockets.emplace_back(std::make_unique<tcp::socket>(ex));
      ++attempts->running;
      socket.async_connect(order[started], [attempts, i = started](const boost::system::error_code& ec) {
        --attempts->running;
        if (!ec && !attempts->winner) attempts->winner = i;
        attempts->wake.cancel();
      });
      ++started;
      next_at = now + kNextAddressDelay;
      continue;
    }
    // Woken by a completion; the poll notices a dropped connection.
    auto until = now + kDropPoll;
    if (started < order.size()) until = std::min(until, next_at);
    attempts->wake.expires_at(until);
    (void)co_await attempts->wake.async_wait(shielded());
  }
  const std::optional<std::size_t> won = c.over ? std::nullopt : attempts->winner;
  for (std::size_t i = 0; i < attempts->sockets.size(); ++i) {
    if (won == i) continue;
    boost::system::error_code ignored;
    attempts->sockets[i]->close(ignored);
  }
  if (!won) co_return false;
  beast::get_lowest_layer(c.ws) = std::move(*attempts->sockets[*won]);
  co_return true;
}

// The CONNECT answer's head: a proxy's refusal page can come with it, a
// larger one is no proxy we can talk to.
constexpr std::uint32_t kTunnelAnswerLimit = 16 * 1024;

// Asks the proxy at the other end of `c`'s socket for a tunnel to the host;
// empty once it is open, otherwise why not. The host's name goes to the proxy,
// which looks it up itself.
asio::awaitable<std::string> open_tunnel(Conn& c, const WsConnectRequest& req, const HttpProxy& proxy) {
  namespace http = beast::http;
  boost::system::error_code addr_ec;
  const auto literal = asio::ip::make_address(req.host, addr_ec);
  const bool v6 = !addr_ec && literal.is_v6();
  const std::string authority = (v6 ? "[" + req.host + "]" : req.host) + ":" + std::to_string(req.port);
  http::request<http::empty_body> ask{http::verb::connect, authority, 11};
  ask.set(http::field::host, authority);
  ask.set(http::field::user_agent, "talvoro-desktop");
  if (!proxy.authorization.empty()) ask.set(http::field::proxy_authorization, proxy.authorization);
  auto& socket = beast::get_lowest_layer(c.ws);
  auto [wec, written] = co_await http::async_write(socket, ask, shielded());
  if (wec || c.over) co_return "proxy gagal";
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.header_limit(kTunnelAnswerLimit);
  auto [rec, read] = co_await http::async_read_header(socket, buffer, answer, shielded());
  if (rec || c.over) co_return "proxy gagal";
  const unsigned status = answer.get().result_int();
  if (status / 100 != 2) co_return "proxy menolak (" + std::to_string(status) + ")";
  // The host speaks only after our TLS hello: anything already here came
  // from the proxy, and would be taken for the host's.
  if (buffer.size() != 0) co_return "proxy gagal";
  co_return std::string();
}

asio::awaitable<void> read_loop(std::shared_ptr<Conn> c) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await c->ws.async_read(buffer, shielded());
    if (c->over) co_return;
    if (ec) {
      c->drop(closed_reason(ec));
      co_return;
    }
    const auto data = buffer.cdata();
    std::string payload(static_cast<const char*>(data.data()), data.size());
    buffer.consume(buffer.size());
    c->push({c->ws.got_text() ? WsEventKind::text : WsEventKind::binary, std::move(payload)});
  }
}

class BeastConnection final : public WebSocketConnection {
 public:
  BeastConnection(std::shared_ptr<Conn> c, TimeSource& time) : c_(std::move(c)), time_(time) {}
  ~BeastConnection() override { c_->drop("dilepas"); }

  std::optional<WsEvent> try_receive() override {
    if (c_->events.empty()) return std::nullopt;
    WsEvent e = std::move(c_->events.front());
    c_->events.pop_front();
    return e;
  }

  asio::awaitable<void> wait_ready() override {
    if (!c_->events.empty()) co_return;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    c_->waiter = timer;
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (c_->waiter == timer) c_->waiter = nullptr;
    if (c_->events.empty()) throw boost::system::system_error(asio::error::operation_aborted);
  }

  asio::awaitable<bool> send_text(std::string_view text) override {
    co_return co_await send(asio::const_buffer(text.data(), text.size()), true);
  }
  asio::awaitable<bool> send_binary(std::span<const std::byte> bytes) override {
    co_return co_await send(asio::const_buffer(bytes.data(), bytes.size()), false);
  }

  asio::awaitable<void> close() override {
    if (c_->over) co_return;
    // A peer that never answers the close does not hold us: the socket goes
    // after a bound either way.
    auto watch = start_watch(co_await asio::this_coro::executor, time_, time_.now() + kCloseBound, c_,
                             [](Conn& conn) { conn.drop("ditutup"); });
    StopWatch stop_watch{watch};
    DropOnCancel guard((co_await asio::this_coro::cancellation_state).slot(), c_);
    auto keep = c_;
    (void)co_await keep->ws.async_close(websocket::close_code::normal, shielded());
    keep->drop("ditutup");
  }

 private:
  asio::awaitable<bool> send(asio::const_buffer buf, bool text) {
    if (c_->over) co_return false;
    auto cs = co_await asio::this_coro::cancellation_state;
    auto keep = c_;
    {
      DropOnCancel guard(cs.slot(), keep);
      keep->ws.text(text);
      auto [ec, n] = co_await keep->ws.async_write(buf, shielded());
      if (ec) {
        keep->drop("kirim gagal");
        co_return false;
      }
    }
    if (cs.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
    co_return !keep->over;
  }

  std::shared_ptr<Conn> c_;
  TimeSource& time_;
};

}  // namespace

struct BeastWebSocketConnector::Impl {
  Impl(TimeSource& t, NameLookup l, EnvLookup e)
      : time(t),
        tls(std::make_shared<ssl::context>(ssl::context::tls_client)),
        lookup(std::move(l)),
        environment(std::move(e)) {}
  TimeSource& time;
  std::shared_ptr<ssl::context> tls;
  NameLookup lookup;
  EnvLookup environment;
};

BeastWebSocketConnector::BeastWebSocketConnector(TimeSource& time, std::string extra_ca_file, NameLookup lookup,
                                                 EnvLookup environment)
    : impl_(std::make_shared<Impl>(time, lookup ? std::move(lookup) : NameLookup(system_lookup),
                                   environment ? std::move(environment) : EnvLookup(process_environment))) {
  auto& tls = *impl_->tls;
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  tls.set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  tls.set_default_verify_paths(ec);
  if (!extra_ca_file.empty()) tls.load_verify_file(extra_ca_file, ec);
}

BeastWebSocketConnector::~BeastWebSocketConnector() = default;

asio::awaitable<WsConnectResult> BeastWebSocketConnector::connect(WsConnectRequest req) {
  auto fail = [](std::string why) { return WsConnectResult{nullptr, std::move(why)}; };
  for (const auto& [name, value] : req.headers) {
    if (!header_value_is_clean(name) || !header_value_is_clean(value)) co_return fail("header tidak valid");
  }
  auto ex = co_await asio::this_coro::executor;
  auto impl = impl_;
  auto c = std::make_shared<Conn>(ex, impl->tls);

  // One limit for every step up to the upgrade; the watch ends with them.
  auto watch = start_watch(ex, impl->time, impl->time.now() + req.connect_limit, c, [](Conn& conn) {
    if (conn.connected) return;
    conn.timed_out = true;
    conn.drop("batas waktu sambungan");
  });
  StopWatch stop_watch{watch};
  auto cs = co_await asio::this_coro::cancellation_state;
  DropOnCancel guard(cs.slot(), c);
  auto step_failed = [&](std::string why) {
    if (cs.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
    c->drop(why);
    return fail(c->timed_out ? "batas waktu sambungan" : std::move(why));
  };

  const auto proxy = proxy_for_host(req.host, impl->environment);
  if (!proxy.ok()) co_return step_failed(proxy.error().message);
  const bool tunnelled = proxy->has_value();
  const auto endpoints = co_await look_up(impl->lookup, tunnelled ? (*proxy)->host : req.host,
                                          tunnelled ? (*proxy)->port : req.port, c);
  if (endpoints.empty() || c->over) {
    co_return step_failed(tunnelled ? "nama proxy tidak ditemukan" : "nama host tidak ditemukan");
  }
  if (!co_await connect_first(*c, endpoints) || c->over) {
    co_return step_failed(tunnelled ? "sambungan ke proxy gagal" : "sambungan gagal");
  }
  if (tunnelled) {
    if (auto why = co_await open_tunnel(*c, req, **proxy); !why.empty()) co_return step_failed(std::move(why));
  }

  // The certificate must name exactly this host; a literal address is checked
  // as an address and sent without SNI.
  SSL* ssl_handle = c->ws.next_layer().native_handle();
  boost::system::error_code addr_ec;
  (void)asio::ip::make_address(req.host, addr_ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (!addr_ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, req.host.c_str()) != 1) co_return step_failed("host tidak valid");
  } else {
    if (SSL_set_tlsext_host_name(ssl_handle, req.host.c_str()) != 1 || SSL_set1_host(ssl_handle, req.host.c_str()) != 1) {
      co_return step_failed("host tidak valid");
    }
  }
  auto [hec] = co_await c->ws.next_layer().async_handshake(ssl::stream_base::client, shielded());
  if (hec || c->over) co_return step_failed("TLS gagal");

  c->ws.read_message_max(req.max_message_bytes);
  c->ws.auto_fragment(false);
  c->ws.set_option(websocket::stream_base::decorator([headers = req.headers](websocket::request_type& r) {
    r.set(beast::http::field::user_agent, "talvoro-desktop");
    for (const auto& [name, value] : headers) r.set(name, value);
  }));
  const std::string host_header = req.port == 443 ? req.host : req.host + ":" + std::to_string(req.port);
  websocket::response_type response;
  auto [wec] = co_await c->ws.async_handshake(response, host_header, req.target, shielded());
  if (wec || c->over) {
    if (response.result_int() != 0 && response.result_int() != 101) {
      co_return step_failed("upgrade ditolak (" + std::to_string(response.result_int()) + ")");
    }
    co_return step_failed("upgrade gagal");
  }
  c->connected = true;
  if (req.idle_limit.count() > 0) {
    // Beast's own watch: a Ping after half the limit without a byte received,
    // the socket closed after the whole limit, which ends the read and any
    // write that cannot complete. The closing handshake has its own bound.
    c->ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), req.idle_limit, true});
  }
  asio::co_spawn(ex, read_loop(c), asio::detached);
  co_return WsConnectResult{std::make_unique<BeastConnection>(c, impl->time), {}};
}

}  // namespace talvoro::platform
