// Named events to the pages (every window, or the windows of one label) and
// to the program's own listeners of an event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/events.h"
#include "core/src/base/json.h"
#include "core/src/settings/pengaturan.h"
#include "base/result.h"
#include "platform/api/shell.h"

namespace talvoro {

// Names are an area and a word: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

class EventEmitter final : public EventSink {
 public:
  using Listener = std::function<void(std::string_view payload_json)>;

  explicit EventEmitter(platform::Shell& shell) : shell_(shell) {}

  // Checks the name, hands the payload to the pages (of `label`, or of every
  // window when it is empty), then calls the native listeners of the event on
  // this thread with the same text. A listener that throws is skipped; a
  // failed delivery to the pages ends the send before the listeners.
  Status emit(std::string_view label, std::string_view event, std::string_view payload_json);
  // Serialises `payload` compactly first; a serialisation failure fails the send.
  Status emit_json(std::string_view label, std::string_view event, const OrderedJson& payload);

  // EventSink: best effort, the outcome is dropped.
  void emit_all(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;

  // Registers a native listener; returns its id for `unlisten`. Any thread.
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);

 private:
  struct Entry {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<Listener> fn;
  };
  platform::Shell& shell_;
  std::mutex m_;
  std::uint64_t next_id_ = 1;
  std::vector<Entry> listeners_;
};

// The typed broadcasts.
Status emit_settings_changed(EventEmitter& events, const Pengaturan& settings);
// {"meeting": the meeting's JSON, "mode", "started_at"}.
Status emit_meeting_detected(EventEmitter& events, const OrderedJson& meeting, DetectionMode mode,
                             std::string_view started_at);
// {"anda", "peserta", "peserta_sumber", "mik_izin"}; the levels as the
// shortest text that reads back as the same 32-bit float.
Status emit_audio_level(EventEmitter& events, float anda, float peserta, bool peserta_dari_suara_pc,
                        std::string_view mik_izin);
// The snapshots of the recording, live transcription and the updater, as
// their owners serialise them.
Status emit_recording_state(EventEmitter& events, const OrderedJson& snapshot);
Status emit_live_state(EventEmitter& events, const OrderedJson& snapshot);
Status emit_updater_state(EventEmitter& events, const OrderedJson& snapshot);

// The audio:level payload text (exposed for tests).
std::string audio_level_payload(float anda, float peserta, bool peserta_dari_suara_pc, std::string_view mik_izin);

}  // namespace talvoro
