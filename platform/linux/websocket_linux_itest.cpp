// The Beast WebSocket client against the stand-in provider (Node's `ws`) over
// TLS on 127.0.0.1, in real time: the network is real here.
#include "platform/linux/websocket_linux.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/runtime/runtime.h"
#include "platform/linux/time_source_linux.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/tcp_relay.h"
#include "tests/tools/standin_stt/standin_stt.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// The JSON keys stand in alphabetical order and the text has no spaces. It is sent exactly as
// written here, in one text message, before any audio.
constexpr char kConfig[] = R"({"audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
                           R"("enable_speaker_diarization":false,"language_hints":["id","en"],)"
                           R"("model":"stt-rt-v6","num_channels":1,"sample_rate":16000})";

class BeastWebSocketTest : public ::testing::Test {
 protected:
  // `environment()` only captures `this`, so it can be called here; the map is read later, when a
  // connect asks for a variable.
  BeastWebSocketTest() : runtime_(time_), connector_(time_, std::string(build::kTestCaFile), {}, environment()) {
    runtime_.start();
  }
  ~BeastWebSocketTest() override { runtime_.stop(); }

  // Runs `body` on the runtime and waits for it.
  void run(std::function<rt::Task<void>()> body, std::chrono::seconds bound = std::chrono::seconds(20)) {
    // The coroutine reads its captures from the closure inside `body`, not from its own frame, so
    // `body` has to stay alive until the wait below is over. That is why this function blocks
    // rather than returning the handle.
    auto h = runtime_.spawn(body());
    // A fatal assertion leaves only this helper, not the test that called it, so the test's later
    // checks still run after a timeout.
    ASSERT_TRUE(h.wait_finished(bound)) << "timed out";
  }

  WsConnectRequest request(std::string key = "kunci-uji") {
    WsConnectRequest r;
    // The certificate is checked against this name, so tests that swap the port or the resolved
    // addresses keep the host as it is.
    r.host = "localhost";
    r.port = stt_.port();
    // The query is part of the target so that a test can check it reaches the server unchanged.
    r.target = "/transcribe-websocket?x=1";
    r.headers = {{"Authorization", "Bearer " + key}};
    return r;
  }

  // A connection through `relay` with `idle_limit`, its configuration sent;
  // none when it did not open.
  rt::Task<std::unique_ptr<WebSocketConnection>> open_through(const testing_support::TcpRelay& relay,
                                                              std::chrono::milliseconds idle_limit) {
    auto r = request();
    r.port = relay.port();
    r.idle_limit = idle_limit;
    auto out = co_await connector_.connect(r);
    EXPECT_TRUE(out.connection) << out.error;
    if (out.connection) {
      EXPECT_TRUE(co_await out.connection->send_text(kConfig));
    }
    // The move is needed because `connection` is a member of `out`: a member is not moved
    // implicitly on return, and a `unique_ptr` cannot be copied.
    co_return std::move(out.connection);
  }

