/*
 * Sends HTTP requests with libcurl's blocking interface on the runtime's blocking pool, while the
 * caller waits in a coroutine. A request's headers and URL are checked first; then a job with
 * copies of what the transfer needs is handed to the pool, curl's callbacks fill its response, and
 * a wake-up tells the waiting coroutine that the result is set. Job and client state are held by
 * shared pointers, so a caller that gives up or a client that is destroyed leaves a running
 * transfer with valid memory. Such a transfer is told to end through flags read in the progress
 * callback, and a stop of the runtime also shuts down the open sockets.
 */
#include "core/src/http/http_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include "build_config.h"

namespace talvoro::http {
namespace {

// A handle given back when this many are idle is cleaned up instead of kept, along with its
// connections.
constexpr std::size_t kMaxIdleHandles = 6;
// Headers beyond this number are dropped, and the transfer goes on.
constexpr std::size_t kMaxResponseHeaders = 256;

// RFC 9110 tchar.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Strings handed out by curl must go back through curl_free, not free or delete.
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Parses with curl's own parser, so the checked URL is the one curl uses.
// Gives the parsed handle and whether plain http is needed.
Result<CurlUrl, TransportFailure> parse_allowed_url(std::string_view url, bool allow_dev_localhost) {
  // curl needs a zero-terminated string, which a view does not promise.
  const std::string text(url);
  // curl would read just the part before a zero byte, and the text checked would differ from the
  // text given.
  if (text.find('\0') != std::string::npos) return Unexpected{TransportFailure::bad_url};
  CurlUrl handle(curl_url());
  if (!handle) return Unexpected{TransportFailure::other};
  // Without flags curl neither guesses nor fills in a scheme, so "example.com/x" is refused here.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return Unexpected{TransportFailure::bad_url};
  }
  // Credentials never travel in a URL here; refusing them also removes any
  // doubt about which part names the host.
  char* raw_user = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_USER, &raw_user, 0) == CURLUE_OK) {
    curl_free(raw_user);
    return Unexpected{TransportFailure::bad_url};
  }
  char* raw_scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) {
    return Unexpected{TransportFailure::bad_url};
  }
  CurlString scheme(raw_scheme);
  const std::string_view s(scheme.get());
  if (s == "https") return handle;
  if (s != "http" || !build::kDevBuild || !allow_dev_localhost) return Unexpected{TransportFailure::bad_url};
  char* raw_host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK) {
    return Unexpected{TransportFailure::bad_url};
  }
  CurlString host(raw_host);
  if (std::string_view(host.get()) != "localhost") return Unexpected{TransportFailure::bad_url};
  return handle;
}

// curl's global set-up has to come before its other calls and must not run twice at once;
// call_once gives both, whichever thread comes first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string_view transport_failure_name(TransportFailure f) {
  switch (f) {
    case TransportFailure::bad_url: return "bad_url";
    case TransportFailure::bad_header: return "bad_header";
    case TransportFailure::connect: return "connect";
    case TransportFailure::tls: return "tls";
    case TransportFailure::timeout: return "timeout";
    case TransportFailure::too_large: return "too_large";
    case TransportFailure::cancelled: return "cancelled";
    case TransportFailure::other: return "other";
  }
  // Reached by a value that none of the cases names.
  return "other";
}

ClientConfig backend_client_config() {
  ClientConfig c;
  c.user_agent = "talvoro-desktop/" + std::string(build::kVersion) + " (windows)";
  c.request_timeout = std::chrono::milliseconds(15000);
  // The connect limit runs inside the request limit: a connection made after 7 s leaves 8 s for
  // the rest. Fields not set here keep their defaults.
  c.connect_timeout = std::chrono::milliseconds(8000);
  return c;
}

bool url_allowed(std::string_view url, bool allow_dev_localhost) {
  // This check can be called before a client exists, so it cannot rely on `create` having set curl
  // up.
  global_init();
  return parse_allowed_url(url, allow_dev_localhost).ok();
}

