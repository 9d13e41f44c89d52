// The user's preferences and their file, settings.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/file_system.h"
#include "core/src/audio/peserta_sumber.h"
#include "core/src/base/json.h"

namespace talvoro {

enum class DetectionMode : std::uint8_t { tanya = 0, otomatis = 1, abaikan = 2 };
enum class KanalPembaruan : std::uint8_t { beta = 0, stabil = 1 };

// The setting `sumber_peserta` writes the meeting program's side as "aplikasi_rapat".
std::optional<PesertaSumber> parse_sumber_peserta(std::string_view name);
std::optional<DetectionMode> parse_detection_mode(std::string_view name);
std::optional<KanalPembaruan> parse_kanal_pembaruan(std::string_view name);
std::string_view serialize_sumber_peserta(PesertaSumber v);
std::string_view serialize_detection_mode(DetectionMode v);
std::string_view serialize_kanal_pembaruan(KanalPembaruan v);

struct Pengaturan {
  std::optional<std::string> mik_id;
  PesertaSumber sumber_peserta = PesertaSumber::aplikasi;
  DetectionMode deteksi_bawaan = DetectionMode::tanya;
  // Keyed by the program's catalog id; std::map keeps byte order.
  std::map<std::string, DetectionMode> deteksi_per_aplikasi;
  std::optional<std::int64_t> deteksi_jeda_sampai_ms;
  bool autostart = true;
  std::string pintasan_rekam = "Ctrl+Alt+N";
  bool simpan_lokal_7_hari = false;
  bool ingatkan_peserta = true;
  bool selalu_live = false;
  bool onboarding_selesai = false;
  bool pembaruan_otomatis = true;
  KanalPembaruan kanal_pembaruan = KanalPembaruan::beta;
  std::optional<std::string> versi_terakhir_dilihat;
  std::optional<std::string> versi_dinotifikasi;

  bool operator==(const Pengaturan&) const = default;
};

Pengaturan default_pengaturan();

// The record as a JSON object with the 15 keys in their fixed order.
OrderedJson pengaturan_to_json(const Pengaturan& p);
// Reads a settings text; any bad value, repeated key, BOM or syntax error
// makes the whole read fail.
Result<Pengaturan> parse_pengaturan(std::string_view text);

// Never fails: every problem gives the defaults.
Pengaturan load_settings(FileSystem& files, const fs::path& path);
// The pretty form through the atomic JSON save.
Status save_settings(FileSystem& files, const fs::path& path, const Pengaturan& p);
// Compact JSON: the answer of the settings commands and "settings:changed".
std::string serialize_pengaturan(const Pengaturan& p);

// The release channel of a first run from the build's channel text.
KanalPembaruan channel_from_build_text(std::string_view text);

}  // namespace talvoro