  // The proxy variables the connectors see: those of `env_`, whatever the
  // test process was started with.
  EnvLookup environment() {
    // Each call looks in the map again, so a change to `env_` takes effect at the next connect. A
    // variable set to an empty value counts as not set.
    return [this](const char* name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
  }

  // Waits with no bound of its own; if no event ever comes, the bound in `run` fails the test.
  static rt::Task<std::optional<WsEvent>> next(WebSocketConnection& c) {
    co_await c.wait_ready();
    co_return c.try_receive();
  }
  // The next event, or none within `bound`.
  rt::Task<std::optional<WsEvent>> next_within(WebSocketConnection& c, std::chrono::milliseconds bound) {
    (void)co_await (c.wait_ready() || time_.sleep_until(time_.now() + bound));
    // Which side finished first does not matter: an event is taken if one is there, and otherwise
    // the result is none. Giving up the wait leaves the connection's read running, so a later call
    // can still receive.
    co_return c.try_receive();
  }

  // Declared first because the runtime and the connector are built from it and must be destroyed
  // before it.
  SystemTimeSource time_;
  rt::Runtime runtime_;
  standin::StandinStt stt_;
  std::map<std::string, std::string> env_;
  BeastWebSocketConnector connector_;
};

TEST_F(BeastWebSocketTest, TalksToTheStandInOverTls) {
  stt_.accept_keys({"kunci-uji"});
  // The byte counts are running totals of audio: the first 3200-byte block triggers the Ping, and
  // the second brings the total to 6400 and triggers the text.
  stt_.plan(1, Json{{"steps", Json::array({Json{{"after_bytes", 3200}, {"ping", "p-1"}},
                                           Json{{"after_bytes", 6400}, {"send", Json{{"tokens", Json::array()}}}}})},
                    {"on_end", Json::array({Json{{"tokens", Json::array()}, {"finished", true}}})}});
  std::vector<std::string> texts;
  std::string error;
  run([&]() -> rt::Task<void> {
    auto r = co_await connector_.connect(request());
    if (!r.connection) {
      error = r.error;
      co_return;
    }
    auto& c = *r.connection;
    EXPECT_TRUE(co_await c.send_text(R"({"audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
                                     R"("enable_speaker_diarization":false,"language_hints":["id","en"],)"
                                     R"("model":"stt-rt-v6","num_channels":1,"sample_rate":16000})"));
    // One block is 0.1 s of the configured audio: 16000 samples per second at 2 bytes each, one
    // channel, is 32000 bytes per second.
    std::vector<std::byte> block(3200, std::byte{1});
    EXPECT_TRUE(co_await c.send_binary(block));
    EXPECT_TRUE(co_await c.send_binary(block));
    // The first event is the text although the Ping was planned earlier: a Ping is answered inside
    // the client and is not handed out as an event.
    auto e = co_await next(c);
    if (e) texts.push_back(e->payload);
    EXPECT_TRUE(co_await c.send_text(""));
    e = co_await next(c);
    if (e) texts.push_back(e->payload);
    co_await c.close();
  });
  ASSERT_EQ(error, "");
  // The texts are compared byte for byte. The last one arrives with `finished` before `tokens`,
  // although the plan lists them the other way round.
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"tokens":[]})", R"({"finished":true,"tokens":[]})"}));
  ASSERT_TRUE(stt_.wait_until([](const Json& c) { return c.size() == 1 && c[0]["closed"] == true; }));
  const Json c = stt_.connections()[0];
  EXPECT_EQ(c["authorization"], "Bearer kunci-uji");
  EXPECT_EQ(c["path"], "/transcribe-websocket?x=1");
  // Each `send_binary` arrives as one message of the same size, neither split nor joined with its
  // neighbour.
  EXPECT_EQ(c["frames"], Json::array({3200, 3200}));
  // A Pong must carry the payload of the Ping it answers, so this shows the reply belongs to the
  // planned Ping.
  EXPECT_EQ(c["pongs"], Json::array({"p-1"}));
  EXPECT_EQ(c["end_received"], true);
  EXPECT_EQ(c["violations"], Json::array());
}

TEST_F(BeastWebSocketTest, RefusedRedirectedAndUntrustedUpgradesFailWithoutTheKey) {
  stt_.accept_keys({"kunci-rahasia"});
  // Plans are numbered by connection, so the order of the connects below matters: the wrong key is
  // the first and this redirect meets the second.
  stt_.plan(2, Json{{"redirect", "wss://localhost:1/lain"}});
  std::vector<std::string> errors;
  BeastWebSocketConnector untrusting(time_, "");
  run([&]() -> rt::Task<void> {
    auto wrong_key = co_await connector_.connect(request("kunci-salah"));
    EXPECT_FALSE(wrong_key.connection);
    errors.push_back(wrong_key.error);
    auto redirect = co_await connector_.connect(request("kunci-rahasia"));
    EXPECT_FALSE(redirect.connection);
    // The expected error names status 302 itself: a redirect ends the connect and is not followed
    // to the address it gives.
    errors.push_back(redirect.error);
    auto untrusted = co_await untrusting.connect(request("kunci-rahasia"));
    EXPECT_FALSE(untrusted.connection);
    errors.push_back(untrusted.error);
    // `request` puts this text into the Authorization value, where the CR LF would otherwise start
    // a second header line.
    auto bad_header = request("kunci\r\nX-Lain: 1");
    auto injected = co_await connector_.connect(bad_header);
    EXPECT_FALSE(injected.connection);
    errors.push_back(injected.error);
  });
  EXPECT_EQ(errors, (std::vector<std::string>{"upgrade ditolak (401)", "upgrade ditolak (302)", "TLS gagal",
                                              "header tidak valid"}));
  // Only the first two reached the upgrade: the untrusted one stopped at TLS,
  // the last one before connecting.
  EXPECT_EQ(stt_.connections().size(), 2u);
}

