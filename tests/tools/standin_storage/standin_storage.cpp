#include "tests/tools/standin_storage/standin_storage.h"

#include <openssl/hmac.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace talvoro::standin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// The slash at the end matters: cutting this prefix off a path leaves the bare key, so
// "/talvoro-audio/a/b.ogg" is stored as "a/b.ogg".
constexpr std::string_view kBucket = "/talvoro-audio/";
constexpr std::string_view kSecret = "rahasia-penyimpanan-uji";
constexpr std::string_view kAccessKey = "TALVOROUJI";
// Compared with the bytes already read, so a stall shows itself midway through an upload: with
// full 16 KiB chunks, after the fourth.
constexpr std::size_t kStallAfterBytes = 64 * 1024;
// 512 MiB (536,870,912 bytes). Beast reports a larger body as a read error, which ends the
// connection without an answer.
constexpr std::uint64_t kMaxObject = 512ull << 20;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 127 from reaching std::tolower as negative values, which is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// HMAC-SHA256 of `data` as 64 lowercase hex digits: the high half of a byte first, so 0xAF gives
// "af". Signatures are compared as plain text, so the letter case is part of the match.
std::string hex_hmac(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return hex;
}

// The text both sides sign. It holds the method, so an address signed for GET does not pass as a
// PUT. It is not the canonical request of AWS Signature Version 4, so the signature of an ordinary
// S3 signer would not match.
std::string string_to_sign(std::string_view method, std::string_view path, std::string_view unsigned_query) {
  return std::string(method) + "\n" + std::string(path) + "\n" + std::string(unsigned_query);
}

// UTC in the 16-character form that parse_amz_date expects; presign_for also takes its first 8
// characters as the day in the credential.
std::string amz_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Checks the length and the two fixed letters before strptime, which would accept trailing text.
// timegm reads the fields as UTC, the counterpart of gmtime_r in amz_date.
std::optional<std::time_t> parse_amz_date(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  std::tm tm{};
  const std::string s(text);
  if (!strptime(s.c_str(), "%Y%m%dT%H%M%SZ", &tm)) return std::nullopt;
  return timegm(&tm);
}

// Values stay percent-encoded, which is why check_signed looks for a literal "%2F" in the
// credential. A name without "=" maps to an empty value, and of a repeated name the last value
// stays.
std::map<std::string, std::string> query_map(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
  }
  return out;
}

// Why the request is not validly presigned for `method`; empty when it is.
std::string check_signed(std::string_view method, const StoragePut& put) {
  const auto q = query_map(put.query);
  const auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = q.find(k);
    if (it == q.end()) return std::nullopt;
    return it->second;
  };
  // A missing parameter is an empty optional, which is unequal to any text, so absent and wrong
  // values are refused alike.
  if (get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256") return "algorithm";
  auto credential = get("X-Amz-Credential");
  if (!credential || !credential->starts_with(std::string(kAccessKey) + "%2F")) return "credential";
  if (get("X-Amz-SignedHeaders") != "host") return "signed headers";
  auto date = get("X-Amz-Date");
  auto expires = get("X-Amz-Expires");
  auto signature = get("X-Amz-Signature");
  if (!date || !expires || !signature) return "presigned query incomplete";
  // The signature covers the query exactly as sent up to this point. Parameters in another order
  // or encoded differently give another HMAC, even when they mean the same.
  const auto sig_at = put.query.find("&X-Amz-Signature=");
  if (sig_at == std::string::npos) return "signature not last";
  if (hex_hmac(string_to_sign(method, put.path, put.query.substr(0, sig_at))) != *signature) return "signature";
  const auto issued = parse_amz_date(*date);
  if (!issued) return "date";
  // Text that is not a number, or is out of range, makes stoll throw and leaves -1 here, so it is
  // refused as "expires" like a zero or negative lifetime.
  long long seconds = -1;
  try {
    seconds = std::stoll(*expires);
  } catch (...) {
  }
  if (seconds < 1) return "expires";
  // The last valid second is the issue time plus the lifetime: issued at 1000 with 60 seconds, a
  // request at 1060 passes and one at 1061 does not.
  if (std::time(nullptr) > *issued + seconds) return "expired";
  return "";
}