bool header_name_valid(std::string_view name) {
  // all_of is true for an empty range, so an empty name has to be refused first.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Refuses control characters other than tab. A carriage return or line feed in a value could
// otherwise start a header line of its own. An empty value is valid, and so are bytes from 0x80
// up.
bool header_value_valid(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// Handles shared by all transfers of one client: the DNS and TLS session
// caches, and idle easy handles that keep their connections alive.
struct Client::Shared {
  // curl locks each kind of shared data by its number, which is the index into `locks`.
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_m;
  std::vector<CURL*> idle;
  // Set when the client is destroyed. It is atomic because running transfers read it without a
  // lock.
  std::atomic<bool> closing{false};
  // The sockets of this client's connections, so that the runtime's stop can
  // end a transfer waiting on its server at once rather than at its next
  // progress check (about a second when nothing moves). A socket leaves the
  // set under the lock before it is closed, so no other file's number is cut.
  std::mutex sockets_m;
  std::vector<curl_socket_t> sockets;
  // Guarded by `sockets_m` and not set back to false.
  bool cut = false;

  ~Shared() {
    // The easy handles go first: curl refuses to free a share object that handles still use, and a
    // reset does not detach them from it.
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share) curl_share_cleanup(share);
  }
  // Takes the handle given back last, or makes a new one outside the lock. The result is null when
  // curl cannot create one.
  CURL* take() {
    {
      std::lock_guard lock(idle_m);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // Every connection ends at once and none opens from now on.
  void cut_connections() {
    std::lock_guard lock(sockets_m);
    cut = true;
    // The sockets are shut down, not closed: curl still owns them and closes them through
    // `close_socket`, while a transfer waiting on one sees the connection end.
    for (curl_socket_t s : sockets) (void)::shutdown(s, SHUT_RDWR);
  }
  void give_back(CURL* h) {
    // The reset drops the options, among them the pointers to the finished job, before another
    // transfer can take the handle. Live connections survive it, which is the point of keeping
    // handles.
    curl_easy_reset(h);
    std::lock_guard lock(idle_m);
    if (idle.size() < kMaxIdleHandles && !closing) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

namespace {

// One transfer's state, owned jointly by `send` and the pool's work. It holds its own request, URL
// and configuration, since `send` may return at its deadline while curl still reads them.
struct Job {
  std::shared_ptr<Client::Shared> shared;
  // Read on the runtime's own blocking pool only, which its stop joins.
  const rt::Runtime* runtime = nullptr;
  ClientConfig config;
  Request request;
  CurlUrl url;
  // Set by `send` when it stops waiting, read by the progress callback on the pool.
  std::atomic<bool> abort{false};
  // The stall limit's bookkeeping, on the blocking pool only.
  bool stalled = false;
  // No real count is negative, so the first progress call sees a change and sets `moved_at` before
  // it is compared.
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point moved_at{};

  // Filled on the blocking pool, read on the runtime after the wake-up.
  Response response;
  // Tells the refusal in `on_body` from other write errors, as curl reports the same code for
  // both.
  bool over_cap = false;
  std::size_t body_offset = 0;  // for a string body sent with PUT
  std::optional<Result<Response, TransportFailure>> result;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  const std::size_t len = size * n;
  // A body of exactly the limit passes: with a limit of 10 and 8 bytes held, 2 more are taken and
  // 3 are refused. Returning 0 for a non-empty chunk makes curl end the transfer with a write
  // error.
  if (job->response.body.size() + len > job->config.max_body_bytes) {
    job->over_cap = true;
    return 0;
  }
  job->response.body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx, or the final one).
    job->response.headers.clear();
    return len;
  }
  const auto colon = line.find(':');
  // Skips the blank line that ends the headers and lines without a name. Returning the full length
  // tells curl to go on.
  if (colon == std::string_view::npos || colon == 0) return len;
  if (job->response.headers.size() >= kMaxResponseHeaders) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // A repeated name gives a separate entry, in order of arrival. From "X-A:  b " the name "X-A"
  // and the value "b" are kept.
  job->response.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* job = static_cast<Job*>(user);
  // Checked before the stall limit so that it holds without one. A non-zero return makes curl end
  // the transfer with CURLE_ABORTED_BY_CALLBACK.
  if (job->abort.load() || job->shared->closing.load() || job->runtime->stopping()) return 1;
  if (!job->config.stall_timeout) return 0;
  const auto now = std::chrono::steady_clock::now();
  // Both directions count as movement. Time spent connecting or waiting for the server's answer
  // moves nothing, so it counts towards the stall limit.
  const curl_off_t moved = dlnow + ulnow;
  if (moved != job->moved) {
    job->moved = moved;
    job->moved_at = now;
    return 0;
  }
  if (now - job->moved_at < *job->config.stall_timeout) return 0;
  // Lets `failure_of` report a timeout instead of a cancellation.
  job->stalled = true;
  return 1;
}

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* shared = static_cast<Client::Shared*>(user);
  // The check and the insertion share one lock with `cut_connections`: a socket is either in the
  // set when the cut comes, or it is not opened.
  std::lock_guard lock(shared->sockets_m);
  if (shared->cut) return CURL_SOCKET_BAD;
  // Close-on-exec: libcurl's own sockets are not, and a program started
  // meanwhile (the browser, the installer) would hold the connection open.
  const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s != CURL_SOCKET_BAD) shared->sockets.push_back(s);
  return s;
}

int close_socket(void* user, curl_socket_t s) {
  auto* shared = static_cast<Client::Shared*>(user);
  std::lock_guard lock(shared->sockets_m);
  // Removed before it is closed because the system may give the number to another file straight
  // after the close.
  std::erase(shared->sockets, s);
  return ::close(s);
}

std::size_t read_string_body(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  const auto& body = std::get<std::string>(job->request.body);
  // Hands out the next piece of the body. At its end the length is 0, which curl takes as the end
  // of the data.
  const std::size_t len = std::min(size * n, body.size() - job->body_offset);
  std::memcpy(buffer, body.data() + job->body_offset, len);
  job->body_offset += len;
  return len;
}

std::size_t read_stream_body(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  return std::get<StreamBody>(job->request.body).read(buffer, size * n);
}

// Some of curl's codes have more than one cause here, and the job's flags decide between them.
TransportFailure failure_of(CURLcode code, const Job& job) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportFailure::tls;
    case CURLE_WRITE_ERROR:
      // The cap is the one refusal `on_body` makes; a write error without it has another cause.
      return job.over_cap ? TransportFailure::too_large : TransportFailure::other;
    case CURLE_ABORTED_BY_CALLBACK:
      if (job.stalled) return TransportFailure::timeout;
      // What remains after a stall and a closing client or runtime is the `abort` flag, which
      // `send` sets at its deadline, hence the timeout.
      return job.shared->closing || job.runtime->stopping() ? TransportFailure::cancelled : TransportFailure::timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransportFailure::bad_url;
    default:
      return TransportFailure::other;
  }
}

