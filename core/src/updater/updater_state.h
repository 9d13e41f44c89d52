// The updater's record as the interface sees it, and the two views of it: the
// status under the current busy state, and whether the update dialog should
// show. Pure values; the owner keeps them under its locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/json.h"
#include "core/src/settings/pengaturan.h"

namespace talvoro::updater {

enum class UpdaterStatus : std::uint8_t {
  idle = 0,
  memeriksa = 1,
  terbaru = 2,
  tersedia = 3,
  mengunduh = 4,
  siap_pasang = 5,
  ditunda_merekam = 6,
  galat = 7,
};
std::string_view updater_status_name(UpdaterStatus s);

struct UpdaterStateSnapshot {
  UpdaterStatus status = UpdaterStatus::idle;
  std::string versi_sekarang;
  KanalPembaruan kanal = KanalPembaruan::beta;
  std::optional<std::string> versi_baru;
  std::optional<std::string> catatan_rilis;
  std::optional<std::string> tanggal_rilis;
  bool wajib = false;
  bool bertanda_tangan_ov = false;
  std::optional<std::uint8_t> progres_unduh;
  std::optional<std::string> terakhir_periksa;
  std::optional<std::string> pesan_galat;
  bool tampilkan_dialog = false;
  bool operator==(const UpdaterStateSnapshot&) const = default;
};

// The twelve keys in their fixed order; absent values as null.
OrderedJson to_json(const UpdaterStateSnapshot& s);

// A version the user asked to be reminded of later, and when (Unix seconds).
struct UpdateSnooze {
  std::optional<std::string> versi;
  std::int64_t at = 0;
};

inline constexpr std::int64_t kSnoozeSeconds = 86400;

// siap_pasang shows as ditunda_merekam while busy, and back when not.
UpdaterStateSnapshot busy_view(UpdaterStateSnapshot stored, bool busy);

// The busy view with `tampilkan_dialog` decided; `automatic` is the setting
// pembaruan_otomatis, `now` the current Unix time in seconds.
UpdaterStateSnapshot snapshot_for_ui(UpdaterStateSnapshot stored, bool busy, bool automatic,
                                     const UpdateSnooze& snooze, std::int64_t now);

// Download progress in whole percent; the product saturates instead of overflowing.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total);

}  // namespace talvoro::updater
