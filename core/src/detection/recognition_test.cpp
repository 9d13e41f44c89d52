/*
 * Recognition is run here on hand-made consent entries, process lists and window titles, and its
 * results are compared with literal values. A scene joins its windows to its processes, as the
 * detector's input would be, and asks for the meetings in the built-in catalog. The remaining
 * tests call the helpers directly: the window join, the canonical ids, the climb to the capture
 * pid and the JSON form. Expected ids, names and pill titles come from that catalog, so a change
 * to its entries can fail tests here without a change in the recognition code.
 */
#include "core/src/detection/recognition.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using platform::ProcessEntry;
using platform::WindowTitle;

Katalog builtin() {
  auto k = load_catalog(builtin_catalog_text());
  EXPECT_TRUE(k.ok());
  return *k;
}

// An entry in use: started at 100 with a stop time of 0. The last field says whether the name is a
// package name or, as here, a path with "#" for its separators.
ConsentEntry desktop(std::string path) { return ConsentEntry{std::move(path), 100, 0, false}; }
ConsentEntry packaged(std::string name) { return ConsentEntry{std::move(name), 100, 0, true}; }

// The join is done anew in each call, so a test can replace the windows or processes between two
// calls and see the effect of that change alone.
struct Scene {
  std::vector<ConsentEntry> entries;
  std::vector<ProcessEntry> processes;
  std::vector<WindowTitle> windows;
  std::vector<DetectedMeeting> recognise(RecognitionOptions o = {}) const {
    return recognize_meetings(entries, processes, join_windows(windows, processes), builtin(), o);
  }
};

TEST(Recognition, DesktopProgramsWithAndWithoutAMeetingWindow) {
  Scene s;
  s.entries = {desktop("C:#Program Files#Zoom#bin#Zoom.exe")};
  // The window belongs to the child 210, yet the expected capture pid is 200: the climb goes from
  // 210 to its parent 200 and stops there, because 200's parent 10 is explorer.exe.
  s.processes = {{"explorer.exe", 10, 1}, {"zoom.exe", 200, 10}, {"zoom.exe", 210, 200}};
  s.windows = {{210, "Zoom Meeting"}};
  auto list = s.recognise();
  ASSERT_EQ(list.size(), 1u);
  // The defaulted comparison covers each field, so this one literal also fixes the title that was
  // matched and the entry name kept unchanged as `kunci`.
  const DetectedMeeting expected{"zoom", "zoom", "zoom", "Zoom", "Rapat Zoom terdeteksi", SumberJenis::aplikasi,
                                 Keyakinan::tinggi, "C:#Program Files#Zoom#bin#Zoom.exe", "Zoom Meeting", 200};
  EXPECT_EQ(list[0], expected) << to_compact(detected_meeting_json(list[0]));

  // Explorer's window has the more obvious meeting title, but it belongs to pid 10. The title
  // reported must be the one from pid 210, a process of the program.
  s.windows = {{210, "Zoom Workplace - Beranda"}, {10, "Zoom Meeting"}};
  list = s.recognise();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].keyakinan, Keyakinan::tinggi) << "the first of the program's matching windows";
  EXPECT_EQ(list[0].judul_jendela, "Zoom Workplace - Beranda");

  // With no window of its own, the program is still reported because its entry is in use, one
  // confidence level lower. No window gives a preferred pid now, so 200 is found as the zoom.exe
  // whose parent is another program.
  s.windows = {{10, "Zoom Meeting"}};
  list = s.recognise();
  EXPECT_EQ(list[0].keyakinan, Keyakinan::sedang) << "a window of another program does not count";
  EXPECT_EQ(list[0].judul_jendela, std::nullopt);
  EXPECT_EQ(list[0].pid_rekam, 200u);
}

