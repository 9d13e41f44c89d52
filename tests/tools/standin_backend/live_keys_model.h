// The stand-in's speech-to-text key endpoint and the telemetry sink:
// POST /api/desktop/v1/live/sessions/{id}/keys with {"channels": [channel]}
// gives one fresh key per channel ("kunci-{channel}-{n}-{session}", n counting
// the session's keys from 3) until the session is closed or has used its 20
// keys; POST /api/desktop/v1/telemetry is accepted (the request log keeps it).
// A test makes one beside its stand-in backend.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro::standin {

class LiveKeysModel {
 public:
  static constexpr std::uint32_t kMaxKeys = 20;

  explicit LiveKeysModel(StandinBackend& server);

  // Keys issued for the session so far (the session's own two included).
  std::uint32_t keys_issued(const std::string& session_id) const;

 private:
  Reply issue(const std::string& session_id, const Request& r);

  StandinBackend& server_;
  mutable std::mutex m_;
  std::map<std::string, std::uint32_t> issued_;
};

}  // namespace talvoro::standin
