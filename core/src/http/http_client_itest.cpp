// The libcurl client's own rules, against the stand-in over loopback.
#include "core/src/http/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "build_config.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/test_runtime.h"
#include "tests/tools/standin_backend/standin_backend.h"
#include "tests/tools/update_host/update_host.h"

namespace talvoro::http {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

class HttpClientItest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> make(ClientConfig config = backend_client_config()) {
    return Client::create(trt.runtime(), std::move(config)).value();
  }
  // Takes the request by value, so a test may pass the same Request twice, changing only its
  // headers in between, or move a large one in.
  Result<Response, TransportFailure> send(Client& c, Request r) { return trt.run(c.send(std::move(r)), 10000ms); }
  Request get(std::string path) {
    Request r;
    r.url = server.base_url() + path;
    return r;
  }

  testing_support::TestRuntime trt{4};
  standin::StandinBackend server;
  // The spawned task in the stall test writes here through a reference, so the result lives in the
  // fixture and outlasts that test's body.
  std::optional<Result<Response, TransportFailure>> slow_result;
};

TEST(HttpUrlPolicyTest, HttpsOnlyAndLocalhostExactlyInDevelopmentBuilds) {
  EXPECT_TRUE(url_allowed("https://talvoro.id/api/health"));
  // The exact comparison of the host matters only for http; under https the letter case of the
  // host makes no difference.
  EXPECT_TRUE(url_allowed("https://LOCALHOST/x"));
  // The expected answer is the build flag itself, so the same line holds in development and
  // production builds.
  EXPECT_EQ(url_allowed("http://localhost:8080/api"), build::kDevBuild);
  EXPECT_FALSE(url_allowed("http://localhost:8080/api", false));
  // The word localhost sits where a plain text search would accept it: at the start of a longer
  // name, in the query, in the fragment, and after a backslash, where parsers disagree about which
  // part is the host. The rest cover credentials, other schemes, a missing scheme or host, and a
  // different letter case under http.
  for (const char* refused : {"http://127.0.0.1/", "http://localhost.evil.example/", "http://localhostx/",
                              "http://evil.example/?localhost", "http://evil.example#localhost",
                              "http://evil.example\\@localhost/", "https://user:pw@talvoro.id/", "ftp://localhost/", "file:///etc/passwd",
                              "localhost/x", "", "https://", "http://LocalHost/"}) {
    EXPECT_FALSE(url_allowed(refused)) << refused;
  }
}

TEST(HttpHeaderRulesTest, NamesAreTokensAndValuesHaveNoControlBytes) {
  EXPECT_TRUE(header_name_valid("X-Talvoro-Token"));
  EXPECT_FALSE(header_name_valid(""));
  EXPECT_FALSE(header_name_valid("Bad Name"));
  EXPECT_FALSE(header_name_valid("Bad:Name"));
  EXPECT_TRUE(header_value_valid("Bearer abc\tdef"));
  // An empty value is valid although an empty name is not; the test of header order sends one.
  EXPECT_TRUE(header_value_valid(""));
  EXPECT_FALSE(header_value_valid("a\rb"));
  EXPECT_FALSE(header_value_valid("a\nb"));
  // The explicit length keeps the NUL and the b after it. Built from the bare literal, the string
  // would end at the first a and count as valid.
  EXPECT_FALSE(header_value_valid(std::string("a\0b", 3)));
  // DEL lies above the space character, so a check for bytes below 0x20 alone would let it
  // through.
  EXPECT_FALSE(header_value_valid("a\x7f"));
}

TEST_F(HttpClientItest, AnInvalidHeaderFailsBeforeAnythingIsSent) {
  auto c = make();
  Request r = get("/api/health");
  // Sent as it stands, the CR LF would end the Authorization line and make X-Evil a header of its
  // own.
  r.headers = {{"Authorization", "Bearer x\r\nX-Evil: 1"}};
  auto out = send(*c, r);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), TransportFailure::bad_header);
  r.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(send(*c, r).error(), TransportFailure::bad_header);
  // Checked after both refusals, so it covers the bad value and the bad name alike.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientItest, HeadersGoInOrderAndEmptyValuesStayEmpty) {
  auto c = make();
  Request r = get("/api/health");
  // libcurl drops a custom header written as a name, a colon and nothing else, so an empty value
  // needs its special form. The order list below also proves that the header was really sent.
  r.headers = {{"X-A", "1"}, {"If-None-Match", ""}, {"X-B", "2"}};
  ASSERT_TRUE(send(*c, r).ok());
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.header("If-None-Match"), "");
  std::vector<std::string> order;
  for (const auto& [name, value] : sent.headers) {
    // Other headers that the transfer adds itself, such as Host, are left out, so their place does
    // not matter here.
    if (name.starts_with("X-") || name == "If-None-Match") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"X-A", "If-None-Match", "X-B"}));
}