TEST(Recognition, IdentitiesOfTeamsBrowsersAndWebMeetings) {
  // Fields up to `windows` are the input, the others the expected result. For a desktop program
  // `app_id` and `platform` are the same here; for a browser `app_id` names the browser and
  // `platform` the service seen in the title, and `id` joins the two as in "google-meet@chrome".
  struct Case {
    ConsentEntry entry;
    std::vector<ProcessEntry> processes;
    std::vector<WindowTitle> windows;
    std::string id, app_id, platform, nama, judul_pil;
    Keyakinan keyakinan;
  } cases[] = {
      {packaged("MSTeams_8wekyb3d8bbwe"), {}, {}, "teams-baru", "teams", "teams", "Microsoft Teams",
       "Rapat Microsoft Teams terdeteksi", Keyakinan::sedang},
      {packaged("msteams_X"), {{"ms-teams.exe", 5, 1}}, {{5, "Standup | Microsoft Teams"}}, "teams-baru", "teams",
       "teams", "Microsoft Teams", "Rapat Microsoft Teams terdeteksi", Keyakinan::tinggi},
      {desktop("C:#x#Teams.exe"), {}, {}, "teams-klasik", "teams", "teams", "Microsoft Teams",
       "Rapat Microsoft Teams terdeteksi", Keyakinan::sedang},
      {desktop("C:#g#chrome.exe"), {{"chrome.exe", 7, 1}}, {{7, "Meet - abc-defg-hij - Google Chrome"}},
       "google-meet@chrome", "chrome", "meet", "Google Meet di Chrome", "Rapat Google Meet di Chrome terdeteksi",
       Keyakinan::tinggi},
      {desktop("C:#g#chrome.exe"), {{"chrome.exe", 7, 1}}, {{7, "Berita - Google Chrome"}}, "browser@chrome", "chrome",
       "browser", "Chrome", "Rapat di peramban terdeteksi", Keyakinan::rendah},
      {desktop("C:#e#msedge.exe"), {{"msedge.exe", 9, 1}}, {{9, "Daily | Microsoft Teams"}}, "teams-web@edge", "edge",
       "teams", "Microsoft Teams (web) di Edge", "Rapat Microsoft Teams (web) di Edge terdeteksi", Keyakinan::tinggi},
      {desktop("C:#f#firefox.exe"), {{"firefox.exe", 9, 1}}, {{9, "Zoom Meeting — Mozilla Firefox"}},
       "zoom-web@firefox", "firefox", "zoom", "Zoom (web) di Firefox", "Rapat Zoom (web) di Firefox terdeteksi",
       Keyakinan::tinggi},
      {desktop("C:#d#Discord.exe"), {}, {}, "discord", "discord", "discord", "Discord", "Rapat Discord terdeteksi",
       Keyakinan::sedang},
  };
  // Rows without processes show that the entry alone is enough for medium confidence. A browser
  // without a meeting title falls to low confidence and the id "browser@chrome".
  for (const auto& c : cases) {
    Scene s{{c.entry}, c.processes, c.windows};
    auto list = s.recognise();
    // Stops the test on a wrong count, since the element below is read without a further check.
    ASSERT_EQ(list.size(), 1u) << c.id;
    const auto& m = list[0];
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.app_id, c.app_id) << c.id;
    EXPECT_EQ(m.platform, c.platform) << c.id;
    EXPECT_EQ(m.nama, c.nama) << c.id;
    EXPECT_EQ(m.judul_pil, c.judul_pil) << c.id;
    EXPECT_EQ(m.keyakinan, c.keyakinan) << c.id;
    // The key is the entry's name as it was given, with its case and "#" separators, not the
    // lower-cased file name used for matching.
    EXPECT_EQ(m.kunci, c.entry.name) << c.id;
  }
}

TEST(Recognition, EntriesThatMatchNothing) {
  Scene s;
  // Each entry fails for a different reason, so one empty result covers them together; an entry
  // that began to match would show up as a non-empty list.
  s.entries = {
      desktop("C:#Tools#notepad.exe"),
      desktop("C:#Zoom#"),                                  // ends in a separator: no file name
      ConsentEntry{"C:#Zoom#Zoom.exe", 100, 200, false},    // stopped
      ConsentEntry{"C:#Zoom#Zoom.exe", 0, 0, false},        // never started
      packaged("Microsoft.WindowsCamera_8wekyb3d8bbwe"),
      desktop("MSTeams_8wekyb3d8bbwe"),                     // a package name is not an executable
  };
  EXPECT_TRUE(s.recognise().empty());
}