// A name of this machine that reaches the stand-in but is not in its
// certificate; none when the machine has no such name.
std::optional<std::string> other_loopback_name() {
  // The zeroed buffer and the length one short of its size keep the name terminated even when the
  // system cuts it off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || std::string_view(name) == "localhost") return std::nullopt;
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to `sockaddr_in` in the loop valid for each
  // result.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    loopback = loopback || reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  freeaddrinfo(found);
  return loopback ? std::optional<std::string>(name) : std::nullopt;
}

TEST_F(BeastWebSocketTest, ACertificateForAnotherNameIsRefused) {
  const auto name = other_loopback_name();
  if (!name) GTEST_SKIP() << "this machine has no second name for 127.0.0.1";
  std::string error;
  // Starts as true so that a coroutine that never gets to the assignment fails the check instead
  // of passing it.
  bool connected = true;
  run([&]() -> rt::Task<void> {
    auto r = request();
    // The authority is still trusted here and only the name differs, so the refusal can come from
    // the host name check alone.
    r.host = *name;
    auto out = co_await connector_.connect(r);
    connected = out.connection != nullptr;
    error = out.error;
  });
  EXPECT_FALSE(connected);
  EXPECT_EQ(error, "TLS gagal");
  EXPECT_TRUE(stt_.connections().empty());
}

TEST_F(BeastWebSocketTest, AStalledUpgradeEndsAtTheLimit) {
  stt_.plan(1, Json{{"stall", true}});
  std::string error;
  run([&]() -> rt::Task<void> {
    auto r = request();
    // Far below the 20 s bound of `run`, so it is the connector's own limit that ends the attempt
    // and supplies the error.
    r.connect_limit = std::chrono::milliseconds(300);
    auto out = co_await connector_.connect(r);
    EXPECT_FALSE(out.connection);
    error = out.error;
  });
  EXPECT_EQ(error, "batas waktu sambungan");
}

TEST_F(BeastWebSocketTest, AHungNameLookupEndsAtTheLimitWithoutWaitingForTheResolver) {
  // A resolver that does not answer until the test lets it (at most 10 s).
  std::promise<void> release;
  // The lookup is stored in a `std::function`, which needs a copyable closure; a `shared_future`
  // can be copied and a plain `future` cannot.
  std::shared_future<void> released = release.get_future().share();
  // Shared ownership, because the lookup may still be running after this test has returned and
  // would then write to a dead local.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  BeastWebSocketConnector hung(time_, std::string(build::kTestCaFile),
                               [released, answered, port = stt_.port()](const std::string&, std::uint16_t) {
                                 (void)released.wait_for(std::chrono::seconds(10));
                                 answered->store(true);
                                 return std::vector<boost::asio::ip::tcp::endpoint>{
                                     {boost::asio::ip::make_address("127.0.0.1"), port}};
                               });
  std::string error;
  bool answered_first = true;
  run([&]() -> rt::Task<void> {
    auto r = request();
    r.connect_limit = std::chrono::milliseconds(300);
    auto out = co_await hung.connect(r);
    // Read straight after the connect returns. A connector that waited for the resolver would come
    // back after about 10 s, still within the 20 s of `run`, and find this true.
    answered_first = answered->load();
    EXPECT_FALSE(out.connection);
    error = out.error;
  });
  // Lets the blocked lookup finish now instead of after its full 10 s.
  release.set_value();
  EXPECT_FALSE(answered_first) << "the connect waited for the resolver past its limit";
  EXPECT_EQ(error, "batas waktu sambungan");
  EXPECT_TRUE(stt_.connections().empty());
}