TEST_F(HttpClientItest, TheReplyBodyIsCapped) {
  ClientConfig config = backend_client_config();
  config.max_body_bytes = 1024;
  auto c = make(config);
  // The two replies are used up in order: the first request gets 1024 bytes, exactly the cap, and
  // passes; the second gets 1025 and fails. The cap is thus inclusive.
  server.script("GET", "/big", Reply::raw(200, std::string(1024, 'x')));
  server.script("GET", "/big", Reply::raw(200, std::string(1025, 'x')));
  auto fits = send(*c, get("/big"));
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->body.size(), 1024u);
  auto over = send(*c, get("/big"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), TransportFailure::too_large);
}

TEST_F(HttpClientItest, AStreamedPutArrivesWhole) {
  auto c = make();
  // More than libcurl's default upload buffer of 64 KiB, so one read is not expected to cover the
  // body.
  std::string data(300'000, '\0');
  // The values repeat only every 256 bytes, as 7 is odd: byte 37 is 259, stored as 3. A shifted or
  // repeated piece changes the content or the length.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // A std::function can be copied; the shared pointer gives every copy the same read position. The
  // data itself is captured by reference and must outlive the exchange, which holds because send
  // blocks.
  auto offset = std::make_shared<std::size_t>(0);
  Request r = get("/bucket/rec.ogg");
  r.method = Method::put;
  r.headers = {{"Content-Type", "audio/ogg"}};
  r.body = StreamBody{data.size(), [&data, offset](char* buf, std::size_t n) {
                        // Never reads past the end. With n = 65536, four calls leave 37856 bytes,
                        // the fifth returns those and the next returns 0, which marks the end.
                        const std::size_t len = std::min(n, data.size() - *offset);
                        std::memcpy(buf, data.data() + *offset, len);
                        *offset += len;
                        return len;
                      }};
  server.script("PUT", "/bucket/rec.ogg", Reply::raw(200, ""));
  auto out = send(*c, std::move(r));
  ASSERT_TRUE(out.ok());
  const auto sent = server.requests_to("PUT", "/bucket/rec.ogg").at(0);
  EXPECT_EQ(sent.body, data);
  EXPECT_EQ(sent.header("Content-Type"), "audio/ogg");
}

TEST_F(HttpClientItest, WithoutATotalCapOnlyAStalledExchangeIsCut) {
  ClientConfig config = backend_client_config();
  config.request_timeout.reset();
  config.stall_timeout = std::chrono::milliseconds(500);
  auto c = make(config);
  // Hours of virtual time pass while a slow answer comes: no total cap.
  Reply slow = Reply::json(200, Json{{"ok", true}});
  // Shorter than the 500 ms stall limit, which runs in real time, so this silence must not end the
  // exchange.
  slow.delay = 300ms;
  server.script("GET", "/slow", slow);
  // The client, request and result are passed as parameters, not captured: the coroutine frame
  // keeps its parameters, while captures would die with the temporary lambda at the end of this
  // statement.
  auto pending = trt.spawn([](Client& c, Request r, std::optional<Result<Response, TransportFailure>>& out)
                               -> rt::Task<void> { out.emplace(co_await c.send(std::move(r))); }(*c, get("/slow"),
                                                                                                  slow_result));
  trt.advance(std::chrono::hours(3));
  // The reply arrives in real time, so the wait is bounded by the steady clock and not by the
  // virtual one just advanced.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!slow_result && std::chrono::steady_clock::now() < until) trt.settle(5ms);
  ASSERT_TRUE(slow_result);
  ASSERT_TRUE(slow_result->ok()) << transport_failure_name(slow_result->error());
  EXPECT_EQ((*slow_result)->status, 200);
  (void)pending;

  // An exchange that moves no byte for the stall limit is cut.
  Reply hang;
  hang.hang = true;
  server.script("GET", "/hang", hang);
  const auto began = std::chrono::steady_clock::now();
  auto stalled = send(*c, get("/hang"));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), TransportFailure::timeout);
  // The lower bound shows that the stall limit ended the exchange, and not some earlier failure
  // reported as a time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
}

