/*
 * Pins down what the interface receives for an error: the number, name, default message and exact
 * JSON text of each code. One table-driven test walks through all codes, and the others cover
 * custom messages, JSON escaping and the two settings helpers that replace a lower-level error
 * with a fixed one. Expected texts are written out here and not taken from the tables under test,
 * so changing a message means changing it in both places.
 */
#include "core/src/base/app_error.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

// Holds borrowed pointers only; the strings they point to must outlive the rows.
struct CodeRow {
  AppErrorCode code;
  const char* name;
  const char* text;
};

TEST(AppError, EveryCodeSerialisesAsCodeThenMessage) {
  // A named string because the first row keeps its c_str(). The test passes only if the build
  // configuration sets this same domain.
  const std::string offline = "Tidak tersambung ke talvoro.id. Periksa koneksi internet Anda.";
  const CodeRow rows[] = {
      {AppErrorCode::offline, "offline", offline.c_str()},
      {AppErrorCode::unauthorized, "unauthorized", "Sesi aplikasi sudah berakhir. Masuk lagi untuk melanjutkan."},
      {AppErrorCode::invalid_code, "invalid_code", "Kode tidak berlaku lagi. Mulai masuk lagi dari aplikasi."},
      {AppErrorCode::no_pending_sign_in, "no_pending_sign_in",
       "Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi."},
      {AppErrorCode::not_found, "not_found", "Data tidak ditemukan."},
      {AppErrorCode::retention_expired, "retention_expired", "Rapat ini tidak tersedia di paket Anda saat ini."},
      {AppErrorCode::rate_limited, "rate_limited", "Terlalu banyak permintaan. Tunggu sebentar lalu coba lagi."},
      {AppErrorCode::mic_denied, "mic_denied", "talvoro tidak bisa memakai mikrofon."},
      {AppErrorCode::shortcut_conflict, "shortcut_conflict", "Pintasan dipakai aplikasi lain."},
      {AppErrorCode::quota_exceeded, "quota_exceeded", "Kuota bulan ini habis."},
      {AppErrorCode::already_recording, "already_recording", "Rekaman sedang berjalan."},
      {AppErrorCode::live_not_in_plan, "live_not_in_plan", "Transkrip live untuk Solo dan Tim."},
      {AppErrorCode::live_session_active, "live_session_active", "Masih ada sesi transkrip live lain yang aktif."},
      {AppErrorCode::live_session_closed, "live_session_closed", "Sesi transkrip live sudah ditutup."},
      {AppErrorCode::live_key_limit_reached, "live_key_limit_reached",
       "Batas sambung ulang transkrip live tercapai. Rekaman tetap berjalan."},
      {AppErrorCode::live_provider_unavailable, "live_provider_unavailable",
       "Transkrip live tidak tersedia. Rekaman tetap berjalan; notulen dibuat setelah rapat selesai."},
      {AppErrorCode::retry_limit_reached, "retry_limit_reached",
       "Batas proses ulang tercapai (maksimal 3 kali per rapat)."},
      {AppErrorCode::update_required, "update_required", "Perbarui aplikasi untuk memakai live."},
      {AppErrorCode::invalid_input, "invalid_input", "Pengaturan tidak valid."},
      {AppErrorCode::server, "server", "Server talvoro sedang bermasalah. Coba lagi beberapa saat lagi."},
  };
  // Makes a newly counted code fail here until it has a row.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kAppErrorCodeCount));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's position is the expected number, so rows must stay in enum order; a renumbered or
    // swapped code fails here.
    EXPECT_EQ(static_cast<int>(row.code), &row - rows);
    const AppError e = app_error_default(row.code);
    EXPECT_EQ(e.message, row.text);
    // Joining the parts without escaping works because none of these names or texts contains a
    // quote, backslash or control character.
    const std::string expected =
        std::string("{\"code\":\"") + row.name + "\",\"message\":\"" + row.text + "\"}";
    EXPECT_EQ(serialize_app_error_text(e), expected);
  }
}

// An empty message is not replaced by the default text, and surrounding spaces are not trimmed.
TEST(AppError, OwnTextIsKeptExactlyEvenWhenEmpty) {
  EXPECT_EQ(serialize_app_error_text(app_error_new(AppErrorCode::invalid_input, "")),
            R"({"code":"invalid_input","message":""})");
  EXPECT_EQ(app_error_new(AppErrorCode::server, "  Gagal menyimpan indeks rekaman.  ").message,
            "  Gagal menyimpan indeks rekaman.  ");
}

TEST(AppError, MessageWithQuotesAndNonAsciiIsEscapedJson) {
  EXPECT_EQ(serialize_app_error_text(app_error_new(AppErrorCode::not_found, "\"Rapat\" — é\n")),
            "{\"code\":\"not_found\",\"message\":\"\\\"Rapat\\\" — é\\n\"}");
}

TEST(AppError, SettingsConversionsDropTheUnderlyingError) {
  Result<int> bad = fail("json: tipe salah");
  auto converted = invalid_settings_error(std::move(bad));
  ASSERT_FALSE(converted.ok());
  // Equality compares code and message, so any trace of the reader's "json: tipe salah" would fail
  // here.
  EXPECT_EQ(converted.error(), app_error_new(AppErrorCode::invalid_input, "Pengaturan tidak valid."));
  // A successful read passes its value through unchanged.
  EXPECT_EQ(invalid_settings_error(Result<int>(7)).value(), 7);

  // A default-constructed Status counts as success and must not turn into an error.
  EXPECT_TRUE(settings_save_error(Status{}).ok());
  auto saved = settings_save_error(Status(fail("ganti nama: EACCES")));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), app_error_new(AppErrorCode::server, "Gagal menyimpan pengaturan."));
}

}  // namespace
}  // namespace talvoro
