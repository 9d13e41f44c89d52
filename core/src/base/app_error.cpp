/*
 * Builds the application's error values and turns them into JSON. The numeric value of a code
 * indexes two constant tables, one for its JSON name and one for its default message, so enum and
 * tables must keep the same order. The offline message is the exception: it is put together at run
 * time from the configured web domain and has no table entry.
 */
#include "core/src/base/app_error.h"

#include <array>

#include "build_config.h"

namespace talvoro {
namespace {

// Indexed by the code itself. A missing entry would still compile and leave an empty name at the
// end.
constexpr std::array<std::string_view, kAppErrorCodeCount> kNames = {
    "offline",
    "unauthorized",
    "invalid_code",
    "no_pending_sign_in",
    "not_found",
    "retention_expired",
    "rate_limited",
    "mic_denied",
    "shortcut_conflict",
    "quota_exceeded",
    "already_recording",
    "live_not_in_plan",
    "live_session_active",
    "live_session_closed",
    "live_key_limit_reached",
    "live_provider_unavailable",
    "retry_limit_reached",
    "update_required",
    "invalid_input",
    "server",
};

// Indexed by the code minus one.
constexpr std::array<std::string_view, kAppErrorCodeCount - 1> kDefaultTexts = {
    "Sesi aplikasi sudah berakhir. Masuk lagi untuk melanjutkan.",
    "Kode tidak berlaku lagi. Mulai masuk lagi dari aplikasi.",
    "Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi.",
    "Data tidak ditemukan.",
    "Rapat ini tidak tersedia di paket Anda saat ini.",
    "Terlalu banyak permintaan. Tunggu sebentar lalu coba lagi.",
    "talvoro tidak bisa memakai mikrofon.",
    "Pintasan dipakai aplikasi lain.",
    "Kuota bulan ini habis.",
    "Rekaman sedang berjalan.",
    "Transkrip live untuk Solo dan Tim.",
    "Masih ada sesi transkrip live lain yang aktif.",
    "Sesi transkrip live sudah ditutup.",
    "Batas sambung ulang transkrip live tercapai. Rekaman tetap berjalan.",
    "Transkrip live tidak tersedia. Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.",
    "Batas proses ulang tercapai (maksimal 3 kali per rapat).",
    "Perbarui aplikasi untuk memakai live.",
    "Pengaturan tidak valid.",
    "Server talvoro sedang bermasalah. Coba lagi beberapa saat lagi.",
};

}  // namespace

std::string_view app_error_code_name(AppErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  // A value outside the enum gets the last name, "server", instead of reading past the table.
  return i < kNames.size() ? kNames[i] : kNames.back();
}

AppError app_error_new(AppErrorCode code, std::string_view text) {
  return AppError{code, std::string(text)};
}

std::string_view default_error_text(AppErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  // Code 0 has no entry and would wrap around when one is subtracted, so it gets the server text,
  // as do values above 19. Code 18 reads entry 17, "Pengaturan tidak valid.".
  if (i == 0 || i > kDefaultTexts.size()) return kDefaultTexts.back();
  return kDefaultTexts[i - 1];
}

AppError app_error_default(AppErrorCode code) {
  // Must come before the table lookup, which would pair the offline code with the server text.
  if (code == AppErrorCode::offline) return offline_error();
  return app_error_new(code, default_error_text(code));
}

std::string offline_text() {
  std::string text = "Tidak tersambung ke ";
  text += build::kWebDomain;
  text += ". Periksa koneksi internet Anda.";
  return text;
}

AppError offline_error() { return AppError{AppErrorCode::offline, offline_text()}; }

// ordered_json keeps insertion order, so the order of these assignments is the order in the
// output.
nlohmann::ordered_json serialize_app_error(const AppError& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = app_error_code_name(error.code);
  j["message"] = error.message;
  return j;
}

std::string serialize_app_error_text(const AppError& error) {
  // Compact output with non-ASCII text left as UTF-8. The replace handler substitutes invalid
  // UTF-8, where the default handler would throw.
  return serialize_app_error(error).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AppResult<void> settings_save_error(const Status& saved) {
  if (saved.ok()) return {};
  // The reason held in `saved` is dropped here; the caller sees only this fixed message.
  return fail(app_error_new(AppErrorCode::server, "Gagal menyimpan pengaturan."));
}

}  // namespace talvoro
