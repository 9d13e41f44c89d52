/*
 * Plays both ends of a WebSocket in memory. A connect takes the next script, waits its virtual
 * delay, and then either refuses or builds a peer for the test and a connection for the program,
 * joined by one channel. What the program sends is stored in the peer, while the test's frames and
 * closes are queued in the channel, where the program polls or waits for them. The first `closed`
 * event seals the channel: later events are dropped and sends return false, but events already
 * queued can still be read.
 */
#include "platform/sim/sim_websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace talvoro::platform {

namespace asio = boost::asio;

namespace sim_ws {
// The program's side of one connection: events towards it and its waiter.
struct Channel : std::enable_shared_from_this<Channel> {
  explicit Channel(asio::any_io_executor e) : ex(std::move(e)) {}
  asio::any_io_executor ex;
  std::mutex m;
  std::deque<WsEvent> events;
  std::shared_ptr<asio::steady_timer> waiter;  // runtime thread only
  bool over = false;

  void push(WsEvent e) {
    {
      std::lock_guard lock(m);
      if (over) return;
      // The closing event is still queued, as the last one: close() followed by the destructor
      // leaves a single `closed`, with the reason "ditutup".
      if (e.kind == WsEventKind::closed) over = true;
      events.push_back(std::move(e));
    }
    // `waiter` is not guarded by the mutex, so the wake-up is posted to the executor instead of
    // done here. The captured pointer keeps the channel alive until the handler has run.
    asio::post(ex, [self = shared_from_this()] {
      if (auto w = std::exchange(self->waiter, nullptr)) w->cancel();
    });
  }
};
}  // namespace sim_ws

class SimWsConnection final : public WebSocketConnection {
 public:
  SimWsConnection(std::shared_ptr<SimWsPeer> peer, std::shared_ptr<sim_ws::Channel> ch)
      : peer_(std::move(peer)), ch_(std::move(ch)) {}
  ~SimWsConnection() override { end("dilepas"); }

  std::optional<WsEvent> try_receive() override {
    std::lock_guard lock(ch_->m);
    if (ch_->events.empty()) return std::nullopt;
    WsEvent e = std::move(ch_->events.front());
    ch_->events.pop_front();
    return e;
  }

  // Leaves the event in the queue; the caller fetches it with try_receive.
  asio::awaitable<void> wait_ready() override {
    {
      std::lock_guard lock(ch_->m);
      if (!ch_->events.empty()) co_return;
    }
    // Used as a condition variable: with this expiry the timer does not fire by itself, so the
    // wait ends by cancellation.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    // Stored before the second check: an event queued earlier is found by that check, and a later
    // one posts a handler that finds this timer.
    ch_->waiter = timer;
    {
      // An event that came between the check and the wait.
      std::lock_guard lock(ch_->m);
      if (!ch_->events.empty()) {
        ch_->waiter = nullptr;
        co_return;
      }
    }
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    // The handler of a push has already emptied the field, and another wait may have put its own
    // timer there since.
    if (ch_->waiter == timer) ch_->waiter = nullptr;
    std::lock_guard lock(ch_->m);
    if (ch_->events.empty()) throw boost::system::system_error(asio::error::operation_aborted);
  }

  // The awaitable starts lazily, so the viewed text must stay valid until it is awaited.
  asio::awaitable<bool> send_text(std::string_view text) override { co_return record(true, std::string(text)); }
  asio::awaitable<bool> send_binary(std::span<const std::byte> bytes) override {
    co_return record(false, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  asio::awaitable<void> close() override {
    {
      // The flag is set before the channel ends, so a test that sees over() after this close also
      // sees closed_by_program().
      std::lock_guard lock(peer_->m_);
      peer_->closed_by_program_ = true;
    }
    end("ditutup");
    co_return;
  }

 private:
  // The channel and peer locks are taken in turn, never nested. A failing send is not recorded and
  // ends the connection, so the next send already stops at the `over` check.
  bool record(bool text, std::string data) {
    {
      std::lock_guard lock(ch_->m);
      if (ch_->over) return false;
    }
    bool fail = false;
    {
      std::lock_guard lock(peer_->m_);
      fail = peer_->fail_sends_;
      if (!fail) peer_->received_.push_back({text, std::move(data)});
    }
    if (fail) end("kirim gagal");
    return !fail;
  }
  void end(std::string reason) { ch_->push({WsEventKind::closed, std::move(reason)}); }

  std::shared_ptr<SimWsPeer> peer_;
  std::shared_ptr<sim_ws::Channel> ch_;
};

SimWsPeer::SimWsPeer(WsConnectRequest request) : request_(std::move(request)) {}

std::vector<SimWsPeer::Frame> SimWsPeer::received() const {
  std::lock_guard lock(m_);
  return received_;
}
bool SimWsPeer::closed_by_program() const {
  std::lock_guard lock(m_);
  return closed_by_program_;
}
bool SimWsPeer::over() const {
  std::lock_guard lock(channel_->m);
  return channel_->over;
}
void SimWsPeer::send_text(std::string text) { channel_->push({WsEventKind::text, std::move(text)}); }
void SimWsPeer::send_binary(std::string bytes) { channel_->push({WsEventKind::binary, std::move(bytes)}); }
void SimWsPeer::close(std::string reason) { channel_->push({WsEventKind::closed, std::move(reason)}); }
// Pushes nothing itself: the connection stays open until the program's next send.
void SimWsPeer::fail_sends() {
  std::lock_guard lock(m_);
  fail_sends_ = true;
}

void SimWebSocketConnector::script(Script s) {
  std::lock_guard lock(m_);
  scripts_.push_back(std::move(s));
}

// Queues behind scripts already waiting; with none waiting, refuse_next(2) refuses two connects
// and the third is accepted. Zero or a negative n adds nothing.
void SimWebSocketConnector::refuse_next(int n, std::string error) {
  for (int i = 0; i < n; ++i) script({.accept = false, .error = error});
}

std::vector<WsConnectRequest> SimWebSocketConnector::attempts() const {
  std::lock_guard lock(m_);
  return attempts_;
}
std::vector<std::shared_ptr<SimWsPeer>> SimWebSocketConnector::peers() const {
  std::lock_guard lock(m_);
  return peers_;
}
// Null until a connect has been accepted, as refused ones create no peer.
std::shared_ptr<SimWsPeer> SimWebSocketConnector::last_peer() const {
  std::lock_guard lock(m_);
  return peers_.empty() ? nullptr : peers_.back();
}

asio::awaitable<WsConnectResult> SimWebSocketConnector::connect(WsConnectRequest request) {
  Script s;
  {
    // Attempt and script are handled under one lock before the delay, so overlapping connects get
    // their scripts in the order they began. The lock is released before anything is awaited.
    std::lock_guard lock(m_);
    attempts_.push_back(request);
    if (!scripts_.empty()) {
      s = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  if (s.delay > Duration::zero()) co_await time_.sleep_for(s.delay);
  if (!s.accept) co_return WsConnectResult{nullptr, s.error};
  auto peer = std::make_shared<SimWsPeer>(std::move(request));
  auto ch = std::make_shared<sim_ws::Channel>(co_await asio::this_coro::executor);
  // Must be set before the peer is listed: its sends and over() use the channel without a null
  // check.
  peer->channel_ = ch;
  {
    std::lock_guard lock(m_);
    peers_.push_back(peer);
  }
  co_return WsConnectResult{std::make_unique<SimWsConnection>(peer, ch), {}};
}

}  // namespace talvoro::platform
