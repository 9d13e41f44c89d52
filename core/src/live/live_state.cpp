/*
 * Turns the live-state snapshot into JSON with a fixed key order, reads it back, and sends it to
 * the windows. Going out, emit_live_state calls serialize_live_state, which dumps the object built
 * by live_state_to_json. Coming back, parse_live_state parses the text and live_state_from_json
 * fills a fresh snapshot; a field that breaks its rule throws BadRecord, which is caught there and
 * becomes a failed Result, so no half-filled snapshot gets out. Both directions share the same two
 * text tables, and a new field has to be added to the writer and the reader together.
 */
#include "core/src/live/live_state.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/src/base/json_record.h"

namespace talvoro {
namespace {

using json_record::BadRecord;
using json_record::need;
using json_record::number_or_null;
using json_record::Reader;
using json_record::text_or_null;

// The position is the enum value: LiveStatus::tanpa_live is 6 and its text stands at index 6.
// Writing and reading use the same table, so a text in the wrong place still survives a round trip
// and shows only to whoever reads the JSON.
constexpr std::array<std::string_view, 11> kStatusTexts = {
    "idle",      "connecting", "live", "reconnecting",   "unavailable",    "offline_local",
    "tanpa_live", "off",       "live_exhausted", "quota_exhausted", "finished",
};

// Indexed by the value of LiveUnavailableReason, so it must keep that enum's order.
constexpr std::array<std::string_view, 5> kReasonTexts = {
    "plan_required", "provider_unavailable", "reconnect_exhausted", "session_active", "key_limit_reached",
};

// Throws BadRecord on bad input, so it may only be called where that is caught. A list must have
// exactly four values; ["a",-1,"b","c"] has the right length but fails because -1 is not an
// unsigned number.
LiveMoment read_moment(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 4) throw BadRecord{};
    return LiveMoment{need(json_read::as_string(v[0])), need(json_read::as_u64(v[1])),
                      need(json_read::as_string(v[2])), need(json_read::as_string(v[3]))};
  }
  // Everything that is not a list goes this way, so a bare 7 is rejected here as not being an
  // object.
  const Reader r(v);
  return LiveMoment{r.text("id"), r.u64("timestamp_s"), r.text("label"), r.text("created_at")};
}

}  // namespace

bool live_status_is_active(LiveStatus s) {
  // There is no default label, so a compiler that warns about unhandled enum values can point out
  // a status added later.
  switch (s) {
    case LiveStatus::connecting:
    case LiveStatus::live:
    case LiveStatus::reconnecting:
    case LiveStatus::unavailable:
    case LiveStatus::offline_local:
    case LiveStatus::tanpa_live:
    case LiveStatus::off:
    case LiveStatus::live_exhausted:
      return true;
    case LiveStatus::idle:
    case LiveStatus::quota_exhausted:
    case LiveStatus::finished:
      return false;
  }
  // Reached only by a value outside the enum, which counts as not active.
  return false;
}

std::string_view live_status_text(LiveStatus s) {
  return json_record::enum_text(kStatusTexts, s);
}

std::optional<LiveStatus> parse_live_status(std::string_view text) {
  return json_record::enum_from_text<LiveStatus>(kStatusTexts, text);
}

std::optional<std::string_view> live_unavailable_reason_text(LiveUnavailableReason r) {
  const auto v = static_cast<std::size_t>(r);
  // The enum's byte can hold values past the table, so the bound is checked before indexing: 9 is
  // not below 5 and gives no text.
  if (v >= kReasonTexts.size()) return std::nullopt;
  return kReasonTexts[v];
}

std::optional<LiveUnavailableReason> parse_live_unavailable_reason(std::string_view text) {
  return json_record::enum_from_text<LiveUnavailableReason>(kReasonTexts, text);
}

OrderedJson live_moment_to_json(const LiveMoment& m) {
  OrderedJson j = OrderedJson::object();
  j["id"] = m.id;
  j["timestamp_s"] = m.timestamp_s;
  j["label"] = m.label;
  j["created_at"] = m.created_at;
  return j;
}

Result<LiveMoment> live_moment_from_json(const Json& v) {
  return json_record::read_record(v, read_moment, "momen tidak valid");
}

LiveStateSnapshot initial_live_state() { return LiveStateSnapshot{}; }

