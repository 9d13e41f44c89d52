/*
 * Builds the telemetry body field by field, so a value that breaks its rule costs only that value
 * and not the event. Json sorts its keys, so the order of the assignments does not matter.
 */
#include "core/src/live/live_telemetry.h"

#include <algorithm>

#include "core/src/base/ids.h"

namespace talvoro {

Json live_telemetry_body(const LiveTelemetry& t) {
  Json body = Json::object();
  body["event"] = t.event;
  body["reason"] = t.reason;
  if (t.meeting_id && is_uuid_shaped(*t.meeting_id)) body["meeting_id"] = *t.meeting_id;
  if (t.live_session_id && is_uuid_shaped(*t.live_session_id)) body["live_session_id"] = *t.live_session_id;
  // Too large a count is lowered, not dropped: 60 attempts are sent as 50.
  if (t.attempts) body["attempts"] = std::min<std::uint64_t>(*t.attempts, 50);
  if (t.keys_issued) body["keys_issued"] = std::min<std::uint64_t>(*t.keys_issued, 100);
  if (t.elapsed_sec) body["elapsed_sec"] = std::min<std::uint64_t>(*t.elapsed_sec, 86400);
  if (t.channel) body["channel"] = *t.channel;
  if (t.source_surface) body["source_surface"] = *t.source_surface;
  if (!t.app_version.empty() && t.app_version.size() <= 32) body["app_version"] = t.app_version;
  if (!t.os.empty()) body["os"] = t.os;
  return body;
}

}  // namespace talvoro
