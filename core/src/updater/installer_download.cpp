/*
 * A blocking curl transfer runs on a pool thread while the calling coroutine waits for news of it,
 * and the two meet in one shared Transfer. The curl callbacks collect the body, queue the length
 * of each chunk and wake the task. The task drains that queue, reports progress and measures the
 * stall limit. Once the outcome is no longer running, the pool thread leaves the body alone and
 * the task may move it out.
 */
#include "core/src/updater/installer_download.h"

#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "build_config.h"
#include "core/src/http/http_client.h"

namespace talvoro::updater {
namespace {

enum class Outcome : std::uint8_t { running, done, unreachable, status, too_large, failed };

// Shared between the transfer on the blocking pool and the awaiting task.
struct Transfer {
  // The URL, user agent and limits are filled in before the transfer is spawned and not changed
  // afterwards, so both sides read them without the lock.
  std::string url;
  std::string user_agent;
  DownloadLimits limits;
  std::atomic<bool> abort{false};

  // Guards the waker, chunks, total, outcome and status.
  std::mutex m;
  std::shared_ptr<rt::detail::Parker> waker;  // the task's current wait, if any
  std::vector<std::uint64_t> chunks;          // received since the task last looked
  std::optional<std::uint64_t> total;
  Outcome outcome = Outcome::running;
  long status = 0;

  // Written by the pool thread only.
  std::string body;

