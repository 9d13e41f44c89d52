/*
 * Turns the backend's reply into a LiveSession and builds the body of the request for one. Parsing
 * returns no error: a missing key leaves its default. The order counts, because each channel
 * copies the address, model and vocabulary read before it, and the keys are reached only once the
 * address has been accepted.
 */
#include "core/src/live/live_session.h"

#include <algorithm>
#include <limits>

#include "core/src/live/stt_wire.h"

namespace talvoro {

namespace {

// The pointer looks into `obj` and is valid only as long as that is; null when the key is absent.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// Values above 4294967295 stay at that number; a plain cast would turn 4294967296 into 0.
std::uint32_t saturate_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::vector<std::string> read_vocabulary(const Json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& term : *v) {
    if (!term.is_string()) return {};  // an unreadable list counts as none
    out.push_back(term.get<std::string>());
  }
  return out;
}

}  // namespace

// Refuses hosts with any character a URL parser could read as another host.
bool live_ws_url_is_allowed(std::string_view url) { return parse_provider_address(url).has_value(); }

LiveSession parse_live_session(const Json& reply) {
  LiveSession s;
  if (!reply.is_object()) return s;
  if (auto* v = member(reply, "sessionId")) s.session_id = json_read::as_string(*v);
  if (auto* v = member(reply, "provider")) s.provider = json_read::as_string(*v);
  if (auto* v = member(reply, "model"); v && v->is_string()) s.model = v->get<std::string>();
  if (auto* v = member(reply, "maxSessionSeconds")) s.max_session_seconds = json_read::as_u64(*v);
  if (auto* v = member(reply, "keysIssued")) {
    if (auto n = json_read::as_u64(*v)) s.keys_issued = saturate_u32(*n);
  }
  if (auto* v = member(reply, "maxKeysPerSession")) {
    // Zero is passed over and the default of 20 stands, which keeps the limit at 1 or more.
    if (auto n = json_read::as_u64(*v); n && *n > 0) s.max_keys_per_session = saturate_u32(*n);
  }
  s.vocabulary = read_vocabulary(member(reply, "vocabulary"));
  if (auto* v = member(reply, "quotaMultiplier"); v && v->is_number()) s.quota_multiplier = v->get<double>();
  // A wsUrl that is not a string counts as missing: the default address stays, and stays accepted.
  if (auto* v = member(reply, "wsUrl"); v && v->is_string()) {
    s.ws_url = v->get<std::string>();
    s.ws_url_accepted = live_ws_url_is_allowed(s.ws_url);
  }
  // With a refused address no channel is built, so no key is ever paired with that host.
  if (!s.ws_url_accepted) return s;
  const Json* keys = member(reply, "keys");
  if (!keys || !keys->is_array()) return s;
  // A bad element is skipped without losing the rest. Repeated channels are not merged: two mic
  // keys give two entries.
  for (const auto& k : *keys) {
    if (!k.is_object()) continue;
    const Json* ch = member(k, "channel");
    const Json* key = member(k, "key");
    if (!ch || !key || !ch->is_string() || !key->is_string()) continue;
    // A key that is not visible ASCII cannot go into the upgrade's header.
    if (!is_usable_live_key(key->get_ref<const std::string&>())) continue;
    const auto channel = parse_stt_channel(ch->get<std::string>());
    if (!channel) continue;
    LiveChannelConfig c;
    c.ws_url = s.ws_url;
    c.model = s.model;
    c.key = key->get<std::string>();
    c.vocabulary = s.vocabulary;
    c.channel = *channel;
    c.diarization = *channel == SttChannel::peserta;
    s.channels.push_back(std::move(c));
  }
  return s;
}

Json live_session_request_body(std::string_view meeting_id, std::uint64_t recorded_seconds) {
  Json body = Json::object();
  body["channels"] = Json::array({"mic", "peserta"});
  body["meetingId"] = std::string(meeting_id);
  body["recordedSeconds"] = recorded_seconds;
  return body;
}

}  // namespace talvoro