// Runs on the blocking pool.
void perform(Job& job) {
  // The job may have waited for a free thread, so the runtime can have begun to stop since `send`
  // looked.
  if (job.runtime->stopping()) {
    job.result = Unexpected{TransportFailure::cancelled};
    return;
  }
  CURL* h = job.shared->take();
  if (!h) {
    job.result = Unexpected{TransportFailure::other};
    return;
  }
  const Request& req = job.request;
  // The same build and option rule as in `parse_allowed_url`; the host was checked there.
  const bool plain_http_allowed = build::kDevBuild && job.config.allow_dev_localhost;
  curl_easy_setopt(h, CURLOPT_CURLU, job.url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_http_allowed ? "http,https" : "https");
  // Redirects are not followed: the caller gets the 3xx response itself, and no address is
  // contacted that has not passed the URL check.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would not work with transfers on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, job.shared->share);
  if (!build::kTestCaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, build::kTestCaFile.data());
  if (job.config.request_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(job.config.request_timeout->count()));
  }
  if (job.config.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job.config.connect_timeout->count()));
  }
  if (job.config.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, job.config.user_agent->c_str());
  // The empty string asks for the encodings this curl supports and has it decode the answer, so
  // `on_body` counts and stores decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &job);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &job);
  // Progress reports are off by default; without this `on_progress` would not be called, and
  // neither abort nor stall would end a transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &job);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, job.shared.get());
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  // Given the client's state, not the job: a connection kept alive is closed long after the job
  // that opened it is gone.
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, job.shared.get());

  Slist headers;
  const auto add_header = [&headers](const std::string& line) {
    // The returned head is usually the pointer already held, so it is released before the reset,
    // which would otherwise free the list. On failure the result is null and the old list stays as
    // it was.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : req.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  const bool has_body = !std::holds_alternative<std::monostate>(req.body);
  // A header with nothing after the colon removes curl's own. Without this curl may send "Expect:
  // 100-continue" with a body and pause for the server's interim answer.
  if (has_body) add_header("Expect:");

  switch (req.method) {
    case Method::get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::post:
    case Method::patch:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // PATCH uses the POST machinery for its body and changes just the method's name.
      if (req.method == Method::patch) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
      if (const auto* s = std::get_if<std::string>(&req.body)) {
        // The size is given because the body may contain zero bytes. curl does not copy the data;
        // it stays valid in the job's request until the transfer ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, s->data());
      } else if (const auto* st = std::get_if<StreamBody>(&req.body)) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st->size));
        // With no post fields set, curl asks this callback for the body.
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_stream_body);
        curl_easy_setopt(h, CURLOPT_READDATA, &job);
      } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        // Without fields or a callback curl would try to read the body from standard input.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
      }
      break;
    case Method::put:
      // Upload mode makes the request a PUT, with the body read through a callback for strings
      // too.
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      if (const auto* s = std::get_if<std::string>(&req.body)) {
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s->size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_string_body);
      } else if (const auto* st = std::get_if<StreamBody>(&req.body)) {
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st->size));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_stream_body);
      } else {
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
      }
      curl_easy_setopt(h, CURLOPT_READDATA, &job);
      break;
  }
  // curl keeps just the pointer, so the list has to live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // curl gives 0 when no status was received; the upper limit keeps the narrowing below from
    // changing the value.
    if (status <= 0 || status > 0xffff) {
      job.result = Unexpected{TransportFailure::other};
    } else {
      job.response.status = static_cast<std::uint16_t>(status);
      job.result = std::move(job.response);
    }
  } else if (job.runtime->stopping()) {
    job.result = Unexpected{TransportFailure::cancelled};  // cut as the runtime stops
  } else {
    job.result = Unexpected{failure_of(code, job)};
  }
  // Reached on success and failure alike once a handle was taken. The early returns above hold
  // none.
  job.shared->give_back(h);
}