OrderedJson live_state_to_json(const LiveStateSnapshot& s) {
  OrderedJson moments = OrderedJson::array();
  for (const auto& m : s.moments) moments.push_back(live_moment_to_json(m));
  // Stays null both when no reason is set and when the reason has no text, so a snapshot with an
  // out-of-table reason reads back with none.
  OrderedJson reason = nullptr;
  if (s.live_unavailable_reason) {
    if (auto text = live_unavailable_reason_text(*s.live_unavailable_reason)) reason = std::string(*text);
  }
  // Keys come out in the order they are assigned here, so moving a line changes the payload.
  OrderedJson j = OrderedJson::object();
  j["status"] = live_status_text(s.status);
  j["recording_id"] = text_or_null(s.recording_id);
  j["meeting_id"] = text_or_null(s.meeting_id);
  j["live_session_id"] = text_or_null(s.live_session_id);
  j["provider"] = text_or_null(s.provider);
  j["live_available"] = s.live_available;
  j["live_unavailable_reason"] = std::move(reason);
  j["reconnect_attempt"] = s.reconnect_attempt;
  j["reconnect_max_attempts"] = s.reconnect_max_attempts;
  j["max_session_seconds"] = number_or_null(s.max_session_seconds);
  j["remaining_seconds"] = number_or_null(s.remaining_seconds);
  j["quota_warning"] = s.quota_warning;
  // JSON has no form for NaN or infinity, so null stands in for them.
  j["quota_multiplier"] = std::isfinite(s.quota_multiplier) ? OrderedJson(s.quota_multiplier) : OrderedJson(nullptr);
  j["live_used_seconds"] = s.live_used_seconds;
  j["live_remaining_seconds"] = number_or_null(s.live_remaining_seconds);
  j["live_quota_warning"] = s.live_quota_warning;
  j["live_on_resume"] = s.live_on_resume;
  j["paused"] = s.paused;
  j["is_browser_source"] = s.is_browser_source;
  j["show_participant_notice"] = s.show_participant_notice;
  j["moments"] = std::move(moments);
  j["finish_durasi_detik"] = s.finish_durasi_detik;
  j["finish_moments_count"] = s.finish_moments_count;
  j["error_message"] = text_or_null(s.error_message);
  return j;
}

std::string serialize_live_state(const LiveStateSnapshot& s) { return to_compact(live_state_to_json(s)); }

Result<LiveStateSnapshot> live_state_from_json(const Json& v) {
  try {
    const Reader r(v);
    LiveStateSnapshot s;
    s.status = need(parse_live_status(r.text("status")));
    s.recording_id = r.opt_text("recording_id");
    s.meeting_id = r.opt_text("meeting_id");
    s.live_session_id = r.opt_text("live_session_id");
    s.provider = r.opt_text("provider");
    s.live_available = r.boolean("live_available");
    // An absent or null reason leaves the field empty, but a text that is present and unknown
    // rejects the whole record.
    if (auto reason = r.opt_text("live_unavailable_reason")) {
      s.live_unavailable_reason = need(parse_live_unavailable_reason(*reason));
    }
    s.reconnect_attempt = r.u32("reconnect_attempt");
    s.reconnect_max_attempts = r.u32("reconnect_max_attempts");
    s.max_session_seconds = r.opt_u64("max_session_seconds");
    s.remaining_seconds = r.opt_u64("remaining_seconds");
    s.quota_warning = r.boolean("quota_warning");
    // A multiplier that was not finite went out as null; it comes back as NaN.
    const Json* multiplier = r.optional("quota_multiplier");
    // The null pointer covers both a null value and a missing key, so the key is looked up again:
    // missing is an error, null becomes NaN. Infinity is also written as null and therefore
    // returns as NaN.
    if (multiplier == nullptr) {
      if (v.find("quota_multiplier") == v.end()) throw BadRecord{};
      s.quota_multiplier = std::numeric_limits<double>::quiet_NaN();
    } else {
      s.quota_multiplier = need(json_read::as_f64(*multiplier));
    }
    s.live_used_seconds = r.u64("live_used_seconds");
    s.live_remaining_seconds = r.opt_u64("live_remaining_seconds");
    s.live_quota_warning = r.boolean("live_quota_warning");
    s.live_on_resume = r.boolean("live_on_resume");
    s.paused = r.boolean("paused");
    s.is_browser_source = r.boolean("is_browser_source");
    s.show_participant_notice = r.boolean("show_participant_notice");
    // Unlike the optional fields, the list must be present, even when empty, and one bad moment
    // rejects the whole snapshot.
    const Json& moments = r.required("moments");
    if (!moments.is_array()) throw BadRecord{};
    for (const auto& m : moments) s.moments.push_back(read_moment(m));
    s.finish_durasi_detik = r.u64("finish_durasi_detik");
    s.finish_moments_count = r.u64("finish_moments_count");
    s.error_message = r.opt_text("error_message");
    return s;
  } catch (const BadRecord&) {
    return fail("live state tidak valid");
  }
}

Result<LiveStateSnapshot> parse_live_state(std::string_view text) {
  auto parsed = parse_json(text);
  // A syntax error keeps the parser's own message; the fixed message is for JSON that parses but
  // does not fit the record.
  if (!parsed) return fail(std::move(parsed).error());
  return live_state_from_json(*parsed);
}

void emit_live_state(EventSink& events, const LiveStateSnapshot& s) {
  events.emit_all("live:state", serialize_live_state(s));
}

}  // namespace talvoro