TEST(Recognition, LinuxExecutablesCompareWithTheCatalogsExeSuffix) {
  Scene s;
  // With the suffix added, these become "chrome.exe", "zoom.exe.exe" and an empty name. The first
  // is the one the catalog knows.
  s.entries = {desktop("#opt#google#chrome#chrome"), desktop("#usr#bin#zoom.exe"), desktop("#usr#bin#")};
  s.processes = {{"chrome.exe", 40, 1}};
  s.windows = {{40, "Meet: standup"}};
  const auto list = s.recognise({.append_exe_suffix = true});
  ASSERT_EQ(list.size(), 1u) << "a binary named zoom.exe is zoom.exe.exe here, and not recognised";
  EXPECT_EQ(list[0].id, "google-meet@chrome");
  EXPECT_EQ(list[0].pid_rekam, 40u);
  EXPECT_EQ(consent_entry_exe("#usr#bin#Zoom", {.append_exe_suffix = true}), "zoom.exe");
  // An empty file name stays empty: adding the suffix to it would give ".exe", a name made from
  // nothing.
  EXPECT_EQ(consent_entry_exe("#usr#bin#", {.append_exe_suffix = true}), "");
}

// Debian ships Firefox ESR and Chromium: a meeting in either is one in the
// catalog's Firefox or Chrome.
TEST(Recognition, DebiansBrowserBuildsAreTheCatalogsBrowsers) {
  Scene s;
  s.entries = {desktop("#usr#lib#firefox-esr#firefox-esr"), desktop("#usr#lib#chromium#chromium")};
  // Process names go through the same mapping as the entry names. Were "firefox-esr" left as it is
  // here, the window of pid 40 would not belong to the entry's "firefox.exe".
  s.processes = {{linux_catalog_exe("firefox-esr"), 40, 1}, {linux_catalog_exe("chromium"), 50, 1}};
  s.windows = {{40, "Meet - standup"}, {50, "Rapat | Microsoft Teams"}};
  const auto list = s.recognise({.append_exe_suffix = true});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "google-meet@firefox");
  EXPECT_EQ(list[0].pid_rekam, 40u);
  EXPECT_EQ(list[1].id, "teams-web@chrome");
  EXPECT_EQ(list[1].pid_rekam, 50u);
  EXPECT_EQ(consent_entry_exe("#usr#lib#firefox-esr#firefox-esr", {}), "firefox-esr") << "Windows names stay as they are";
}

TEST(Recognition, OrderIsConfidenceThenNameBytesThenEntryOrder) {
  Scene s;
  // Webex gets high confidence from its window, Discord and the two Zooms medium, and the browsers
  // without a meeting title low. Within a level the names decide: Discord goes before Zoom, and
  // Brave before Chrome, although their entries come later.
  s.entries = {desktop("C:#z#Zoom.exe"), desktop("C:#w#webex.exe"), desktop("C:#d#discord.exe"),
               desktop("C:#g#chrome.exe"), desktop("C:#b#brave.exe"), desktop("C:#z2#Zoom.exe")};
  s.processes = {{"webex.exe", 3, 1}};
  s.windows = {{3, "Webex Meetings"}};
  std::vector<std::pair<std::string, std::string>> got;
  // The key is compared along with the name because both Zoom entries have the same `nama`;
  // without it their order could not be checked.
  for (const auto& m : s.recognise()) got.emplace_back(m.nama, m.kunci);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Webex", "C:#w#webex.exe"},
                                                                   {"Discord", "C:#d#discord.exe"},
                                                                   {"Zoom", "C:#z#Zoom.exe"},
                                                                   {"Zoom", "C:#z2#Zoom.exe"},
                                                                   {"Brave", "C:#b#brave.exe"},
                                                                   {"Chrome", "C:#g#chrome.exe"}}));
}