  // The caller must hold m. The waker is cleared, so one wait is woken once; the task registers a
  // new parker for its next wait.
  void wake_locked() {
    if (waker) rt::detail::Parker::post_wake(std::move(waker));
    waker.reset();
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Checked before appending, so the body never grows past the cap even when the server declared
  // no length. Returning 0 for a non-empty chunk makes curl stop.
  if (t->body.size() + len > t->limits.max_bytes) {
    std::lock_guard lock(t->m);
    t->outcome = Outcome::too_large;
    return 0;
  }
  // Appended without the lock, because only this thread touches the body while the transfer runs.
  t->body.append(data, len);
  std::lock_guard lock(t->m);
  t->chunks.push_back(len);
  t->wake_locked();
  return len;
}

// A non-zero return makes curl abort. Curl also calls this while no data flows, so a stalled
// transfer can still be stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->abort.load() || t->limits.cancel.stop_requested() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct HeaderCheck {
  Transfer* transfer;
  CURL* handle;
};

// At the end of each response's headers: a non-2xx status or a declared
// length over the cap stops the transfer before its body.
std::size_t on_header_checked(char* data, std::size_t size, std::size_t n, void* user) {
  auto* check = static_cast<HeaderCheck*>(user);
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  // Curl passes one header line per call; the blank line ends the block, and only then are status
  // and length known.
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl_easy_getinfo(check->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return len;  // an interim answer; the real one follows
  Transfer& t = *check->transfer;
  std::lock_guard lock(t.m);
  t.status = status;
  if (status < 200 || status > 299) {
    t.outcome = Outcome::status;
    return 0;
  }
  curl_off_t declared = -1;
  curl_easy_getinfo(check->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  // Curl reports -1 for an unknown length. Zero is treated alike, so total stays empty in both
  // cases.
  if (declared > 0) {
    if (static_cast<std::uint64_t>(declared) > t.limits.max_bytes) {
      t.outcome = Outcome::too_large;
      return 0;
    }
    t.total = static_cast<std::uint64_t>(declared);
    // Reserved only after the cap check, so a declared length cannot claim more memory than
    // max_bytes.
    t.body.reserve(static_cast<std::size_t>(declared));
  }
  return len;
}

// Runs on the blocking pool.
void perform(Transfer& t) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  // Stays failed when curl_easy_init returns null.
  Outcome outcome = Outcome::failed;
  if (handle) {
    CURL* h = handle.get();
    HeaderCheck check{&t, h};
    curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, build::kDevBuild ? "http,https" : "https");
    // With redirects off, a 302 reaches the header check as a non-2xx status and ends the
    // download.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Curl must not use signals for its time-outs here, since it runs on one thread of several.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!build::kTestCaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, build::kTestCaFile.data());
    // Limits the connection phase only. No overall time-out is set, so a slow download may go on
    // as long as chunks keep coming.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
    if (!t.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, t.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Through a proxy the tunnel's own answer comes first; only the server's
    // answer may be judged.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_checked);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &check);
    // Without this curl would not call on_progress, and neither abort nor cancel would take
    // effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    const CURLcode code = curl_easy_perform(h);
    switch (code) {
      case CURLE_OK: outcome = Outcome::done; break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_OPERATION_TIMEDOUT: outcome = Outcome::unreachable; break;
      default: outcome = Outcome::failed; break;
    }
  }
  std::lock_guard lock(t.m);
  // A cap or status judged in a callback wins over curl's "write error".
  if (t.outcome == Outcome::running) t.outcome = outcome;
  // Needed even when no chunk came, as with a 404: otherwise the task would sleep until the stall
  // limit.
  t.wake_locked();
}

// Read either under the lock or after the outcome is final. Both units are whole-number divisions:
// 5000 ms reads as 5 detik, and 1048576 bytes as 1 MiB.
std::string failure_text(const Transfer& t, bool stalled) {
  if (stalled) {
    return "unduhan terhenti: tidak ada data selama " + std::to_string(t.limits.stall.count() / 1000) + " detik";
  }
  switch (t.outcome) {
    case Outcome::unreachable: return "server unduhan tidak dapat dijangkau";
    case Outcome::status: return "server unduhan mengembalikan status " + std::to_string(t.status);
    case Outcome::too_large: return "installer melebihi batas " + std::to_string(t.limits.max_bytes >> 20) + " MiB";
    case Outcome::running:
    case Outcome::done:
    case Outcome::failed: break;
  }
  return "unduhan terputus";
}

// The coroutine and its work each hold the shared pointer, so the Transfer outlives a
// download_installer that returned early.
rt::Task<void> run_transfer(rt::Runtime& runtime, std::shared_ptr<Transfer> t) {
  auto work = [t] { perform(*t); };
  co_await runtime.run_blocking(std::move(work));
}

}  // namespace

rt::Task<Result<std::string>> download_installer(rt::Runtime& runtime, std::string url, std::string user_agent,
                                                 DownloadLimits limits, ChunkCallback on_chunk) {
  if (!http::url_allowed(url)) co_return fail("alamat installer tidak diizinkan");
  auto t = std::make_shared<Transfer>();
  t->url = std::move(url);
  t->user_agent = std::move(user_agent);
  t->limits = limits;
  runtime.spawn(run_transfer(runtime, t));

  rt::TimeSource& time = runtime.time();
  // The stall clock starts before the connection and headers do not reset it, so the wait for the
  // first chunk counts too.
  auto last_activity = time.now();
  for (;;) {
    auto parker = co_await rt::detail::make_parker();
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> total;
    Outcome outcome;
    bool waiting = false;
    {
      std::lock_guard lock(t->m);
      // The check and the registration share one lock. A chunk arriving between them would
      // otherwise find no waker, and its wake-up would be lost.
      if (t->chunks.empty() && t->outcome == Outcome::running) {
        t->waker = parker;
        waiting = true;
      }
    }
    if (waiting) {
      bool woken = false;
      try {
        // The deadline counts from the last activity, so a wake-up that brings no chunk does not
        // extend it.
        woken = co_await rt::wait_until(parker, time, last_activity + limits.stall);
      } catch (...) {
        // When the wait throws, the pool thread must still be told to stop.
        t->abort = true;
        throw;
      }
      if (!woken) {
        // A chunk or the end may have arrived just as the time ran out, so the state is read again
        // before calling it a stall.
        std::lock_guard lock(t->m);
        t->waker.reset();
        if (t->chunks.empty() && t->outcome == Outcome::running) {
          t->abort = true;  // the transfer ends at its next progress check
          co_return fail(failure_text(*t, true));
        }
      }
    }
    {
      // Chunks and outcome are taken together, so a final outcome comes with the last chunks. The
      // callback then runs without the lock and cannot hold up the transfer.
      std::lock_guard lock(t->m);
      chunks.swap(t->chunks);
      total = t->total;
      outcome = t->outcome;
    }
    if (!chunks.empty()) last_activity = time.now();
    for (std::uint64_t len : chunks) {
      if (on_chunk) on_chunk(len, total);
    }
    // Tested after the callbacks, so the whole length has been reported before the body is
    // returned.
    if (outcome == Outcome::done) co_return std::move(t->body);
    if (outcome != Outcome::running) co_return fail(failure_text(*t, false));
  }
}

}  // namespace talvoro::updater
