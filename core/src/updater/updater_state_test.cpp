/*
 * Pins the JSON form, the busy conversion, the dialog decision, the snooze period and the
 * percentage arithmetic of the updater record. The helper `record` supplies a snapshot with a
 * given status and offered version, and the tables vary one condition after another. Times are
 * fixed numbers passed as arguments, so no test waits or depends on the real clock.
 */
#include "core/src/updater/updater_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvoro::updater {
namespace {

// Pass std::nullopt to get a record without an offered version; the default must match the version
// snoozed in the snooze test.
UpdaterStateSnapshot record(UpdaterStatus status, std::optional<std::string> versi_baru = "0.5.0") {
  UpdaterStateSnapshot s;
  s.status = status;
  s.versi_sekarang = "0.4.2";
  s.versi_baru = std::move(versi_baru);
  return s;
}

// The whole text is compared, so a renamed, moved or dropped key fails, as does an absent value
// written as anything but null.
TEST(UpdaterSnapshot, WritesTheTwelveKeysInOrder) {
  auto s = record(UpdaterStatus::ditunda_merekam);
  s.kanal = KanalPembaruan::stabil;
  s.progres_unduh = 100;
  s.terakhir_periksa = "2026-12-19T05:00:00.000Z";
  EXPECT_EQ(to_compact(to_json(s)),
            R"({"status":"ditunda_merekam","versi_sekarang":"0.4.2","kanal":"stabil","versi_baru":"0.5.0",)"
            R"("catatan_rilis":null,"tanggal_rilis":null,"wajib":false,"bertanda_tangan_ov":false,)"
            R"("progres_unduh":100,"terakhir_periksa":"2026-12-19T05:00:00.000Z","pesan_galat":null,)"
            R"("tampilkan_dialog":false})");
}

// Only the pair siap_pasang and ditunda_merekam is exchanged. The tersedia and galat rows guard
// against the busy state changing other statuses.
TEST(UpdaterSnapshot, BusyViewTurnsReadyIntoDeferredAndBack) {
  struct Case {
    UpdaterStatus stored;
    bool busy;
    UpdaterStatus shown;
  };
  const std::vector<Case> cases = {
      {UpdaterStatus::siap_pasang, true, UpdaterStatus::ditunda_merekam},
      {UpdaterStatus::siap_pasang, false, UpdaterStatus::siap_pasang},
      {UpdaterStatus::ditunda_merekam, false, UpdaterStatus::siap_pasang},
      {UpdaterStatus::ditunda_merekam, true, UpdaterStatus::ditunda_merekam},
      {UpdaterStatus::tersedia, true, UpdaterStatus::tersedia},
      {UpdaterStatus::galat, false, UpdaterStatus::galat},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(busy_view(record(c.stored), c.busy).status, c.shown)
        << updater_status_name(c.stored) << (c.busy ? " busy" : " free");
  }
}

// Pairs of rows differ in a single input: tersedia flips with the automatic setting, siap_pasang
// with the busy state, and galat with the presence of a version.
TEST(UpdaterSnapshot, DialogRuleByStatusSettingAndBusyState) {
  struct Case {
    UpdaterStatus status;
    std::optional<std::string> versi_baru;
    bool busy;
    bool automatic;
    bool dialog;
  };
  const std::vector<Case> cases = {
      {UpdaterStatus::tersedia, "0.5.0", false, true, false},
      {UpdaterStatus::tersedia, "0.5.0", false, false, true},
      {UpdaterStatus::memeriksa, "0.5.0", false, false, true},
      {UpdaterStatus::mengunduh, "0.5.0", false, true, false},
      {UpdaterStatus::tersedia, std::nullopt, false, false, false},
      {UpdaterStatus::siap_pasang, "0.5.0", false, true, true},
      {UpdaterStatus::siap_pasang, "0.5.0", true, true, false},
      {UpdaterStatus::ditunda_merekam, "0.5.0", false, true, true},  // shown as siap_pasang once free
      {UpdaterStatus::galat, "0.5.0", false, true, true},
      {UpdaterStatus::galat, std::nullopt, false, false, false},
      {UpdaterStatus::idle, "0.5.0", false, false, false},
      {UpdaterStatus::terbaru, "0.5.0", false, false, false},
  };
  for (const auto& c : cases) {
    // The empty snooze names no version and so never blocks the dialog, which leaves the time 1000
    // without effect.
    const auto view = snapshot_for_ui(record(c.status, c.versi_baru), c.busy, c.automatic, {}, 1000);
    EXPECT_EQ(view.tampilkan_dialog, c.dialog) << updater_status_name(c.status) << " busy=" << c.busy
                                               << " automatic=" << c.automatic;
  }
}

TEST(UpdaterSnapshot, SnoozeHidesOneVersionForADay) {
  const std::int64_t t = 1'700'000'000;
  // The snooze is for the same version that `record` offers by default, so `ready` is held back by
  // it.
  const UpdateSnooze snooze{"0.5.0", t};
  const auto ready = record(UpdaterStatus::siap_pasang);
  struct Case {
    const char* name;
    UpdaterStateSnapshot s;
    std::int64_t now;
    bool dialog;
  };
  // Each copy changes one field of `ready`, showing that either a different version or the
  // mandatory mark alone lifts the snooze one second after it was set.
  auto other = ready;
  other.versi_baru = "0.5.1";
  auto mandatory = ready;
  mandatory.wajib = true;
  const std::vector<Case> cases = {
      {"just snoozed", ready, t, false},
      {"at 86399 s", ready, t + 86399, false},
      {"at 86400 s", ready, t + 86400, true},
      {"clock went back", ready, t - 50, false},
      {"another version", other, t + 1, true},
      {"mandatory", mandatory, t + 1, true},
  };
  for (const auto& c : cases) {
    // Not busy and with siap_pasang, the dialog would show without a snooze, so the result depends
    // on the snooze rule alone.
    EXPECT_EQ(snapshot_for_ui(c.s, false, true, snooze, c.now).tampilkan_dialog, c.dialog) << c.name;
  }
}

// An unknown total of 0 gives 0 percent instead of a division by zero. Fractions are cut off: 1 of
// 3 is 100 / 3, which gives 33. More bytes than announced stay at 100.
TEST(DownloadPercent, WholePercentWithoutOverflow) {
  EXPECT_EQ(download_percent(0, 0), 0);
  EXPECT_EQ(download_percent(500, 0), 0);
  EXPECT_EQ(download_percent(1, 3), 33);
  EXPECT_EQ(download_percent(3, 3), 100);
  EXPECT_EQ(download_percent(10, 3), 100);
  EXPECT_EQ(download_percent(UINT64_MAX, UINT64_MAX), 1);  // saturated product over the total
  // Half the largest value is above the saturation limit too, and the huge quotient must be held
  // at 100 before it is narrowed to eight bits.
  EXPECT_EQ(download_percent(UINT64_MAX / 2, 1), 100);
}

}  // namespace
}  // namespace talvoro::updater