TEST_F(BeastWebSocketTest, OversizedMessagesAndPeerDropsEndTheConnection) {
  // 5000 characters against the limit of 4096 set below, so the message is over it whichever way
  // its frames are cut.
  stt_.plan(1, Json{{"steps", Json::array({Json{{"after_bytes", 0}, {"send", std::string(5000, 'x')}}})}});
  stt_.plan(2, Json{{"steps", Json::array({Json{{"after_bytes", 2}, {"drop", true}}})}});
  std::vector<std::string> reasons;
  run([&]() -> rt::Task<void> {
    auto r = request();
    r.max_message_bytes = 4096;
    auto big = co_await connector_.connect(r);
    EXPECT_TRUE(big.connection);
    if (!big.connection) co_return;
    (void)co_await big.connection->send_text("{}");
    // The message is not delivered: the connection ends instead.
    auto e = co_await next(*big.connection);
    // "?" stands for no event or one of another kind. The checks at the end ask only that a closed
    // event came, not for its wording.
    reasons.push_back(e && e->kind == WsEventKind::closed ? e->payload : "?");
    // Once the connection has ended, a send reports false.
    EXPECT_FALSE(co_await big.connection->send_text("{}"));

    auto dropped = co_await connector_.connect(request());
    EXPECT_TRUE(dropped.connection);
    if (!dropped.connection) co_return;
    (void)co_await dropped.connection->send_text("{}");
    // Two bytes are exactly the total at which the second plan drops the connection.
    std::vector<std::byte> two(2);
    (void)co_await dropped.connection->send_binary(two);
    e = co_await next(*dropped.connection);
    reasons.push_back(e && e->kind == WsEventKind::closed ? e->payload : "?");
  });
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_NE(reasons[0], "?");
  EXPECT_NE(reasons[1], "?");
}

// A network path that goes silent (no FIN, no RST) is noticed within the idle
// limit, whether the program is waiting for words or stuck writing audio.
TEST_F(BeastWebSocketTest, AConnectionWhosePathGoesSilentEndsAtItsIdleLimit) {
  testing_support::TcpRelay relay(stt_.port());
  std::optional<WsEvent> event;
  bool sent_after_end = true;
  run([&]() -> rt::Task<void> {
    const auto opened = co_await open_through(relay, 1000ms);
    if (!opened) co_return;
    auto& c = *opened;
    // Frozen only after the upgrade and the configuration went through, so the idle limit is what
    // is tested and not the connect limit.
    relay.freeze();
    std::vector<std::byte> block(3200, std::byte{1});
    // This succeeds although the path is frozen: a write is complete once the local socket buffers
    // take it, which says nothing about arrival.
    EXPECT_TRUE(co_await c.send_binary(block));
    // Eight times the idle limit, which leaves room for a slow machine while still telling an
    // ended connection from one that hangs.
    event = co_await next_within(c, 8000ms);
    sent_after_end = co_await c.send_binary(block);
  });
  ASSERT_TRUE(event) << "the silent connection was still open after 8 s";
  EXPECT_EQ(event->kind, WsEventKind::closed);
  EXPECT_EQ(event->payload, "tidak ada jawaban");
  EXPECT_FALSE(sent_after_end);
}

TEST_F(BeastWebSocketTest, AWriteThatCannotCompleteOnASilentPathEndsAtTheIdleLimit) {
  testing_support::TcpRelay relay(stt_.port());
  int sends = 0;
  bool last_send = true;
  bool gave_up = false;
  run([&]() -> rt::Task<void> {
    const auto opened = co_await open_through(relay, 1000ms);
    if (!opened) co_return;
    auto& c = *opened;
    relay.freeze();
    // Large frames until the socket's buffers are full and a write waits.
    std::vector<std::byte> big(1 << 20, std::byte{1});
    // One deadline for the whole loop, not one for each frame.
    const auto give_up = time_.now() + 8000ms;
    // At 1 MiB a frame, the cap of 200 stops the loop after 200 MiB if the path keeps taking data.
    while (last_send && !gave_up && sends < 200) {
      // The result is a variant: index 0 holds what the send returned, index 1 means the timer
      // finished first.
      const auto sent = co_await (c.send_binary(big) || time_.sleep_until(give_up));
      gave_up = sent.index() == 1;
      // `gave_up` is tested first because `std::get<0>` throws when the timer won.
      last_send = !gave_up && std::get<0>(sent);
      ++sends;
    }
  });
  EXPECT_FALSE(gave_up) << "a write was still waiting after 8 s";
  EXPECT_FALSE(last_send) << sends << " frames went into a frozen path";
}

