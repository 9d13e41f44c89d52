/*
 * Pins down the settings format and how its file behaves on disk. Most tests run the real load and
 * save paths in a fresh temporary directory and compare whole records or exact bytes, so a change
 * in key order, defaults or spacing shows up as a failure. A faulty file system stands in where a
 * save has to break at a chosen step. The last two tests check plain functions: the temporary path
 * and the first-run channel.
 */
#include "core/src/settings/pengaturan.h"

#include <gtest/gtest.h>

#include "core/src/base/atomic_json.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using testing_support::FaultyFileSystem;
using testing_support::FsOp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Builds an expected record as the defaults plus one change, so a case names just what differs.
// The plain function pointer accepts lambdas without captures only.
Pengaturan with(void (*change)(Pengaturan&)) {
  Pengaturan p = default_pengaturan();
  change(p);
  return p;
}

TEST(Pengaturan, DefaultsMatchTheTable) {
  const Pengaturan p = default_pengaturan();
  EXPECT_EQ(p.pintasan_rekam, "Ctrl+Alt+N");
  EXPECT_TRUE(p.autostart);
  EXPECT_TRUE(p.ingatkan_peserta);
  EXPECT_TRUE(p.pembaruan_otomatis);
  // The compact text covers the names, the order and the default of each key at once; adding a
  // setting means extending this string.
  EXPECT_EQ(serialize_pengaturan(p),
            R"({"mik_id":null,"sumber_peserta":"aplikasi_rapat","deteksi_bawaan":"tanya",)"
            R"("deteksi_per_aplikasi":{},"deteksi_jeda_sampai_ms":null,"autostart":true,)"
            R"("pintasan_rekam":"Ctrl+Alt+N","simpan_lokal_7_hari":false,"ingatkan_peserta":true,)"
            R"("selalu_live":false,"onboarding_selesai":false,"pembaruan_otomatis":true,)"
            R"("kanal_pembaruan":"beta","versi_terakhir_dilihat":null,"versi_dinotifikasi":null})");
}