TEST(Recognition, WindowsJoinTheFirstProcessOfTheirPid) {
  const std::vector<ProcessEntry> processes = {{"a.exe", 1, 0}, {"b.exe", 2, 0}, {"dup.exe", 2, 0}};
  // The result keeps the order of the windows, not that of the processes. Pid 2 is listed twice
  // and the first name wins, and the window of the unknown pid 9 is kept without an executable.
  const auto joined = join_windows({{2, "B"}, {9, "orphan"}, {1, "A"}}, processes);
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].exe, "b.exe");
  EXPECT_EQ(joined[1].exe, std::nullopt);
  EXPECT_EQ(joined[2].exe, "a.exe");
  EXPECT_EQ(joined[2].title, "A");
}

// The match is exact and case-sensitive: "Zoom-web" passes through unchanged, as does an empty id.
TEST(CanonicalAppId, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"zoom-web", "zoom"},   {"teams-web", "teams"}, {"teams-baru", "teams"}, {"teams-klasik", "teams"},
      {"google-meet", "meet"}, {"zoom", "zoom"},       {"Zoom-web", "Zoom-web"}, {"", ""}};
  for (const auto& [id, platform] : cases) EXPECT_EQ(canonical_app_id(id), platform) << id;
}

TEST(FindCapturePid, ClimbsToTheTopmostProcessOfTheProgram) {
  const std::vector<std::string> names = {"chrome.exe"};
  // One chain runs 400 to 320 to 310 to 300 to explorer's 10. Pid 120 is a root of its own, as its
  // parent 5000 is not in the list.
  const std::vector<ProcessEntry> tree = {
      {"explorer.exe", 10, 1}, {"chrome.exe", 300, 10}, {"chrome.exe", 310, 300}, {"chrome.exe", 320, 310},
      {"chrome.exe", 120, 5000},  // a second chrome whose parent is gone
      {"helper.exe", 400, 320},
  };
  struct Case {
    std::optional<std::uint32_t> preferred;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {std::nullopt, 120},  // candidates 300 and 120: the lowest pid
      {320, 300},           // climbs from a child with the window
      {400, 300},           // a listed process of another name: climbs through the program above it
      {9999, 120},          // not listed: as if none were given
      {10, 10},             // the parent is not of the program
  };
  // A preferred pid need not be a process of the program itself: from 400 the climb goes over 320
  // and 310 to 300, while 10 stays at 10 because its parent is not the program. The failure text
  // shows 0 where no pid was preferred.
  for (const auto& c : cases) {
    EXPECT_EQ(find_capture_pid(tree, names, c.preferred), c.expected) << c.preferred.value_or(0);
  }
  EXPECT_EQ(find_capture_pid({{"zoom.exe", 1, 0}}, names, std::nullopt), std::nullopt);
  // A process that names itself as its parent does not loop.
  EXPECT_EQ(find_capture_pid({{"chrome.exe", 7, 7}}, names, 7u), 7u);
  // A cycle of two climbs at most 65 times and ends.
  const std::vector<ProcessEntry> cycle = {{"chrome.exe", 1, 2}, {"chrome.exe", 2, 1}};
  // Each move swaps between the two pids, so an odd number of moves from 1 ends on 2. A changed
  // limit with an even count would end on 1.
  EXPECT_EQ(find_capture_pid(cycle, names, 1u), 2u) << "65 moves from 1 end on 2";
  EXPECT_EQ(find_capture_pid(cycle, names, std::nullopt), std::nullopt) << "in a cycle no candidate has an outside parent";
}

TEST(DetectedMeetingJson, KeysInOrderAndNulls) {
  DetectedMeeting m{"browser@chrome", "chrome", "browser", "Chrome", "Rapat di peramban terdeteksi",
                    SumberJenis::peramban, Keyakinan::rendah, "C:#c.exe", std::nullopt, std::nullopt};
  // The text is compared as a whole, so a reordered key, a left-out null or an enum written as a
  // number fails the test.
  EXPECT_EQ(to_compact(detected_meeting_json(m)),
            R"({"id":"browser@chrome","app_id":"chrome","platform":"browser","nama":"Chrome",)"
            R"("judul_pil":"Rapat di peramban terdeteksi","sumber_jenis":"peramban","keyakinan":"rendah",)"
            R"("kunci":"C:#c.exe","judul_jendela":null,"pid_rekam":null})");
}

}  // namespace
}  // namespace talvoro