// Why the request is not a valid presigned upload; empty when it is.
std::string check_presigned(const StoragePut& put) {
  // The signature comes first, so a request with a bad signature and a bad header is reported for
  // its signature. The header names are matched in any case, but the content type must be exactly
  // "audio/ogg".
  if (auto refusal = check_signed("PUT", put); !refusal.empty()) return refusal;
  for (const char* forbidden : {"Authorization", "X-Talvoro-Token", "Expect", "Transfer-Encoding"}) {
    if (put.header(forbidden)) return std::string("header ") + forbidden;
  }
  if (!put.header("Content-Length")) return "no content length";
  if (put.header("Content-Type") != "audio/ogg") return "content type";
  return "";
}

std::string xml_error(std::string_view code, std::string_view message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) + "</Code><Message>" +
         std::string(message) + "</Message></Error>";
}

}  // namespace

// Returns a copy of the first match in arrival order, or nothing when the header is absent.
std::optional<std::string> StoragePut::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// One thread runs `io`, so the coroutines never run in parallel with each other. `m` is there for
// the callers' threads: it guards faults, read_rate, objects, log and get_observer. No coroutine
// holds it across a co_await, which would block those callers, and the other connections, for as
// long as the wait lasts.
struct StandinStorage::Impl {
  asio::io_context io{1};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::deque<Fault> faults;
  std::uint64_t read_rate = 0;
  std::map<std::string, std::string> objects;
  std::vector<StoragePut> log;
  std::function<void(const StorageGet&)> get_observer;

  // Logs an upload before its body is read and returns its index. The index stays good for
  // update() because entries are only ever appended.
  std::size_t record(StoragePut put) {
    std::lock_guard lock(m);
    log.push_back(std::move(put));
    cv.notify_all();
    return log.size() - 1;
  }
  // Fills in the outcome of a logged upload. A status of 0 means that no answer was sent: the
  // client went away or the upload was stalled.
  void update(std::size_t at, std::uint64_t bytes, std::uint16_t status, std::string refusal = "") {
    std::lock_guard lock(m);
    log[at].bytes = bytes;
    log[at].status = status;
    log[at].refusal = std::move(refusal);
    cv.notify_all();
  }

  using Stream = beast::ssl_stream<beast::tcp_stream>;

  // Sends the closing answer of an upload. With 200 the `body` argument is not used: the reply has
  // an ETag and an empty body; other statuses carry the XML error. Returns false when writing
  // fails.
  asio::awaitable<bool> answer(Stream& stream, unsigned version, std::uint16_t status, std::string body) {
    bhttp::response<bhttp::string_body> res;
    res.version(version);
    res.result(status);
    res.keep_alive(false);
    if (status == 200) {
      res.set(bhttp::field::etag, "\"0123456789abcdef\"");
    } else {
      res.set(bhttp::field::content_type, "application/xml");
      res.body() = std::move(body);
    }
    res.prepare_payload();
    auto [ec, n] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return !ec;
  }