// A peer with nothing to say answers the Pings, and the connection stays.
TEST_F(BeastWebSocketTest, AQuietPeerThatAnswersPingsStaysConnectedPastTheIdleLimit) {
  testing_support::TcpRelay relay(stt_.port());
  stt_.plan(1, Json{{"steps", Json::array({Json{{"after_bytes", 3200}, {"send", Json{{"tokens", Json::array()}}}}})}});
  std::optional<WsEvent> quiet;
  std::optional<WsEvent> words;
  run([&]() -> rt::Task<void> {
    const auto opened = co_await open_through(relay, 2000ms);
    if (!opened) co_return;
    auto& c = *opened;
    // 5 s of silence is two and a half times the 2 s idle limit, so the connection lasts this long
    // only if the answers to its Pings count as life.
    quiet = co_await next_within(c, 5000ms);
    std::vector<std::byte> block(3200, std::byte{1});
    EXPECT_TRUE(co_await c.send_binary(block));
    // Receiving the words after the silence shows that the connection still works both ways, not
    // merely that no end was reported.
    words = co_await next_within(c, 5000ms);
    co_await c.close();
  });
  // The message reads `quiet->payload` only when the check fails, and then `quiet` holds an event.
  EXPECT_FALSE(quiet) << quiet->payload;
  ASSERT_TRUE(words);
  EXPECT_EQ(words->kind, WsEventKind::text);
  EXPECT_EQ(words->payload, R"({"tokens":[]})");
  const Json c = stt_.connections().at(0);
  // Three Pings in about 5 s means they come more often than once per idle limit of 2 s, which
  // leaves time for an answer before the limit.
  EXPECT_GE(c["pings"].get<int>(), 3);
  EXPECT_EQ(c["violations"], Json::array());
}

// A loopback address whose packets vanish, as an IPv6 route that drops them
// does: its listener's queue is full, so a connection to it neither opens nor
// fails.
class VanishingAddress {
 public:
  // The port in `addr` is zero at the bind, so the kernel picks a free one and `getsockname`
  // writes it back for `port_` and the filler. Nothing ever accepts, so the filler stays in the
  // queue.
  VanishingAddress() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The chain stops at the first call that fails, and the filler then does not connect.
    const bool listening = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                           ::listen(listener_, 0) == 0 &&
                           ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    // The one connection its queue holds.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool full = listening && filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // A non-fatal check, since a fatal assertion returns from its function and cannot be used in a
    // constructor.
    EXPECT_TRUE(full) << "no full listener";
  }
  ~VanishingAddress() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  // A copy would close the same two descriptors a second time.
  VanishingAddress(const VanishingAddress&) = delete;
  VanishingAddress& operator=(const VanishingAddress&) = delete;

  boost::asio::ip::tcp::endpoint endpoint() const { return {boost::asio::ip::make_address("127.0.0.1"), port_}; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// The host's first addresses do not answer, or refuse: the connect goes on to
// the next well within its limit instead of spending it on the first.
TEST_F(BeastWebSocketTest, AddressesThatDoNotAnswerLeaveTheLimitToTheNextOne) {
  VanishingAddress dead_1;
  VanishingAddress dead_2;
  // Nothing is expected to listen on port 1, so this address fails at once, unlike the silent
  // ones.
  const boost::asio::ip::tcp::endpoint refusing{boost::asio::ip::make_address("127.0.0.1"), 1};
  const boost::asio::ip::tcp::endpoint good{boost::asio::ip::make_address("127.0.0.1"), stt_.port()};
  using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
  const std::pair<const char*, Endpoints> cases[] = {
      {"one silent", {dead_1.endpoint(), good}},
      {"two silent, one refusing", {dead_1.endpoint(), refusing, dead_2.endpoint(), good}},
  };
  for (const auto& [name, endpoints] : cases) {
    // The lookup ignores the host and port it is asked for and returns its own copy of the list in
    // the order given. The name checked in the certificate is still localhost.
    BeastWebSocketConnector connector(
        time_, std::string(build::kTestCaFile),
        [list = endpoints](const std::string&, std::uint16_t) { return list; }, environment());
    std::string error = "?";
    run([&]() -> rt::Task<void> {
      auto r = request();
      // In the second case two silent addresses come before the good one, so the time spent on
      // both together has to stay under 3 s.
      r.connect_limit = 3000ms;
      auto out = co_await connector.connect(r);
      error = out.error;
      if (out.connection) co_await out.connection->close();
    });
    EXPECT_EQ(error, "") << name;
  }
  EXPECT_EQ(stt_.connections().size(), 2u);
}

// A network whose own resolver knows no outside names and whose only way out
// is the proxy: the proxy looks the host up itself.
class BeastWebSocketProxyTest : public BeastWebSocketTest {
 protected:
  static std::vector<boost::asio::ip::tcp::endpoint> literal_only(const std::string& host, std::uint16_t port) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec) return {};
    return {{address, port}};
  }

  // Connects, sends the configuration and a block, and reads the first
  // answer; the connect's error when it did not open.
  rt::Task<std::string> talk(BeastWebSocketConnector& connector) {
    auto out = co_await connector.connect(request());
    if (!out.connection) co_return out.error;
    EXPECT_TRUE(co_await out.connection->send_text(kConfig));
    std::vector<std::byte> block(3200, std::byte{1});
    EXPECT_TRUE(co_await out.connection->send_binary(block));
    auto e = co_await next_within(*out.connection, 5000ms);
    co_await out.connection->close();
    // A closed event's reason is returned the same way as a text, so callers compare with the
    // exact words they expect.
    co_return e ? e->payload : "no answer";
  }

  // The host and port as the tunnel request names them: the name goes to the proxy unresolved.
  std::string authority() const { return "localhost:" + std::to_string(stt_.port()); }

  testing_support::ConnectProxy proxy_;
  BeastWebSocketConnector behind_proxy_{time_, std::string(build::kTestCaFile), literal_only, environment()};
};