TEST(Pengaturan, LoadingTable) {
  // Several bad texts carry a valid "autostart": false next to the fault. As the default is true,
  // a read that kept the good part would differ from the expected defaults and fail the case.
  const Pengaturan defaults = default_pengaturan();
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
    Pengaturan expected;
  } cases[] = {
      {"missing file", nullptr, defaults},
      {"empty file", "", defaults},
      {"damaged", "{\"autostart\": fal", defaults},
      {"one key", R"({"autostart": false})", with([](Pengaturan& p) { p.autostart = false; })},
      {"byte-order mark", "\xef\xbb\xbf{\"autostart\": false}", defaults},
      {"not UTF-8", "{\"mik_id\": \"\xff\"}", defaults},
      {"trailing text", R"({"autostart": false} x)", defaults},
      {"top-level string", R"("autostart")", defaults},
      {"top-level null", "null", defaults},
      {"capitalised channel", R"({"autostart": false, "kanal_pembaruan": "Stabil"})", defaults},
      {"boolean as text", R"({"kanal_pembaruan": "stabil", "autostart": "true"})", defaults},
      {"null for a boolean", R"({"autostart": null})", defaults},
      {"float for the pause", R"({"deteksi_jeda_sampai_ms": 5.0})", defaults},
      {"table key twice", R"({"autostart": false, "autostart": false})", defaults},
      {"unknown key", R"({"tema": 3, "tema": 4, "selalu_live": true})",
       with([](Pengaturan& p) { p.selalu_live = true; })},
      {"rule map with a repeated program", R"({"deteksi_per_aplikasi": {"zoom": "tanya", "zoom": "abaikan"}})",
       with([](Pengaturan& p) { p.deteksi_per_aplikasi["zoom"] = DetectionMode::abaikan; })},
      {"rule map with a bad rule", R"({"deteksi_per_aplikasi": {"zoom": "selalu"}})", defaults},
      {"all keys",
       R"({"mik_id":"mic-1","sumber_peserta":"suara_pc","deteksi_bawaan":"otomatis",
          "deteksi_per_aplikasi":{"teams":"abaikan"},"deteksi_jeda_sampai_ms":-5,"autostart":false,
          "pintasan_rekam":"Ctrl+Shift+R","simpan_lokal_7_hari":true,"ingatkan_peserta":false,
          "selalu_live":true,"onboarding_selesai":true,"pembaruan_otomatis":false,
          "kanal_pembaruan":"stabil","versi_terakhir_dilihat":"0.4.1","versi_dinotifikasi":"0.4.2"})",
       with([](Pengaturan& p) {
         p.mik_id = "mic-1";
         p.sumber_peserta = PesertaSumber::suara_pc;
         p.deteksi_bawaan = DetectionMode::otomatis;
         p.deteksi_per_aplikasi["teams"] = DetectionMode::abaikan;
         // A negative pause is expected to survive, which shows that the reader sets no lower
         // bound.
         p.deteksi_jeda_sampai_ms = -5;
         p.autostart = false;
         p.pintasan_rekam = "Ctrl+Shift+R";
         p.simpan_lokal_7_hari = true;
         p.ingatkan_peserta = false;
         p.selalu_live = true;
         p.onboarding_selesai = true;
         p.pembaruan_otomatis = false;
         p.kanal_pembaruan = KanalPembaruan::stabil;
         p.versi_terakhir_dilihat = "0.4.1";
         p.versi_dinotifikasi = "0.4.2";
       })},
      {"top-level array, short", R"(["mic-9", "suara_pc"])", with([](Pengaturan& p) {
         // The two array elements land in the first two members of the key table; the rest keep
         // their defaults.
         p.mik_id = "mic-9";
         p.sumber_peserta = PesertaSumber::suara_pc;
       })},
      {"top-level array, bad element", R"([null, "pc"])", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a file from an earlier case can't satisfy or spoil the "missing
    // file" one.
    TempDir dir;
    const auto path = dir / "settings.json";
    // A null text writes nothing, while "" creates an empty file; the two cases reach the defaults
    // by different routes, a failed read and a failed parse.
    if (c.text) write_text(path, c.text);
    EXPECT_EQ(load_settings(testing_support::real_files(), path), c.expected);
  }
}

TEST(Pengaturan, SavedFileIsByteIdenticalToTheGoldenText) {
  TempDir dir;
  // The test doesn't create "sub", so the save has to make the parent directory itself.
  const auto path = dir / "sub" / "settings.json";
  Pengaturan p = default_pengaturan();
  p.mik_id = "Mikrofon \"USB\" é";
  // Added as zoom, Meet, teams but expected as Meet, teams, zoom: byte order puts the capital M
  // before the lowercase letters.
  p.deteksi_per_aplikasi["zoom"] = DetectionMode::otomatis;
  p.deteksi_per_aplikasi["Meet"] = DetectionMode::tanya;
  p.deteksi_per_aplikasi["teams"] = DetectionMode::abaikan;
  p.deteksi_jeda_sampai_ms = 1767225600000;
  ASSERT_OK(save_settings(testing_support::real_files(), path, p));
  const char* golden = R"({
  "mik_id": "Mikrofon \"USB\" é",
  "sumber_peserta": "aplikasi_rapat",
  "deteksi_bawaan": "tanya",
  "deteksi_per_aplikasi": {
    "Meet": "tanya",
    "teams": "abaikan",
    "zoom": "otomatis"
  },
  "deteksi_jeda_sampai_ms": 1767225600000,
  "autostart": true,
  "pintasan_rekam": "Ctrl+Alt+N",
  "simpan_lokal_7_hari": false,
  "ingatkan_peserta": true,
  "selalu_live": false,
  "onboarding_selesai": false,
  "pembaruan_otomatis": true,
  "kanal_pembaruan": "beta",
  "versi_terakhir_dilihat": null,
  "versi_dinotifikasi": null
})";
  EXPECT_EQ(read_text(path), golden);
  // After a successful save the temporary file must have been renamed away, not left beside the
  // target.
  EXPECT_FALSE(std::filesystem::exists(temp_json_path(path)));
  // Reading the file back must give an equal record, including the escaped quotes and the
  // non-ASCII letter.
  EXPECT_EQ(load_settings(testing_support::real_files(), path), p);
}

