/*
 * Runs the consent readers against a simulated store. The permission tests set the root and
 * desktop values and compare the combined answer; the entry test fills one store with ordinary,
 * unreadable and malformed keys and compares the whole list, order included.
 */
#include "core/src/detection/consent.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_consent_store.h"

namespace talvoro {
namespace {

using platform::SimConsentStore;

// The table pairs the two places in both orders, then adds values that match neither word.
// "Denied" beside "allow" gives `diizinkan`, which shows that an unknown word does not count as a
// denial.
TEST(MicPermissionStatus, ADenialAnywhereWinsAndOnlyAllowOrDenyCount) {
  struct Case {
    std::optional<std::string> global;
    std::optional<std::string> desktop;
    MicPermission expected;
  } cases[] = {
      {"Allow", "Deny", MicPermission::ditolak},
      {"Deny", "Allow", MicPermission::ditolak},
      {"Allow", std::nullopt, MicPermission::diizinkan},
      {std::nullopt, "Allow", MicPermission::diizinkan},
      {"  DENY\t", std::nullopt, MicPermission::ditolak},
      {"Denied", std::nullopt, MicPermission::tidak_diketahui},
      {"Denied", "allow", MicPermission::diizinkan},
      {std::nullopt, std::nullopt, MicPermission::tidak_diketahui},
      {"", "Prompt", MicPermission::tidak_diketahui},
  };
  for (const auto& c : cases) {
    SimConsentStore store;
    // The root exists in each case, so the unknown results come from the values and not from a
    // failed open.
    store.add_key({});
    if (c.global) store.set_string({}, c.global);
    if (c.desktop) store.set_string({"NonPackaged"}, c.desktop);
    EXPECT_EQ(mic_permission_status(store), c.expected)
        << c.global.value_or("(none)") << " / " << c.desktop.value_or("(none)");
  }
}

// The root holds "Allow", so an unknown answer can only come from the failed open.
TEST(MicPermissionStatus, AStoreThatCannotBeOpenedIsUnknown) {
  SimConsentStore store;
  store.set_string({}, "Allow");
  store.fail_open({});
  EXPECT_EQ(mic_permission_status(store), MicPermission::tidak_diketahui);
  EXPECT_TRUE(read_consent_entries(store).empty());
}

TEST(ReadConsentEntries, EntriesComeInStoreOrderWithDesktopProgramsWhereNonPackagedStands) {
  SimConsentStore store;
  store.program_started({"MSTeams_8wekyb3d8bbwe"}, 10);
  store.program_started({"NonPackaged", "C:#Program Files#Zoom#bin#Zoom.exe"}, 20);
  store.set_qword({"NonPackaged", "C:#Tools#old.exe"}, "LastUsedTimeStart", 5);
  store.set_qword({"NonPackaged", "C:#Tools#old.exe"}, "LastUsedTimeStop", 6);
  // This key must be missing from the expected list without ending the reading of the programs
  // after it.
  store.fail_open({"NonPackaged", "C:#locked.exe"});
  store.set_qword({"NonPackaged", "C:#short.exe"}, "LastUsedTimeStart", 7);
  store.set_bytes({"NonPackaged", "C:#short.exe"}, "LastUsedTimeStop", {1, 2, 3, 4});
  // A stop of 0 alone does not mean use; `in_use` also asks for a start.
  store.set_qword({"NonPackaged", "C:#nostart.exe"}, "LastUsedTimeStop", 0);
  store.program_started({"nonpackaged"}, 30);
  // Placed after the desktop programs, this packaged app shows that the reading returns to the
  // root's remaining subkeys.
  store.program_started({"Zzz.App_1"}, 40);

  const auto entries = read_consent_entries(store);
  const std::vector<ConsentEntry> expected = {
      {"MSTeams_8wekyb3d8bbwe", 10, 0, true},
      {"C:#Program Files#Zoom#bin#Zoom.exe", 20, 0, false},
      {"C:#Tools#old.exe", 5, 6, false},
      {"C:#short.exe", 7, 0, false},  // a 4-byte stop reads as 0
      {"C:#nostart.exe", 0, 0, false},
      {"nonpackaged", 30, 0, true},  // only the exact name holds desktop programs
      {"Zzz.App_1", 40, 0, true},
  };
  EXPECT_EQ(entries, expected);
  // Start 7 with stop 0 is in use; entry 2, with start 5 and stop 6, has finished.
  EXPECT_TRUE(entries[3].in_use());
  EXPECT_FALSE(entries[4].in_use()) << "no start: never in use";
  EXPECT_FALSE(entries[2].in_use());
}

}  // namespace
}  // namespace talvoro