constexpr char kWords[] = R"({"tokens":[]})";

TEST_F(BeastWebSocketProxyTest, GoesThroughTheUsersProxyUnlessNoProxyNamesTheHost) {
  stt_.accept_keys({"kunci-uji"});
  for (int i = 1; i <= 2; ++i) {
    stt_.plan(i, Json{{"steps", Json::array({Json{{"after_bytes", 3200}, {"send", Json{{"tokens", Json::array()}}}}})}});
  }
  std::vector<std::string> answers;
  run([&]() -> rt::Task<void> {
    answers.push_back(co_await talk(behind_proxy_));
    // The same connector is used throughout, so this also shows that the variables are read at
    // each connect and not once at construction.
    env_["https_proxy"] = proxy_.url();
    answers.push_back(co_await talk(behind_proxy_));
    // Kept direct: on this network the host's name is then not found.
    env_["no_proxy"] = "example.com, localhost";
    answers.push_back(co_await talk(behind_proxy_));
    env_["no_proxy"] = "example.com";
    answers.push_back(co_await talk(behind_proxy_));
  });
  // The answers alternate: direct, through the proxy, kept direct by `no_proxy`, and through the
  // proxy again once the list no longer names localhost.
  EXPECT_EQ(answers, (std::vector<std::string>{"nama host tidak ditemukan", kWords, "nama host tidak ditemukan", kWords}));
  EXPECT_EQ(proxy_.tunnels(), (std::vector<std::string>{authority(), authority()}));
  ASSERT_EQ(stt_.connections().size(), 2u);
  // The provider sees the same upgrade as without the proxy.
  for (const Json& c : stt_.connections()) {
    EXPECT_EQ(c["authorization"], "Bearer kunci-uji");
    EXPECT_EQ(c["violations"], Json::array());
  }
}