rt::Task<void> run_job(rt::Runtime& runtime, std::shared_ptr<Job> job, std::shared_ptr<rt::detail::Parker> done) {
  // A named callable: GCC 12 mishandles temporaries with captures inside co_await.
  auto work = [job] { perform(*job); };
  // The wake-up follows the finished work, so the result is in place when `send` reads it. The job
  // taken by value keeps it alive if `send` has left.
  co_await runtime.run_blocking(std::move(work));
  done->wake();
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // The kind of access is ignored: readers take the mutex exclusively too.
  static_cast<Client::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

Result<std::shared_ptr<Client>> Client::create(rt::Runtime& runtime, ClientConfig config) {
  global_init();
  auto shared = std::make_shared<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return fail("curl share");
  // The lock functions are set before the share is used, since transfers on different pool threads
  // reach the same caches.
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // The user agent is set through its own curl option and does not pass the header check in
  // `send`, so it is checked once here.
  if (config.user_agent && !header_value_valid(*config.user_agent)) return fail("user agent tidak sah");
  return std::shared_ptr<Client>(new Client(runtime, std::move(config), std::move(shared)));
}

Client::Client(rt::Runtime& runtime, ClientConfig config, std::shared_ptr<Shared> shared)
    : runtime_(runtime), config_(std::move(config)), shared_(std::move(shared)) {
  // The weak pointer keeps the runtime's hook from holding the client's state alive; once that is
  // gone, the hook does nothing.
  stop_hook_ = runtime_.on_stop([weak = std::weak_ptr<Shared>(shared_)] {
    if (auto s = weak.lock()) s->cut_connections();
  });
}

Client::~Client() {
  // Running transfers end at their next progress check and their handles are then freed, not kept.
  // The shared state lasts until the last job lets go of it.
  shared_->closing = true;
  runtime_.forget_stop_hook(stop_hook_);
}

rt::Task<Result<Response, TransportFailure>> Client::send(Request request) {
  // Refused before a job exists, so a bad header or URL costs no pool thread and no connection.
  for (const auto& [name, value] : request.headers) {
    if (!header_name_valid(name) || !header_value_valid(value)) co_return Unexpected{TransportFailure::bad_header};
  }
  auto url = parse_allowed_url(request.url, config_.allow_dev_localhost);
  if (!url.ok()) co_return Unexpected{url.error()};
  if (shared_->closing || runtime_.stopping()) co_return Unexpected{TransportFailure::cancelled};

  auto job = std::make_shared<Job>();
  job->shared = shared_;
  job->runtime = &runtime_;
  job->config = config_;
  job->request = std::move(request);
  job->url = std::move(url).value();

  auto done = co_await rt::detail::make_parker();
  // The transfer runs as a task of its own, so `send` can return at the deadline without waiting
  // for curl to finish.
  runtime_.spawn(run_job(runtime_, job, done));
  rt::TimeSource& time = runtime_.time();
  bool finished = false;
  try {
    if (config_.request_timeout) {
      // This deadline includes time spent queued for a pool thread, which curl's own limit,
      // started with the transfer, does not see.
      finished = co_await rt::wait_until(done, time, time.now() + *config_.request_timeout);
    } else {
      finished = co_await done->wait();
      // Without a deadline, a wait that ends without the wake-up means the calling task was
      // cancelled.
      if (!finished) rt::throw_cancelled();
    }
  } catch (...) {
    job->abort = true;  // the transfer ends at its next progress check
    throw;
  }
  if (!finished) {
    // The result is left alone here, because the pool may still be writing it.
    job->abort = true;
    co_return Unexpected{TransportFailure::timeout};
  }
  // `perform` sets a result on each of its paths before the wake-up, so there is one to move out.
  co_return std::move(*job->result);
}

}  // namespace talvoro::http