TEST(Pengaturan, UnknownKeyDisappearsAtTheNextSave) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // The unknown key holds an object, so skipping it must work for nested values as well as plain
  // ones.
  write_text(path, R"({"versi_baru": {"x": 1}, "autostart": false})");
  const Pengaturan p = load_settings(testing_support::real_files(), path);
  ASSERT_OK(save_settings(testing_support::real_files(), path, p));
  EXPECT_EQ(read_text(path)->find("versi_baru"), std::string::npos);
}

TEST(Pengaturan, FailedRenameLeavesTheOldFileAndTheTemporaryOne) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // The old content differs from the defaults being saved, so the later comparison can tell
  // whether the target was touched.
  write_text(path, "{\"autostart\": false}");
  FaultyFileSystem files;
  // Breaking the rename lets the temporary file be written first; the save then reports failure,
  // the target keeps its old bytes and the temporary file stays.
  files.break_op(FsOp::rename);
  EXPECT_FALSE(save_settings(files, path, default_pengaturan()).ok());
  EXPECT_EQ(read_text(path), "{\"autostart\": false}");
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.tmp"));

  // The rename is healed first so that the second failure comes from the write step alone. The
  // target must again keep its old content.
  files.heal(FsOp::rename);
  files.break_op(FsOp::write);
  EXPECT_FALSE(save_settings(files, path, default_pengaturan()).ok());
  EXPECT_EQ(read_text(path), "{\"autostart\": false}");
}

TEST(Pengaturan, SavedFilesAreForTheUserOnly) {
  TempDir dir;
  const auto path = dir / "a" / "settings.json";
  ASSERT_OK(save_settings(testing_support::real_files(), path, default_pengaturan()));
  using std::filesystem::perms;
  // The mask drops bits outside the owner, group and other permissions. What remains must be
  // exactly 0600 for the file and, on the next line, 0700 for the directory the save created.
  EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all, perms::owner_read | perms::owner_write);
  EXPECT_EQ(std::filesystem::status(dir / "a").permissions() & perms::all, perms::owner_all);
}

TEST(Pengaturan, TemporaryJsonPath) {
  // The last extension is replaced by ".json.tmp", and a name without one gets it appended. A
  // leading dot doesn't start an extension, so ".hidden" keeps its full name, and "a.b.txt" loses
  // just ".txt".
  const struct {
    const char* target;
    const char* temp;
  } cases[] = {
      {"/d/settings.json", "/d/settings.json.tmp"},
      {"/d/upload-queue.json", "/d/upload-queue.json.tmp"},
      {"/d/index", "/d/index.json.tmp"},
      {"/d/.hidden", "/d/.hidden.json.tmp"},
      {"/d/a.b.txt", "/d/a.b.json.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_json_path(c.target).string(), c.temp);
}

TEST(Pengaturan, FirstRunChannelFromTheBuildText) {
  EXPECT_EQ(channel_from_build_text("beta"), KanalPembaruan::beta);
  // Covers trimming, including the newline, and case folding in one text.
  EXPECT_EQ(channel_from_build_text("  STABLE \n"), KanalPembaruan::stabil);
  EXPECT_EQ(channel_from_build_text("Stabil"), KanalPembaruan::stabil);
  // A prefix match isn't enough: text that merely starts with "stable" falls back to beta.
  EXPECT_EQ(channel_from_build_text("stable-ish"), KanalPembaruan::beta);
}

}  // namespace
}  // namespace talvoro