TEST_F(BeastWebSocketProxyTest, SendsTheProxyCredentialsOnlyToTheProxy) {
  stt_.accept_keys({"kunci-uji"});
  stt_.plan(1, Json{{"steps", Json::array({Json{{"after_bytes", 3200}, {"send", Json{{"tokens", Json::array()}}}}})}});
  env_["all_proxy"] = proxy_.url().replace(0, 7, "http://budi:rahasia@");
  std::string answer;
  run([&]() -> rt::Task<void> { answer = co_await talk(behind_proxy_); });
  EXPECT_EQ(answer, kWords);
  const auto heads = proxy_.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("CONNECT " + authority() + " HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("\r\nHost: " + authority() + "\r\n"), std::string::npos) << heads[0];
  // Basic authentication sends user and password joined by a colon in base64, and it belongs in
  // the CONNECT request, which only the proxy reads.
  EXPECT_NE(heads[0].find("\r\nProxy-Authorization: Basic YnVkaTpyYWhhc2lh\r\n"), std::string::npos) << heads[0];
  ASSERT_EQ(stt_.connections().size(), 1u);
  // Searches the whole record of the connection as text, so the credentials would be found under
  // whichever field they appeared.
  EXPECT_EQ(stt_.connections()[0].dump().find("YnVkaTpyYWhhc2lh"), std::string::npos);
}

TEST_F(BeastWebSocketProxyTest, AProxyThatRefusesIsAbsentOrCannotBeReadFailsTheConnect) {
  const std::pair<std::string, std::string> cases[] = {
      // The proxy cannot reach the host's port.
      {proxy_.url(), "proxy menolak (502)"},
      {"http://127.0.0.1:1", "sambungan ke proxy gagal"},
      {"ftp://127.0.0.1:21", "alamat proxy tidak valid"},
  };
  std::vector<std::string> errors;
  run([&]() -> rt::Task<void> {
    for (const auto& [address, expected] : cases) {
      env_["https_proxy"] = address;
      auto r = request();
      // No server is expected on this port, so the working proxy in the first case has nothing to
      // connect to and answers 502. The other two cases fail before a host port matters.
      r.port = 1;
      auto out = co_await behind_proxy_.connect(r);
      EXPECT_FALSE(out.connection);
      errors.push_back(out.error);
    }
  });
  std::vector<std::string> expected;
  // Taken from the table, so a new case needs only its own row.
  for (const auto& c : cases) expected.push_back(c.second);
  EXPECT_EQ(errors, expected);
  EXPECT_TRUE(stt_.connections().empty());
}

TEST_F(BeastWebSocketProxyTest, AProxyThatNeverAnswersEndsAtTheLimit) {
  // Declared before the server so that it outlives it: the handler holds a reference and keeps
  // reading the flag. Atomic, because it is set here while the handler may be running on another
  // thread.
  std::atomic<bool> over{false};
  testing_support::LoopbackServer silent([&over](int client) {
    while (!over) std::this_thread::sleep_for(10ms);
    ::close(client);
  });
  env_["https_proxy"] = "http://127.0.0.1:" + std::to_string(silent.port());
  std::string error;
  run([&]() -> rt::Task<void> {
    auto r = request();
    // The proxy accepts the connection but sends nothing, so this limit has to cover the wait for
    // its answer to CONNECT as well.
    r.connect_limit = 300ms;
    auto out = co_await behind_proxy_.connect(r);
    EXPECT_FALSE(out.connection);
    error = out.error;
  });
  // Ends the handler's loop so that it closes its client and returns.
  over = true;
  EXPECT_EQ(error, "batas waktu sambungan");
}

// The program's own connector reads the variables of its process.
TEST_F(BeastWebSocketTest, TheProcessEnvironmentNamesTheProxy) {
  testing_support::ConnectProxy proxy;
  testing_support::ProxyEnvironment through(proxy.url());
  // Given neither a lookup nor an environment, unlike the fixture's connector, so it uses the
  // system's resolver and the process's own variables.
  BeastWebSocketConnector program(time_, std::string(build::kTestCaFile));
  std::string error = "?";
  run([&]() -> rt::Task<void> {
    auto out = co_await program.connect(request());
    error = out.error;
    if (out.connection) co_await out.connection->close();
  });
  EXPECT_EQ(error, "");
  // The tunnel list is the real proof: a direct connection to localhost would also succeed here
  // and leave no error.
  EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{"localhost:" + std::to_string(stt_.port())});
}

}  // namespace
}  // namespace talvoro::platform
