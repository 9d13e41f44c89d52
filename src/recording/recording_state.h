// What the rest of the program knows about the current recording: the
// snapshot the pages see ("recording:state") and the recorder's running time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/json.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "platform/api/time_source.h"

namespace talvoro {

enum class RecordingStatus : std::uint8_t { idle = 0, recording = 1, paused = 2 };
std::string_view recording_status_text(RecordingStatus s);

struct RecordingStateSnapshot {
  RecordingStatus status = RecordingStatus::idle;
  std::optional<std::string> id;
  std::optional<std::string> judul;
  std::optional<std::string> aplikasi_id;
  std::optional<std::string> platform;
  PesertaSumber peserta_sumber = PesertaSumber::aplikasi;
  bool jatuh_ke_suara_pc = false;
  std::optional<std::string> started_at;
  std::uint64_t durasi_detik = 0;

  bool operator==(const RecordingStateSnapshot&) const = default;
};

// The record at program start and after every finish.
inline RecordingStateSnapshot idle_recording_state() { return {}; }

// The nine keys in their order, absent values as null.
OrderedJson recording_state_to_json(const RecordingStateSnapshot& s);
std::string serialize_recording_state(const RecordingStateSnapshot& s);

// The running time of a recording: whole seconds of the finished runs plus
// the whole seconds of the current one (none while paused).
struct RunningTime {
  std::uint64_t accumulated_seconds = 0;
  std::optional<platform::Instant> running_since;

  std::uint64_t seconds(platform::Instant now) const;
  // Ends the current run; false when none was running.
  bool pause(platform::Instant now);
  // Starts a run; false when one was running.
  bool resume(platform::Instant now);
};

}  // namespace talvoro
