// Meeting detection's state and its pass: the catalog in use, the list of
// detected meetings, the pill's content and the bookkeeping of offers and the
// stop suggestion. A pass reads the consent store, the processes and the
// windows, recognises the meetings, publishes them, tells the interface which
// ended, and offers new ones through the pill by the user's rules.
//
// Passes run on one thread at a time; every other method may be called from
// any thread in between. Each lock is taken alone for a copy, check or swap,
// except that the recorder's `kunci` is read inside the bookkeeping lock
// (bookkeeping before the recorder slot) and the kept permission inside the
// list lock (list before permission). No lock is held while an event is sent
// or the pill is shown or hidden.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/src/base/events.h"
#include "core/src/base/guarded.h"
#include "core/src/base/json.h"
#include "core/src/detection/consent.h"
#include "core/src/detection/katalog.h"
#include "core/src/detection/mic_permission.h"
#include "core/src/detection/recognition.h"
#include "core/src/settings/pengaturan.h"
#include "platform/api/consent_store.h"
#include "platform/api/process_list.h"

namespace talvoro {

struct PilDetected {
  DetectedMeeting meeting;
  DetectionMode mode = DetectionMode::tanya;
  std::string started_at;
  bool operator==(const PilDetected&) const = default;
};
struct PilStopSuggested {
  std::string meeting_name;
  std::string kunci;
  std::string started_at;
  bool operator==(const PilStopSuggested&) const = default;
};
struct PilMicDenied {
  std::string started_at;
  bool operator==(const PilMicDenied&) const = default;
};
using PilState = std::variant<PilDetected, PilStopSuggested, PilMicDenied>;
// {"kind", ...} with the variant's keys in order.
OrderedJson pil_state_json(const PilState& s);

struct DetectorState {
  std::set<std::string> current_keys;
  std::set<std::string> offered_keys;
  bool tracking = false;
  std::int64_t missing_since = 0;
  bool suggested = false;
};

enum class RecordingPhase : std::uint8_t { idle, recording, paused };
struct RecordingView {
  RecordingPhase status = RecordingPhase::idle;
  std::optional<std::string> judul;
};

// What a pass needs of the rest of the program.
class DetectionHost {
 public:
  virtual ~DetectionHost() = default;
  virtual Pengaturan settings() = 0;
  virtual bool signed_in() = 0;
  virtual RecordingView recording_status() = 0;
  // The running recording's `kunci`, read under the recorder slot's lock.
  virtual std::optional<std::string> recorded_kunci() = 0;
  virtual void show_pill() = 0;
  virtual void hide_pill() = 0;
  virtual std::int64_t now_epoch_ms() = 0;
  // Monotonic milliseconds, for delays a clock change must not upset.
  virtual std::int64_t now_steady_ms() = 0;
};

// What a pass reads of the desktop.
struct DetectionSources {
  platform::ConsentStore& consent;
  platform::ProcessList& processes;
  platform::WindowList& windows;
};

inline constexpr std::int64_t kStopSuggestionAfterMs = 20'000;

class Detector {
 public:
  // The catalog starts as `catalog` (the built-in one at start-up).
  Detector(DetectionSources sources, DetectionHost& host, EventSink& events, MicPermissionCell& permission,
           Katalog catalog, RecognitionOptions options = {});
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  void run_pass();
  // Passes that ran to their end.
  std::uint64_t passes_completed() const { return passes_.load(); }

  // --- readers and steering, any thread ---
  std::vector<DetectedMeeting> meetings();
  // The list and the kept permission read together.
  std::pair<std::vector<DetectedMeeting>, MicPermission> meetings_and_permission();
  std::optional<PilState> pill_current();
  // Empties the pill; a stop suggestion counts as answered, and
  // "meeting:stop_dismissed" tells the other windows. Gives what it held.
  std::optional<PilState> dismiss_pill();
  // A recording's start or finish: the pill is emptied; the start also ends
  // the stop-suggestion tracking.
  void clear_pill_state();
  void clear_stop_suggestion();
  DetectorState bookkeeping();

  Katalog catalog();
  void replace_catalog(Katalog k);
  std::optional<std::string> catalog_etag();
  void set_catalog_etag(std::string etag);

  MicPermissionCell& permission() { return permission_; }
  platform::ConsentStore& consent() { return sources_.consent; }

 private:
  struct Offer {
    DetectedMeeting meeting;
    DetectionMode mode;
  };
  void read_permission(MicPermission& now_read);
  std::vector<DetectedMeeting> recognise();
  void publish(std::vector<DetectedMeeting> list);
  std::vector<Offer> choose_offers(const std::vector<DetectedMeeting>& list, const Pengaturan& settings);
  bool stop_suggestion_due(std::int64_t now_steady_ms, std::string& kunci);
  void set_pill(PilState s);
  void emit(std::string_view event, const OrderedJson& payload);

  DetectionSources sources_;
  DetectionHost& host_;
  EventSink& events_;
  MicPermissionCell& permission_;
  const RecognitionOptions options_;

  std::mutex catalog_m_;
  Katalog catalog_;
  std::mutex etag_m_;
  std::optional<std::string> etag_;
  std::mutex list_m_;
  std::vector<DetectedMeeting> list_;
  std::mutex pill_m_;
  std::optional<PilState> pill_;
  std::mutex state_m_;
  DetectorState state_;
  std::atomic<std::uint64_t> passes_{0};
};

}  // namespace talvoro
