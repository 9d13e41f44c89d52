// A scriptable WebSocket connector for tests. The program's face is
// `WebSocketConnector`; the test scripts the next connects (refuse, delay)
// and plays the server of each accepted connection through its
// `SimWsPeer`: what the program sent, and frames or a close towards it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/time_source.h"
#include "platform/api/websocket.h"

namespace talvoro::platform {

namespace sim_ws {
struct Channel;
}

class SimWsPeer {
 public:
  struct Frame {
    bool text = false;
    std::string data;
    bool operator==(const Frame&) const = default;
  };

  explicit SimWsPeer(WsConnectRequest request);

  const WsConnectRequest& request() const { return request_; }
  // The frames the program sent, in order.
  std::vector<Frame> received() const;
  // The program asked for the closing handshake.
  bool closed_by_program() const;
  // The program's connection object is gone or the connection is over.
  bool over() const;

  void send_text(std::string text);
  void send_binary(std::string bytes);
  // The peer ends the connection (the program sees `closed`).
  void close(std::string reason = "ditutup oleh peer");
  // From now on the program's sends fail (and end the connection).
  void fail_sends();

 private:
  friend class SimWebSocketConnector;
  friend class SimWsConnection;
  WsConnectRequest request_;
  mutable std::mutex m_;
  std::vector<Frame> received_;
  bool closed_by_program_ = false;
  bool fail_sends_ = false;
  std::shared_ptr<sim_ws::Channel> channel_;
};

class SimWebSocketConnector final : public WebSocketConnector {
 public:
  struct Script {
    bool accept = true;
    std::string error = "sambungan gagal";
    Duration delay{};  // virtual time before the outcome
  };

  explicit SimWebSocketConnector(TimeSource& time) : time_(time) {}

  boost::asio::awaitable<WsConnectResult> connect(WsConnectRequest request) override;

  // --- test face ---
  // The outcome of the next connect; without a script a connect is accepted.
  void script(Script s);
  void refuse_next(int n, std::string error = "sambungan gagal");
  std::vector<WsConnectRequest> attempts() const;
  std::vector<std::shared_ptr<SimWsPeer>> peers() const;
  std::shared_ptr<SimWsPeer> last_peer() const;

 private:
  TimeSource& time_;
  mutable std::mutex m_;
  std::deque<Script> scripts_;
  std::vector<WsConnectRequest> attempts_;
  std::vector<std::shared_ptr<SimWsPeer>> peers_;
};

}  // namespace talvoro::platform
