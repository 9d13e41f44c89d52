/*
 * Derives what the interface shows from a stored updater record: the status under the busy state,
 * the decision about the dialog, and the JSON form. snapshot_for_ui first applies busy_view and
 * then lets dialog_wanted judge the converted status, with snooze_allows as the last condition for
 * the statuses that may show a dialog. Records are taken by value and returned changed, so the
 * caller's copy stays as it was. The time is passed in, which makes the results repeatable.
 */
#include "core/src/updater/updater_state.h"

#include <algorithm>
#include <limits>

namespace talvoro::updater {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// A snooze holds back only the version it was set for: with "0.5.0" snoozed, "0.5.1" shows at
// once. A mandatory update ignores it.
bool snooze_allows(const UpdaterStateSnapshot& s, const UpdateSnooze& snooze, std::int64_t now) {
  if (s.wajib) return true;
  if (!snooze.versi || snooze.versi != s.versi_baru) return true;
  // If the clock was set back, the age counts as 0 and the snooze goes on; the dialog returns at
  // an age of exactly 86400 seconds.
  const std::int64_t age = std::max<std::int64_t>(0, now - snooze.at);
  return age >= kSnoozeSeconds;
}

bool dialog_wanted(const UpdaterStateSnapshot& s, bool busy, bool automatic, const UpdateSnooze& snooze,
                   std::int64_t now) {
  if (busy) return false;
  switch (s.status) {
    case UpdaterStatus::memeriksa:
    case UpdaterStatus::tersedia:
    case UpdaterStatus::mengunduh:
      // While a check or download runs, the dialog appears only with automatic updates off and a
      // version already known.
      return !automatic && s.versi_baru && snooze_allows(s, snooze, now);
    case UpdaterStatus::siap_pasang:
      // Installing needs the user, so the automatic setting plays no part here.
      return snooze_allows(s, snooze, now);
    case UpdaterStatus::galat:
      // Without a known version, a failed check stays quiet.
      return s.versi_baru && snooze_allows(s, snooze, now);
    case UpdaterStatus::idle:
    case UpdaterStatus::terbaru:
    // Through snapshot_for_ui, ditunda_merekam does not get this far: busy returns earlier, and
    // when not busy the status has become siap_pasang.
    case UpdaterStatus::ditunda_merekam:
      return false;
  }
  return false;
}

}  // namespace

std::string_view updater_status_name(UpdaterStatus s) {
  switch (s) {
    case UpdaterStatus::idle: return "idle";
    case UpdaterStatus::memeriksa: return "memeriksa";
    case UpdaterStatus::terbaru: return "terbaru";
    case UpdaterStatus::tersedia: return "tersedia";
    case UpdaterStatus::mengunduh: return "mengunduh";
    case UpdaterStatus::siap_pasang: return "siap_pasang";
    case UpdaterStatus::ditunda_merekam: return "ditunda_merekam";
    case UpdaterStatus::galat: return "galat";
  }
  return "idle";
}

OrderedJson to_json(const UpdaterStateSnapshot& s) {
  OrderedJson j = OrderedJson::object();
  j["status"] = updater_status_name(s.status);
  j["versi_sekarang"] = s.versi_sekarang;
  j["kanal"] = serialize_kanal_pembaruan(s.kanal);
  j["versi_baru"] = or_null(s.versi_baru);
  j["catatan_rilis"] = or_null(s.catatan_rilis);
  j["tanggal_rilis"] = or_null(s.tanggal_rilis);
  j["wajib"] = s.wajib;
  j["bertanda_tangan_ov"] = s.bertanda_tangan_ov;
  j["progres_unduh"] = s.progres_unduh ? OrderedJson(static_cast<int>(*s.progres_unduh)) : OrderedJson(nullptr);
  j["terakhir_periksa"] = or_null(s.terakhir_periksa);
  j["pesan_galat"] = or_null(s.pesan_galat);
  j["tampilkan_dialog"] = s.tampilkan_dialog;
  return j;
}

UpdaterStateSnapshot busy_view(UpdaterStateSnapshot stored, bool busy) {
  if (busy && stored.status == UpdaterStatus::siap_pasang) stored.status = UpdaterStatus::ditunda_merekam;
  if (!busy && stored.status == UpdaterStatus::ditunda_merekam) stored.status = UpdaterStatus::siap_pasang;
  // A flag left in the stored record must not show through; only snapshot_for_ui sets it again.
  stored.tampilkan_dialog = false;
  return stored;
}

UpdaterStateSnapshot snapshot_for_ui(UpdaterStateSnapshot stored, bool busy, bool automatic,
                                     const UpdateSnooze& snooze, std::int64_t now) {
  auto view = busy_view(std::move(stored), busy);
  view.tampilkan_dialog = dialog_wanted(view, busy, automatic, snooze, now);
  return view;
}

std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The product would overflow once `received` exceeds kMax / 100, so it is replaced by the
  // largest value before dividing.
  const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
  // The limit must come before the narrowing cast: 10 of 3 bytes gives 333, which would wrap to 77
  // in eight bits.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / total));
}

}  // namespace talvoro::updater
