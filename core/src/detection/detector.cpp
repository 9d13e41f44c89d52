/*
 * Each pass reads the permission and the meetings, publishes the new list against the previous
 * one, and then updates the bookkeeping that decides on offers and the stop suggestion. Decisions
 * are made under the bookkeeping lock and carried out after it is released, by setting the pill,
 * sending the event and asking the host to show it. Meetings are matched from pass to pass by
 * `kunci`. The steps before the sign-in gate run for everyone; the bookkeeping and the pill's new
 * content wait behind it.
 */
#include "core/src/detection/detector.h"

#include <algorithm>

#include "core/src/base/time_format.h"

namespace talvoro {
namespace {

bool holds_key(const std::vector<DetectedMeeting>& list, const std::string& kunci) {
  return std::any_of(list.begin(), list.end(), [&](const DetectedMeeting& m) { return m.kunci == kunci; });
}

// A rule set for the program wins; without one the user's default rule applies.
DetectionMode rule_for(const Pengaturan& s, const std::string& app_id) {
  auto it = s.deteksi_per_aplikasi.find(app_id);
  return it != s.deteksi_per_aplikasi.end() ? it->second : s.deteksi_bawaan;
}

}  // namespace

OrderedJson pil_state_json(const PilState& s) {
  OrderedJson o = OrderedJson::object();
  if (const auto* d = std::get_if<PilDetected>(&s)) {
    o["kind"] = "detected";
    o["meeting"] = detected_meeting_json(d->meeting);
    o["mode"] = serialize_detection_mode(d->mode);
    o["started_at"] = d->started_at;
  } else if (const auto* st = std::get_if<PilStopSuggested>(&s)) {
    o["kind"] = "stop_suggested";
    o["meeting_name"] = st->meeting_name;
    o["kunci"] = st->kunci;
    o["started_at"] = st->started_at;
  } else {
    o["kind"] = "mic_denied";
    // The last branch takes whatever is left of the variant, so a fourth alternative would need
    // its own branch above or `std::get` would throw.
    o["started_at"] = std::get<PilMicDenied>(s).started_at;
  }
  return o;
}

Detector::Detector(DetectionSources sources, DetectionHost& host, EventSink& events, MicPermissionCell& permission,
                   Katalog catalog, RecognitionOptions options)
    : sources_(sources),
      host_(host),
      events_(events),
      permission_(permission),
      options_(options),
      catalog_(std::move(catalog)) {}

void Detector::emit(std::string_view event, const OrderedJson& payload) {
  events_.emit_all(event, to_compact(payload));
}

void Detector::set_pill(PilState s) {
  std::lock_guard lock(pill_m_);
  pill_ = std::move(s);
}

void Detector::read_permission(MicPermission& now_read) {
  now_read = mic_permission_status(sources_.consent);
  // The exchange stores the new value and gives the old one in a single step, so an event goes out
  // on a change and not at each pass.
  const MicPermission old = permission_.exchange(now_read);
  if (old != now_read) {
    OrderedJson payload = OrderedJson::object();
    payload["status"] = mic_permission_text(now_read);
    emit("mic:permission", payload);
  }
}

std::vector<DetectedMeeting> Detector::recognise() {
  const auto entries = read_consent_entries(sources_.consent);
  const auto processes = sources_.processes.snapshot_processes();
  const auto windows = join_windows(sources_.windows.list_window_titles(), processes);
  // One copy of the catalog serves the whole recognition, so a replacement arriving meanwhile
  // takes effect at the next pass.
  const Katalog catalog = this->catalog();
  return recognize_meetings(entries, processes, windows, catalog, options_);
}

// The new list is in place before any "meeting:ended" is sent, so a listener that asks for the
// meetings on that event no longer finds the ended one.
void Detector::publish(std::vector<DetectedMeeting> list) {
  std::vector<DetectedMeeting> previous;
  {
    std::lock_guard lock(list_m_);
    previous = std::exchange(list_, list);
  }
  bool emptied = false;
  for (const auto& old : previous) {
    if (holds_key(list, old.kunci)) continue;
    {
      std::lock_guard lock(pill_m_);
      // The pill is emptied only if it still offers this very meeting; another meeting's offer, a
      // stop suggestion or a microphone warning stays.
      if (const auto* d = pill_ ? std::get_if<PilDetected>(&*pill_) : nullptr; d && d->meeting.kunci == old.kunci) {
        pill_.reset();
        emptied = true;
      }
    }
    OrderedJson payload = OrderedJson::object();
    payload["kunci"] = old.kunci;
    emit("meeting:ended", payload);
  }
  // Hiding waits until both locks are free and happens once, however many meetings ended.
  if (emptied) host_.hide_pill();
}

// Runs with the bookkeeping lock held, because it marks keys as offered while it chooses.
std::vector<Detector::Offer> Detector::choose_offers(const std::vector<DetectedMeeting>& list,
                                                     const Pengaturan& settings) {
  std::vector<Offer> offers;
  for (const auto& m : list) {
    // The key is taken before the rule is looked at, so an ignored meeting also counts as offered,
    // and changing its rule during the same stay brings no late offer.
    if (!state_.offered_keys.insert(m.kunci).second) continue;
    switch (rule_for(settings, m.app_id)) {
      case DetectionMode::tanya:
        offers.push_back({m, DetectionMode::tanya});
        break;
      case DetectionMode::otomatis:
        // A meeting recognised with low confidence is asked about even under the automatic rule.
        offers.push_back({m, m.keyakinan == Keyakinan::rendah ? DetectionMode::tanya : DetectionMode::otomatis});
        break;
      case DetectionMode::abaikan:
        break;
    }
  }
  return offers;
}

// Called with the bookkeeping lock held, while a recording runs.
bool Detector::stop_suggestion_due(std::int64_t now, std::string& kunci) {
  const auto recorded = host_.recorded_kunci();
  // A recording without a meeting, or one whose meeting is present again, resets the tracking, so
  // the next absence is timed from its start and may bring a new suggestion.
  if (!recorded || state_.current_keys.contains(*recorded)) {
    state_.tracking = false;
    state_.suggested = false;
    return false;
  }
  if (!state_.tracking) {
    state_.tracking = true;
    // The first pass that misses the meeting only starts the clock, so the delay runs from that
    // pass and not from the moment the program let go.
    state_.missing_since = now;
    return false;
  }
  // With the absence first seen at 5,000 ms, a pass at 24,999 ms has waited 19,999 ms and is too
  // early; one at 25,000 ms is due.
  if (state_.suggested || now - state_.missing_since < kStopSuggestionAfterMs) return false;
  state_.suggested = true;
  kunci = *recorded;
  return true;
}

void Detector::run_pass() {
  // The destructor counts the pass on each way out, including the early returns below.
  struct Count {
    std::atomic<std::uint64_t>& n;
    ~Count() { ++n; }
  } count{passes_};
  MicPermission permission = MicPermission::diizinkan;
  read_permission(permission);
  auto list = recognise();
  publish(list);

  const Pengaturan settings = host_.settings();
  // The gate stands after publishing, so the list, ended meetings and permission changes are
  // reported even before sign-in. The bookkeeping is skipped, so meetings seen now can still be
  // offered later.
  if (!host_.signed_in() || !settings.onboarding_selesai) return;
  const std::int64_t now = host_.now_epoch_ms();
  // A pause is over at its exact end time, since the comparison is strict.
  const bool paused = settings.deteksi_jeda_sampai_ms && *settings.deteksi_jeda_sampai_ms > now;
  const RecordingView recording = host_.recording_status();
  const bool idle = recording.status == RecordingPhase::idle;

  std::vector<Offer> offers;
  std::optional<std::string> suggest_for;
  {
    std::lock_guard lock(state_m_);
    state_.current_keys.clear();
    for (const auto& m : list) state_.current_keys.insert(m.kunci);
    // A key that is absent for one pass is forgotten, so the meeting can be offered again when it
    // returns. This has to follow the rebuilding of `current_keys` and come before offers are
    // chosen.
    std::erase_if(state_.offered_keys, [&](const std::string& k) { return !state_.current_keys.contains(k); });
    // During a pause or a recording no new key is marked, so a meeting that arrives then and stays
    // is offered afterwards.
    if (idle && !paused) offers = choose_offers(list, settings);
    std::string kunci;
    // The steady clock measures the absence, while `now` is wall time and serves the pause and the
    // timestamps.
    if (!idle && stop_suggestion_due(host_.now_steady_ms(), kunci)) suggest_for = std::move(kunci);
  }

  const std::string started_at = format_iso8601_ms(now);
  if (suggest_for) {
    PilStopSuggested s{recording.judul.value_or("Rapat"), *suggest_for, started_at};
    set_pill(s);
    OrderedJson payload = OrderedJson::object();
    payload["meeting_name"] = s.meeting_name;
    payload["kunci"] = s.kunci;
    payload["started_at"] = s.started_at;
    emit("meeting:stop_suggested", payload);
    host_.show_pill();
  }

  // The warning replaces the offers after their keys were already taken, so those meetings are not
  // offered later in the same stay, even once the permission is given.
  if (permission == MicPermission::ditolak && idle && !paused && !list.empty()) {
    set_pill(PilMicDenied{started_at});
    host_.show_pill();
    return;
  }
  // Each offer overwrites the pill, so after several the last one remains; the events still carry
  // them all.
  for (auto& offer : offers) {
    OrderedJson payload = OrderedJson::object();
    payload["meeting"] = detected_meeting_json(offer.meeting);
    payload["mode"] = serialize_detection_mode(offer.mode);
    payload["started_at"] = started_at;
    // The payload is complete by now, because this moves the meeting out of the offer.
    set_pill(PilDetected{std::move(offer.meeting), offer.mode, started_at});
    emit("meeting:detected", payload);
    host_.show_pill();
  }
}

std::vector<DetectedMeeting> Detector::meetings() {
  std::lock_guard lock(list_m_);
  return list_;
}

std::pair<std::vector<DetectedMeeting>, MicPermission> Detector::meetings_and_permission() {
  std::lock_guard lock(list_m_);
  return {list_, permission_.get()};
}

std::optional<PilState> Detector::pill_current() {
  std::lock_guard lock(pill_m_);
  return pill_;
}

// The pill is taken under its own lock and the bookkeeping marked under the other afterwards, so
// the two locks are never nested.
std::optional<PilState> Detector::dismiss_pill() {
  std::optional<PilState> taken;
  {
    std::lock_guard lock(pill_m_);
    taken = std::exchange(pill_, std::nullopt);
  }
  if (const auto* stop = taken ? std::get_if<PilStopSuggested>(&*taken) : nullptr) {
    {
      std::lock_guard lock(state_m_);
      // Marks the current absence as answered; the mark lasts until the meeting returns or
      // tracking is cleared.
      state_.suggested = true;
    }
    // The live panel shows the same suggestion; answered here, it goes there too.
    OrderedJson payload = OrderedJson::object();
    payload["kunci"] = stop->kunci;
    emit("meeting:stop_dismissed", payload);
  }
  return taken;
}

void Detector::clear_pill_state() {
  std::lock_guard lock(pill_m_);
  pill_.reset();
}

void Detector::clear_stop_suggestion() {
  std::lock_guard lock(state_m_);
  state_.tracking = false;
  state_.suggested = false;
}

DetectorState Detector::bookkeeping() {
  std::lock_guard lock(state_m_);
  return state_;
}

Katalog Detector::catalog() {
  std::lock_guard lock(catalog_m_);
  return catalog_;
}

void Detector::replace_catalog(Katalog k) {
  std::lock_guard lock(catalog_m_);
  catalog_ = std::move(k);
}

std::optional<std::string> Detector::catalog_etag() {
  std::lock_guard lock(etag_m_);
  return etag_;
}

void Detector::set_catalog_etag(std::string etag) {
  std::lock_guard lock(etag_m_);
  etag_ = std::move(etag);
}

}  // namespace talvoro