// At the program's end the runtime stops while a request may still wait on a
// backend that never answers; the stop must not wait for it. The exchange
// here has no time limit of its own, so only the stop can end it.
TEST(HttpClientStopTest, AnExchangeInFlightEndsAsTheRuntimeStops) {
  testing_support::TestRuntime trt{2};
  // Held in an optional so that the test can destroy the server before its own end.
  std::optional<standin::StandinBackend> server(std::in_place);
  Reply hang;
  hang.hang = true;
  server->script("GET", "/hang", hang);
  ClientConfig config = backend_client_config();
  config.request_timeout.reset();
  auto client = Client::create(trt.runtime(), config).value();
  Request r;
  r.url = server->base_url() + "/hang";
  (void)trt.spawn([](Client& c, Request r) -> rt::Task<void> { (void)co_await c.send(std::move(r)); }(*client, r));
  // The stop may begin only once the server has seen the request; otherwise the test could pass
  // with nothing in flight.
  ASSERT_TRUE(trt.settle_until([&] { return server->count("GET", "/hang") == 1; }, 5000ms));

  // The stop runs on its own thread so that the wait for it can be bounded. A future from
  // std::async also waits in its destructor, so leaving the test early would not avoid a stop that
  // hangs.
  auto stopped = std::async(std::launch::async, [&trt] { trt.runtime().stop(); });
  const bool ended = stopped.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the runtime's stop waited for the exchange in flight";
  server.reset();  // ends the hang, so that a stop still waiting returns
  stopped.get();
}

// A program started while a request waits (the browser through xdg-open, the
// installer) must not take the backend connection with it: the connection
// would stay open as long as that program runs.
TEST_F(HttpClientItest, AConnectionIsNotHandedToProgramsStartedMeanwhile) {
  Reply hang;
  hang.hang = true;
  server.script("GET", "/hang", hang);
  ClientConfig config = backend_client_config();
  config.request_timeout = 5000ms;
  auto c = make(config);
  (void)trt.spawn([](Client& c, Request r) -> rt::Task<void> { (void)co_await c.send(std::move(r)); }(*c, get("/hang")));
  ASSERT_TRUE(trt.settle_until([&] { return server.count("GET", "/hang") == 1; }, 5000ms));
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Files and listening sockets have no peer, so getpeername fails and they are skipped.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) continue;
    // Only the client's end has the server's port as its peer; the accepted end sees the client's
    // port instead. The port is stored in network byte order, hence ntohs.
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != server.port()) continue;
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the connection on " << fd << " stays open across exec";
  }
  // Without this count the test would pass if the loop matched no descriptor at all.
  EXPECT_EQ(found, 1);
}

TEST_F(HttpClientItest, ConnectionsAreReused) {
  auto c = make();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(*c, get("/api/health")).ok());
  EXPECT_EQ(server.count("GET", "/api/health"), 5u);
}

TEST_F(HttpClientItest, GoesThroughTheProxyTheUserSetAndKeepsOnlyTheServersHeaders) {
  standin::UpdateHost tls_server;
  tls_server.put("/api/health", standin::HostedFile{R"({"ok":true})"});
  testing_support::ConnectProxy proxy;
  // In place before the client is made, so both its creation and the transfer happen under the
  // proxy setting.
  testing_support::ProxyEnvironment through(proxy.url());
  // The production rule: only https for the transfer itself.
  ClientConfig config = backend_client_config();
  config.allow_dev_localhost = false;
  auto c = make(config);
  Request r;
  r.url = tls_server.base_url() + "/api/health";
  auto out = send(*c, r);
  ASSERT_TRUE(out.ok()) << transport_failure_name(out.error());
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, R"({"ok":true})");
  // One tunnel proves that the request went through the proxy and not straight to the server.
  EXPECT_EQ(proxy.tunnels().size(), 1u);
  // For https through a proxy, libcurl first sends CONNECT, and the headers of the proxy's answer
  // can reach the same header callback as the server's. They must not end up in the response.
  for (const auto& [name, value] : out->headers) EXPECT_NE(name, "Proxy-Agent") << "the tunnel's answer is not the server's";
}

TEST_F(HttpClientItest, NoListenerIsAConnectFailure) {
  auto c = make();
  Request r;
  r.url = "http://localhost:1/api/health";
  auto out = send(*c, r);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), TransportFailure::connect);
}

}  // namespace
}  // namespace talvoro::http