  // Handles one connection and one request; nothing is logged when the TLS handshake or the header
  // read fails.
  asio::awaitable<void> serve(tcp::socket socket) {
    Stream stream(std::move(socket), tls);
    auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hs) co_return;
    // A small buffer, so a slow reader holds the client back through TCP.
    beast::flat_buffer buffer(64 * 1024);
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.body_limit(kMaxObject);
    auto [he, hn] = co_await bhttp::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)hn;
    if (he) co_return;
    auto& req = parser.get();
    StoragePut put;
    const std::string target(req.target());
    const auto qpos = target.find('?');
    put.path = target.substr(0, qpos);
    put.query = qpos == std::string::npos ? "" : target.substr(qpos + 1);
    for (const auto& field : req) put.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    const unsigned version = req.version();
    // Downloads leave here, so they never enter the log of uploads and use up no fault.
    if (req.method() == bhttp::verb::get || req.method() == bhttp::verb::head) {
      co_await serve_get(stream, put, version, req.method() == bhttp::verb::head);
      co_return;
    }
    // The first reason found is kept, and the presign checks run only for a PUT inside the bucket.
    std::string refusal;
    if (req.method() != bhttp::verb::put) refusal = "method";
    if (refusal.empty() && !put.path.starts_with(kBucket)) refusal = "bucket";
    if (refusal.empty()) refusal = check_presigned(put);
    const std::size_t at = record(put);

    std::optional<Fault> fault;
    std::uint64_t rate = 0;
    {
      std::lock_guard lock(m);
      // Faults are for requests that pass the checks. A refused one still has
      // its body read, so the client sees the answer rather than a connection
      // closed under its upload.
      if (refusal.empty() && !faults.empty()) {
        // One fault per accepted upload, in the order queued: after two server_error and one
        // stall, the first two uploads get 500 and the third stalls.
        fault = faults.front();
        faults.pop_front();
      }
      rate = read_rate;
    }
    // A paced read keeps to its rate on a loaded machine too: it sleeps until
    // the time the bytes so far are due, so late wake-ups do not add up. The
    // small receive buffer keeps the bytes in flight, which the client sees
    // no progress on while they drain at the end, well inside a stall limit.
    const auto paced_from = std::chrono::steady_clock::now();
    if (rate > 0) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).socket().set_option(asio::socket_base::receive_buffer_size(256 * 1024), ignored);
    }
    std::string body;
    char chunk[16 * 1024];
    while (!parser.is_done()) {
      // The parser writes the body straight into `chunk` and moves these two fields on as it does,
      // so both are set again before every read.
      req.body().data = chunk;
      req.body().size = sizeof chunk;
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)n;
      // need_buffer only says that the chunk is full while more body is to come; treated as an
      // error, it would end every upload larger than one chunk.
      if (ec == bhttp::error::need_buffer) ec = {};
      // `size` now holds the room left over: 384 bytes free of 16,384 means that 16,000 arrived.
      const std::size_t got = sizeof chunk - req.body().size;
      body.append(chunk, got);
      if (ec) {
        update(at, body.size(), 0);
        co_return;  // the client went away
      }
      // An upload that ends before this many bytes never gets here; it is stored and answered with
      // 200, though its stall fault is used up.
      if (fault == Fault::stall && body.size() >= kStallAfterBytes) {
        update(at, body.size(), 0);
        // Reads nothing more and never answers; the server's stop ends it.
        asio::steady_timer forever(stream.get_executor(), std::chrono::hours(24));
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      if (rate > 0 && got > 0) {
        // The due time counts from the start of the body, not from the last chunk: at 65,536 bytes
        // per second, 16,384 bytes are due at 250 ms and 32,768 at 500 ms. When that time has
        // already passed, the timer fires at once and the reading catches up.
        asio::steady_timer pace(stream.get_executor(),
                                paced_from + std::chrono::microseconds(body.size() * 1'000'000 / rate));
        co_await pace.async_wait(asio::as_tuple(asio::use_awaitable));
      }
    }
    if (!refusal.empty()) {
      // The log is updated before the answer goes out, here and in the cases below, so a client
      // that has its answer finds the outcome in puts().
      update(at, body.size(), 403, refusal);
      co_await answer(stream, version, 403, xml_error("AccessDenied", refusal));
      co_return;
    }
    if (fault == Fault::too_large) {
      update(at, body.size(), 413);
      co_await answer(stream, version, 413, xml_error("EntityTooLarge", "Your proposed upload exceeds the maximum allowed size"));
      co_return;
    }
    if (fault == Fault::server_error) {
      update(at, body.size(), 500);
      co_await answer(stream, version, 500, xml_error("InternalError", "We encountered an internal error."));
      co_return;
    }
    {
      std::lock_guard lock(m);
      // Stored before the log shows 200, so whoever sees that status can fetch the object. A later
      // upload of the same key replaces it, while a refused or failed one leaves the earlier
      // object as it was.
      objects[put.path.substr(kBucket.size())] = body;
    }
    update(at, body.size(), 200);
    co_await answer(stream, version, 200, "");
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // A presigned download, as a media player makes it: the whole object or
  // one byte range of it ("bytes=a-b", "bytes=a-").
  asio::awaitable<void> serve_get(Stream& stream, const StoragePut& request, unsigned version, bool head_only) {
    StorageGet got;
    got.path = request.path;
    got.range = request.header("Range").value_or("");
    // HEAD is checked against a GET signature too, so one download address serves both methods.
    std::string refusal = request.path.starts_with(kBucket) ? check_signed("GET", request) : "bucket";
    std::optional<std::string> object;
    if (refusal.empty()) {
      std::lock_guard lock(m);
      auto it = objects.find(request.path.substr(kBucket.size()));
      // Copied under the lock, so a slow download neither holds the lock nor changes when the key
      // is uploaded again.
      if (it != objects.end()) object = it->second;
    }
    bhttp::response<bhttp::string_body> res;
    res.version(version);
    res.keep_alive(false);
    if (!refusal.empty()) {
      res.result(403);
      res.set(bhttp::field::content_type, "application/xml");
      res.body() = xml_error("AccessDenied", refusal);
    } else if (!object) {
      res.result(404);
      res.set(bhttp::field::content_type, "application/xml");
      res.body() = xml_error("NoSuchKey", "The specified key does not exist.");
    } else {
      const std::uint64_t size = object->size();
      std::uint64_t first = 0;
      std::uint64_t last = size == 0 ? 0 : size - 1;
      bool partial = false;
      if (got.range.starts_with("bytes=")) {
        const std::string spec = got.range.substr(6);
        const auto dash = spec.find('-');
        try {
          // A range without a start ("bytes=-500") or with an unreadable number is not treated as
          // partial and gets the whole object with 200.
          if (dash != std::string::npos && dash > 0) {
            first = std::stoull(spec.substr(0, dash));
            // The end is cut to the object: for 150 bytes, "bytes=100-199" gives first 100 and
            // last 149, so 50 bytes and "bytes 100-149/150".
            if (dash + 1 < spec.size()) last = std::min<std::uint64_t>(last, std::stoull(spec.substr(dash + 1)));
            partial = true;
          }
        } catch (...) {
          partial = false;
        }
      }
      res.set(bhttp::field::content_type, "audio/ogg");
      res.set(bhttp::field::accept_ranges, "bytes");
      // A start at or past the end, such as "bytes=150-" of 150 bytes, gets 416 with the real
      // size. For an empty object every parsed range ends here.
      if (partial && (first >= size || first > last)) {
        res.result(416);
        res.set(bhttp::field::content_range, "bytes */" + std::to_string(size));
      } else if (partial) {
        res.result(206);
        res.set(bhttp::field::content_range,
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        res.body() = object->substr(first, last - first + 1);
      } else {
        res.result(200);
        res.body() = *object;
      }
    }
    got.status = static_cast<std::uint16_t>(res.result_int());
    got.refusal = refusal;
    // Must come before the body is cleared: it sets Content-Length from the body, so HEAD reports
    // the length that GET would send.
    res.prepare_payload();
    if (head_only) res.body().clear();
    std::function<void(const StorageGet&)> observer;
    {
      std::lock_guard lock(m);
      // The observer is called on a copy after the lock is released, so it may call methods that
      // take `m`, such as object(); under the lock that would deadlock. It runs on the server's
      // thread before the reply is written, so a slow observer holds up every connection.
      observer = get_observer;
    }
    if (observer) observer(got);
    if (head_only) {
      bhttp::response_serializer<bhttp::string_body> sr(res);
      // Splitting makes the serializer stop after the header, which is all that a HEAD reply has.
      sr.split(true);
      co_await bhttp::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
    } else {
      co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    }
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Each connection gets its own coroutine, so a stalled or paced upload does not keep others
      // from being accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// Binding and listening happen here, so a port in use throws from the constructor, before the
// thread exists. The accept loop is queued before run() starts; without pending work run() would
// return at once.
StandinStorage::StandinStorage(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(TALVORO_TEST_TLS_CERT);
  impl_->tls.use_private_key_file(TALVORO_TEST_TLS_KEY, asio::ssl::context::pem);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read back from the socket, because port 0 lets the system pick one and the presigned addresses
  // need the real number.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

StandinStorage::~StandinStorage() {
  // Ends run() without waiting for open connections, including stalls that would sleep for 24
  // hours. The join must follow before impl_ is destroyed, since the thread uses it.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t StandinStorage::port() const { return impl_->port; }

std::string StandinStorage::presign(std::string_view key, std::chrono::seconds expires) const {
  return presign_for("PUT", key, expires);
}

std::string StandinStorage::presign_get(std::string_view key, std::chrono::seconds expires) const {
  return presign_for("GET", key, expires);
}

std::string StandinStorage::presign_for(std::string_view method, std::string_view key, std::chrono::seconds expires) const {
  std::time_t issued = std::time(nullptr);
  long long valid = expires.count();
  // A lifetime below one second asks for an expired address: 0 gives one issued 3,600 seconds ago
  // and valid for 60, so it ran out 3,540 seconds ago. Its signature is still right, so the
  // refusal is "expired".
  if (valid < 1) {
    // Issued long enough ago to have run out.
    issued -= 3600 - valid;
    valid = 60;
  }
  const std::string path = std::string(kBucket) + std::string(key);
  const std::string date = amz_date(issued);
  // The signature is added after this text, since check_signed signs everything in front of
  // "&X-Amz-Signature=".
  const std::string query = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" + std::string(kAccessKey) + "%2F" +
                            date.substr(0, 8) + "%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=" + date +
                            "&X-Amz-Expires=" + std::to_string(valid) + "&X-Amz-SignedHeaders=host";
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path + "?" + query +
         "&X-Amz-Signature=" + hex_hmac(string_to_sign(method, path, query));
}

void StandinStorage::on_get(std::function<void(const StorageGet&)> observer) {
  std::lock_guard lock(impl_->m);
  impl_->get_observer = std::move(observer);
}

// Adds to the faults already queued rather than replacing them.
void StandinStorage::fail_next(Fault fault, int times) {
  std::lock_guard lock(impl_->m);
  for (int i = 0; i < times; ++i) impl_->faults.push_back(fault);
}

// 0 reads at full speed. Each upload takes the rate once, after its header, so a change does not
// affect one already being read.
void StandinStorage::set_read_rate(std::uint64_t bytes_per_second) {
  std::lock_guard lock(impl_->m);
  impl_->read_rate = bytes_per_second;
}

// `key` is without the bucket prefix, as given to presign(). Returns a copy, or nothing when no
// upload of it has succeeded.
std::optional<std::string> StandinStorage::object(std::string_view key) const {
  std::lock_guard lock(impl_->m);
  auto it = impl_->objects.find(std::string(key));
  if (it == impl_->objects.end()) return std::nullopt;
  return it->second;
}

std::vector<StoragePut> StandinStorage::puts() const {
  std::lock_guard lock(impl_->m);
  return impl_->log;
}

// Counts all uploads since the start, refused and unfinished ones included, so the n-th may still
// have no outcome on return. False means that `bound` passed first.
bool StandinStorage::wait_for_puts(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, bound, [&] { return impl_->log.size() >= n; });
}

}  // namespace talvoro::standin
