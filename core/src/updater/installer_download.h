// The installer's download: one GET into memory with a stall limit instead of
// an overall time-out, a size cap (a larger declared length is refused before
// the body is read) and progress reported in the caller's task. The rules of
// the HTTP client hold here too: https only (http://localhost in development
// builds), no redirects, no credentials in the URL.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "core/src/runtime/runtime.h"

namespace talvoro::updater {

struct DownloadLimits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  // The transfer fails when no byte arrives for this long (virtual time in tests).
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds connect{15000};
  // Requested when the run ends: the transfer stops at once. Nobody waits
  // for it then, and the program's end waits for the blocking pool it holds.
  std::stop_token cancel;
};

// Called on the runtime, in the downloading task, once per received chunk:
// its length, and the total length when the server declared one (> 0).
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// The whole body of a 2xx answer, or a short Indonesian text.
rt::Task<Result<std::string>> download_installer(rt::Runtime& runtime, std::string url, std::string user_agent,
                                                 DownloadLimits limits, ChunkCallback on_chunk);

}  // namespace talvoro::updater
