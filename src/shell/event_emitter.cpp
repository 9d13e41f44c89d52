/*
 * Every send in this code goes through emit, which checks the name, picks how the pages receive
 * the event, passes the payload to the shell and then calls the matching native listeners. The
 * JSON form serialises and forwards to it, the EventSink overrides forward and drop its status,
 * and the typed broadcasts build a payload and send it with an empty label. The listener list and
 * the id counter are the shared state, guarded by one mutex that is released before a listener
 * runs.
 */
#include "src/shell/event_emitter.h"

#include <charconv>
#include <cmath>

namespace talvoro {

// Compares byte ranges instead of asking the locale, so each byte of a multi-byte UTF-8 character
// fails. "live:state" passes; "bad name" stops at the space.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status EventEmitter::emit(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return fail("nama event tidak valid");
  // A meter moves only on screen: hidden windows are not woken for it. A
  // navigation must reach a page that is still loading (a window opened a
  // moment ago): the page keeps it for its first listener.
  auto delivery = platform::PageDelivery::every_page;
  if (event == "audio:level") delivery = platform::PageDelivery::shown_only;
  if (event == "nav:goto") delivery = platform::PageDelivery::kept_until_heard;
  if (auto sent = shell_.emit_to_pages(label, event, payload_json, delivery); !sent) return sent;

  // Copy the listeners out so that none is called under the lock: a listener
  // may emit, listen or unlisten itself.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(m_);
    for (const auto& e : listeners_) {
      // The shared pointer keeps the function alive if unlisten erases its entry during the calls
      // below. A listener removed after this copy is therefore still called for this event, even
      // when unlisten has already returned.
      if (e.event == event) targets.push_back(e.fn);
    }
  }
  for (const auto& fn : targets) {
    try {
      (*fn)(payload_json);
    } catch (...) {
      // A faulty listener must not take the sender (often a worker thread) down.
    }
  }
  return {};
}

Status EventEmitter::emit_json(std::string_view label, std::string_view event, const OrderedJson& payload) {
  std::string text;
  try {
    text = to_compact(payload);
  } catch (...) {
    // Whatever the serialiser throws becomes a failed status, and neither pages nor listeners see
    // the event.
    return fail("payload event tidak bisa diserialisasi");
  }
  return emit(label, event, text);
}

void EventEmitter::emit_all(std::string_view event, std::string_view payload_json) {
  (void)emit("", event, payload_json);
}

void EventEmitter::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  (void)emit(label, event, payload_json);
}

std::uint64_t EventEmitter::listen(std::string event, Listener listener) {
  std::lock_guard lock(m_);
  // Ids count up from 1 and are not reused, so an old id cannot remove a later listener.
  const auto id = next_id_++;
  listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventEmitter::unlisten(std::uint64_t id) {
  std::lock_guard lock(m_);
  // An unknown or already removed id matches nothing and changes nothing.
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

Status emit_settings_changed(EventEmitter& events, const Pengaturan& settings) {
  return events.emit("", "settings:changed", serialize_pengaturan(settings));
}

Status emit_meeting_detected(EventEmitter& events, const OrderedJson& meeting, DetectionMode mode,
                             std::string_view started_at) {
  // The insertion order is the order in the text, so moving these assignments changes the payload
  // that the tests compare literally.
  OrderedJson payload = OrderedJson::object();
  payload["meeting"] = meeting;
  payload["mode"] = serialize_detection_mode(mode);
  payload["started_at"] = std::string(started_at);
  return events.emit_json("", "meeting:detected", payload);
}

namespace {

void append_float(std::string& out, float v) {
  // JSON has no number for NaN or infinity, so such a level is sent as 0.
  if (!std::isfinite(v)) v = 0.0f;
  char buf[32];
  // Without a format or precision, to_chars writes the shortest text that reads back as this
  // float: 0.1f gives 0.1 and 1.0f gives 1. It adds no terminating null, so the text ends at the
  // returned pointer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  out.append(buf, end);
}

}  // namespace

std::string audio_level_payload(float anda, float peserta, bool peserta_dari_suara_pc, std::string_view mik_izin) {
  std::string out = "{\"anda\":";
  append_float(out, anda);
  out += ",\"peserta\":";
  append_float(out, peserta);
  out += ",\"peserta_sumber\":";
  out += peserta_dari_suara_pc ? "\"suara_pc\"" : "\"aplikasi\"";
  out += ",\"mik_izin\":";
  // The only free text in the payload: going through Json adds the quotes and escapes what needs
  // it.
  out += to_compact(Json(std::string(mik_izin)));
  out += '}';
  return out;
}

Status emit_audio_level(EventEmitter& events, float anda, float peserta, bool peserta_dari_suara_pc,
                        std::string_view mik_izin) {
  return events.emit("", "audio:level", audio_level_payload(anda, peserta, peserta_dari_suara_pc, mik_izin));
}

Status emit_recording_state(EventEmitter& events, const OrderedJson& snapshot) {
  return events.emit_json("", "recording:state", snapshot);
}

Status emit_live_state(EventEmitter& events, const OrderedJson& snapshot) {
  return events.emit_json("", "live:state", snapshot);
}

Status emit_updater_state(EventEmitter& events, const OrderedJson& snapshot) {
  return events.emit_json("", "updater:state", snapshot);
}

}  // namespace talvoro
