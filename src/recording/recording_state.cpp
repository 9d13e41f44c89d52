/*
 * Turns a recording snapshot into compact JSON and keeps a recording's running time across pauses.
 * The time is banked on each pause, and the open run is added only when someone asks. Callers pass
 * in the current instant, so nothing here reads a clock.
 */
#include "src/recording/recording_state.h"

namespace talvoro {

std::string_view recording_status_text(RecordingStatus s) {
  switch (s) {
    case RecordingStatus::recording: return "recording";
    case RecordingStatus::paused: return "paused";
    // Shares the return below, so a value outside the enum also reads as idle.
    case RecordingStatus::idle: break;
  }
  return "idle";
}

namespace {
OrderedJson opt(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
}  // namespace

OrderedJson recording_state_to_json(const RecordingStateSnapshot& s) {
  OrderedJson j = OrderedJson::object();
  j["status"] = recording_status_text(s.status);
  j["id"] = opt(s.id);
  j["judul"] = opt(s.judul);
  j["aplikasi_id"] = opt(s.aplikasi_id);
  j["platform"] = opt(s.platform);
  j["peserta_sumber"] = peserta_sumber_text(s.peserta_sumber);
  j["jatuh_ke_suara_pc"] = s.jatuh_ke_suara_pc;
  j["started_at"] = opt(s.started_at);
  j["durasi_detik"] = s.durasi_detik;
  return j;
}

std::string serialize_recording_state(const RecordingStateSnapshot& s) {
  return to_compact(recording_state_to_json(s));
}

namespace {
std::uint64_t whole_seconds(platform::Duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A negative span would wrap to a huge unsigned number, so it counts as 0.
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}
}  // namespace

std::uint64_t RunningTime::seconds(platform::Instant now) const {
  return accumulated_seconds + (running_since ? whole_seconds(now - *running_since) : 0);
}

bool RunningTime::pause(platform::Instant now) {
  if (!running_since) return false;
  // Each run is cut to whole seconds by itself: two runs of 1.9 s add up to 2, not 3.
  accumulated_seconds += whole_seconds(now - *running_since);
  running_since.reset();
  return true;
}

bool RunningTime::resume(platform::Instant now) {
  // A second resume keeps the first start, so no time of the current run is lost.
  if (running_since) return false;
  running_since = now;
  return true;
}

}  // namespace talvoro
