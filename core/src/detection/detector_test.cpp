/*
 * Drives whole detection passes over simulated sources and a fake host whose clock, settings and
 * recording the tests set by hand. A test changes who uses the microphone, runs a pass at a chosen
 * offset, and then checks the events, the pill's content and the calls to show or hide it. Events
 * collect over a whole test, so counts are totals; `pill_calls` is cleared where only later calls
 * matter. The detector keeps its state between passes, so the order of steps in a test is part of
 * what it checks.
 */
#include "core/src/detection/detector.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_consent_store.h"
#include "platform/sim/sim_process_list.h"
#include "tests/support/recording_event_sink.h"

namespace talvoro {
namespace {

using platform::SimConsentStore;

constexpr std::int64_t kT0 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
// These are key names as the consent store lists them, with "#" where a path has a backslash, and
// they serve unchanged as the meetings' `kunci`.
const std::string kZoom = "C:#Program Files#Zoom#bin#Zoom.exe";
const std::string kChrome = "C:#Program Files#Google#Chrome#Application#chrome.exe";
const std::string kWebex = "C:#Webex#webex.exe";

// Answers from plain fields that tests may change between passes, and logs show and hide calls in
// order.
class FakeHost final : public DetectionHost {
 public:
  Pengaturan settings_value;
  bool signed_in_value = true;
  RecordingView recording;
  std::optional<std::string> kunci;
  // Both clocks derive from this value: the steady one returns it as it is, the wall clock
  // subtracts `put_back_ms`.
  std::int64_t now = kT0;
  // How far the wall clock has been put back since the start (a clock change).
  std::int64_t put_back_ms = 0;
  std::vector<std::string> pill_calls;

  // Signed in and onboarded by default, so a test has to close the gate itself to see it at work.
  FakeHost() { settings_value.onboarding_selesai = true; }
  Pengaturan settings() override { return settings_value; }
  bool signed_in() override { return signed_in_value; }
  RecordingView recording_status() override { return recording; }
  std::optional<std::string> recorded_kunci() override { return kunci; }
  void show_pill() override { pill_calls.push_back("show"); }
  void hide_pill() override { pill_calls.push_back("hide"); }
  std::int64_t now_epoch_ms() override { return now - put_back_ms; }
  std::int64_t now_steady_ms() override { return now; }
};

// Starts with the microphone allowed in both places and the programs running but none using it, so
// a test's first pass finds just what the test added.
class DetectionPass : public ::testing::Test {
 protected:
  DetectionPass() {
    store.set_string({}, "Allow");
    store.set_string({"NonPackaged"}, "Allow");
    processes.set({{"explorer.exe", 10, 1}, {"zoom.exe", 200, 10}, {"chrome.exe", 300, 10}, {"webex.exe", 400, 10}});
  }

  // Starting again after a stop puts the program back in use, which tests rely on to begin a new
  // stay.
  void uses_mic(const std::string& path) { store.program_started({"NonPackaged", path}, 1); }
  void releases_mic(const std::string& path) { store.program_stopped({"NonPackaged", path}, 2); }
  // Does what the start of a recording asks of the detector: both the tracking and the pill are
  // cleared, so an offer made earlier is gone.
  void start_recording(std::optional<std::string> kunci, std::optional<std::string> judul = std::nullopt) {
    host.recording = {RecordingPhase::recording, std::move(judul)};
    host.kunci = std::move(kunci);
    detector.clear_stop_suggestion();
    detector.clear_pill_state();
  }
  // The offset counts from `kT0` and not from the previous pass, so tests must give rising values.
  void pass_at(std::int64_t offset_ms) {
    host.now = kT0 + offset_ms;
    detector.run_pass();
  }
  // Gathers the offers of all passes so far, in the order they were sent.
  std::vector<std::string> offered_ids_and_modes() const {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("meeting:detected")) {
      const Json j = Json::parse(p);
      out.push_back(j["meeting"]["id"].get<std::string>() + "/" + j["mode"].get<std::string>());
    }
    return out;
  }
  std::string pill_kind() {
    auto p = detector.pill_current();
    return p ? pil_state_json(*p)["kind"].get<std::string>() : "none";
  }

  SimConsentStore store;
  platform::SimProcessList processes;
  platform::SimWindowList windows;
  FakeHost host;
  testing_support::RecordingEventSink events;
  MicPermissionCell permission;
  // Declared last because it keeps references to the members above, which must be built before it
  // and outlive it.
  Detector detector{{store, processes, windows}, host, events, permission, *load_catalog(builtin_catalog_text())};
};

// The same Chrome entry is run under each rule, with and without a meeting window. The window
// turns a plain browser into "google-meet@chrome", which the automatic rule accepts; without it
// the confidence is low and the mode falls back to "tanya".
TEST_F(DetectionPass, TheRuleOfTheProgramDecidesTheOffersMode) {
  struct Case {
    std::optional<DetectionMode> rule;  // none: the default rule "tanya"
    bool meeting_window;
    const char* expected;  // nullptr: no offer
  } cases[] = {
      {std::nullopt, false, "browser@chrome/tanya"},
      {DetectionMode::tanya, true, "google-meet@chrome/tanya"},
      {DetectionMode::otomatis, true, "google-meet@chrome/otomatis"},
      {DetectionMode::otomatis, false, "browser@chrome/tanya"},  // low confidence never counts down
      {DetectionMode::abaikan, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "abaikan");
    // Each case gets its own store, host and detector, because a shared detector would remember
    // Chrome's key and offer it only in the first case.
    SimConsentStore s;
    s.set_string({}, "Allow");
    s.program_started({"NonPackaged", kChrome}, 1);
    platform::SimWindowList w;
    // 300 is the process number that the fixture gives chrome.exe, which ties the window to the
    // program.
    if (c.meeting_window) w.set({{300, "Meet - abc-defg-hij - Google Chrome"}});
    FakeHost h;
    if (c.rule) h.settings_value.deteksi_per_aplikasi["chrome"] = *c.rule;
    testing_support::RecordingEventSink e;
    MicPermissionCell cell;
    Detector d({s, processes, w}, h, e, cell, *load_catalog(builtin_catalog_text()));
    d.run_pass();
    const auto offers = e.payloads("meeting:detected");
    if (!c.expected) {
      EXPECT_TRUE(offers.empty());
      EXPECT_EQ(d.meetings().size(), 1u) << "an ignored meeting is still listed";
      EXPECT_FALSE(d.pill_current());
      EXPECT_TRUE(h.pill_calls.empty());
      continue;
    }
    ASSERT_EQ(offers.size(), 1u);
    const Json j = Json::parse(offers[0]);
    EXPECT_EQ(j["meeting"]["id"].get<std::string>() + "/" + j["mode"].get<std::string>(), c.expected);
    EXPECT_EQ(j["started_at"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(h.pill_calls, (std::vector<std::string>{"show"}));
  }
}

TEST_F(DetectionPass, EachMeetingIsOfferedOncePerStayInListOrderAndThePillKeepsTheLast) {
  host.settings_value.deteksi_per_aplikasi["zoom"] = DetectionMode::otomatis;
  // Chrome takes the microphone first, yet Zoom is offered first: offers follow the recognised
  // list and not the order of use.
  uses_mic(kChrome);
  uses_mic(kZoom);
  pass_at(0);
  EXPECT_EQ(offered_ids_and_modes(), (std::vector<std::string>{"zoom/otomatis", "browser@chrome/tanya"}));
  const auto pill = detector.pill_current();
  ASSERT_TRUE(pill);
  // The first 40 characters suffice to check the order of the keys and that the browser's offer,
  // the later one, is in the pill.
  EXPECT_EQ(to_compact(pil_state_json(*pill)).substr(0, 40), R"({"kind":"detected","meeting":{"id":"brow)");
  EXPECT_EQ(host.pill_calls, (std::vector<std::string>{"show", "show"}));

  pass_at(1000);
  EXPECT_EQ(events.payloads("meeting:detected").size(), 2u) << "no second offer while in use";

  // Released and taken again between two passes: the same stay.
  releases_mic(kZoom);
  uses_mic(kZoom);
  // No pass saw Zoom without the microphone, so its key was never forgotten.
  pass_at(2000);
  EXPECT_EQ(events.payloads("meeting:detected").size(), 2u);

  // Released for one pass: a new stay is offered again.
  releases_mic(kZoom);
  // This pass finds Zoom absent and drops its key, which is what makes the third offer possible.
  pass_at(3000);
  uses_mic(kZoom);
  pass_at(4000);
  EXPECT_EQ(events.payloads("meeting:detected").size(), 3u);
}

TEST_F(DetectionPass, AnEndedMeetingClosesOnlyItsOwnOffer) {
  uses_mic(kZoom);
  pass_at(0);
  ASSERT_EQ(pill_kind(), "detected");
  releases_mic(kZoom);
  // Drops the "show" of the first offer, so the check below sees only what the ending caused.
  host.pill_calls.clear();
  pass_at(1000);
  EXPECT_EQ(events.payloads("meeting:ended"), (std::vector<std::string>{R"({"kunci":")" + kZoom + R"("})"}));
  EXPECT_EQ(pill_kind(), "none");
  EXPECT_EQ(host.pill_calls, (std::vector<std::string>{"hide"}));

  // The pill shows Webex's offer; Zoom comes and goes under it.
  uses_mic(kWebex);
  pass_at(2000);
  // With the default rule now ignoring, Zoom's arrival makes no offer and cannot replace Webex's
  // in the pill.
  host.settings_value.deteksi_bawaan = DetectionMode::abaikan;
  uses_mic(kZoom);
  pass_at(3000);
  releases_mic(kZoom);
  host.pill_calls.clear();
  pass_at(4000);
  EXPECT_EQ(events.payloads("meeting:ended").size(), 2u) << "an ignored meeting still ends";
  ASSERT_EQ(pill_kind(), "detected");
  EXPECT_EQ(std::get<PilDetected>(*detector.pill_current()).meeting.id, "webex");
  // The pill belongs to Webex, so Zoom's end must not hide it.
  EXPECT_TRUE(host.pill_calls.empty());
}

// Both conditions of the gate are tried in turn. Before it opens, the list, ended meetings and
// permission changes must still come through.
TEST_F(DetectionPass, NothingIsOfferedUntilSignedInAndOnboarded) {
  host.signed_in_value = false;
  // A denial with a meeting present would bring up the warning pill if the gate were open.
  store.set_string({}, "Deny");
  uses_mic(kZoom);
  pass_at(0);
  EXPECT_EQ(detector.meetings().size(), 1u);
  EXPECT_EQ(events.payloads("mic:permission"), (std::vector<std::string>{R"({"status":"ditolak"})"}));
  EXPECT_EQ(pill_kind(), "none") << "no warning pill before the gate either";
  store.set_string({}, "Allow");
  releases_mic(kZoom);
  pass_at(1000);
  EXPECT_EQ(events.payloads("meeting:ended").size(), 1u);
  EXPECT_EQ(events.payloads("mic:permission").size(), 2u);

  uses_mic(kZoom);
  host.signed_in_value = true;
  host.settings_value.onboarding_selesai = false;
  // The meeting is seen here but its key is not marked, as the pass ends before the bookkeeping;
  // this is why the next pass can offer it.
  pass_at(2000);
  EXPECT_TRUE(events.payloads("meeting:detected").empty());
  host.settings_value.onboarding_selesai = true;
  pass_at(3000);
  EXPECT_EQ(offered_ids_and_modes(), (std::vector<std::string>{"zoom/tanya"}));
}

// Zoom comes and goes within the pause and is never offered, while Webex arrives in it, stays, and
// is offered once it is over.
TEST_F(DetectionPass, APauseHoldsOffersBackUntilItEnds) {
  host.settings_value.deteksi_jeda_sampai_ms = kT0 + 60'000;
  uses_mic(kZoom);
  pass_at(0);
  releases_mic(kZoom);
  pass_at(10'000);
  uses_mic(kWebex);
  pass_at(20'000);
  EXPECT_TRUE(events.payloads("meeting:detected").empty());
  EXPECT_EQ(events.payloads("meeting:ended").size(), 1u);
  EXPECT_EQ(detector.meetings().size(), 1u);
  // The first pass after the end at 60,000 ms; the pause left Webex's key unmarked, so it counts
  // as new.
  pass_at(60'001);
  EXPECT_EQ(offered_ids_and_modes(), (std::vector<std::string>{"webex/tanya"}));
}

TEST_F(DetectionPass, MeetingsAreOfferedAfterARecordingOnlyWhenTheyCameDuringIt) {
  uses_mic(kZoom);
  pass_at(0);
  start_recording(kZoom);
  uses_mic(kWebex);
  // While recording, Webex enters the list but its key is not marked as offered; Zoom's mark from
  // the first pass is kept.
  pass_at(5000);
  EXPECT_EQ(offered_ids_and_modes(), (std::vector<std::string>{"zoom/tanya"}));
  host.recording = {};
  pass_at(10'000);
  EXPECT_EQ(offered_ids_and_modes(), (std::vector<std::string>{"zoom/tanya", "webex/tanya"}))
      << "Zoom kept the microphone through the recording and is not offered again";
}

TEST_F(DetectionPass, TheStopSuggestionComesTwentySecondsAfterTheRecordedMeetingLeft) {
  uses_mic(kZoom);
  pass_at(0);
  start_recording(kZoom, "Rapat mingguan");
  releases_mic(kZoom);
  // The start of the recording has emptied the pill, so Zoom's end causes no "hide" and the
  // suggestion's "show" is the only call expected below.
  host.pill_calls.clear();
  pass_at(5000);  // the clock starts
  pass_at(10'000);
  // 19,999 ms after the absence was first seen, one millisecond short of the delay.
  pass_at(24'999);
  EXPECT_TRUE(events.payloads("meeting:stop_suggested").empty());
  pass_at(25'000);
  ASSERT_EQ(events.payloads("meeting:stop_suggested"),
            (std::vector<std::string>{R"({"meeting_name":"Rapat mingguan","kunci":")" + kZoom +
                                      R"(","started_at":"2026-01-01T00:00:25.000Z"})"}));
  EXPECT_EQ(pill_kind(), "stop_suggested");
  EXPECT_EQ(host.pill_calls, (std::vector<std::string>{"show"}));
  pass_at(30'000);
  pass_at(60'000);
  EXPECT_EQ(events.payloads("meeting:stop_suggested").size(), 1u) << "one suggestion per absence";

  // The meeting returns and leaves again: a new suggestion.
  uses_mic(kZoom);
  // One pass with Zoom present resets the tracking, so the next absence is timed afresh from
  // 70,000 ms and is due at 90,000 ms.
  pass_at(65'000);
  releases_mic(kZoom);
  pass_at(70'000);
  pass_at(90'000);
  EXPECT_EQ(events.payloads("meeting:stop_suggested").size(), 2u);
}

// The wait follows the steady clock and the timestamp the wall clock. Seven hours back from
// 00:00:25 gives 17:00:25 on the day before, while the suggestion still comes exactly 20,000 ms
// after the absence was seen.
TEST_F(DetectionPass, TheStopSuggestionKeepsItsTwentySecondsWhenTheClockIsPutBack) {
  uses_mic(kZoom);
  pass_at(0);
  start_recording(kZoom, "Rapat mingguan");
  releases_mic(kZoom);
  pass_at(5000);
  host.put_back_ms = 7 * 3'600'000;  // time sync puts the clock right
  pass_at(24'999);
  EXPECT_TRUE(events.payloads("meeting:stop_suggested").empty());
  pass_at(25'000);
  ASSERT_EQ(events.payloads("meeting:stop_suggested"),
            (std::vector<std::string>{R"({"meeting_name":"Rapat mingguan","kunci":")" + kZoom +
                                      R"(","started_at":"2025-12-31T17:00:25.000Z"})"}));
}

TEST_F(DetectionPass, ADismissedSuggestionStaysAnsweredAndARecordingWithoutMeetingGetsNone) {
  uses_mic(kZoom);
  pass_at(0);
  // No title is given, so the suggestion has to use the fallback name "Rapat".
  start_recording(kZoom);
  releases_mic(kZoom);
  pass_at(5000);
  pass_at(25'000);
  ASSERT_EQ(pill_kind(), "stop_suggested");
  EXPECT_EQ(Json::parse(events.payloads("meeting:stop_suggested")[0])["meeting_name"], "Rapat");
  EXPECT_TRUE(events.payloads("meeting:stop_dismissed").empty());
  ASSERT_TRUE(detector.dismiss_pill());
  EXPECT_FALSE(detector.pill_current());
  // The live panel shows the same suggestion: it learns that it was answered.
  EXPECT_EQ(events.payloads("meeting:stop_dismissed"), (std::vector<std::string>{R"({"kunci":")" + kZoom + R"("})"}));
  EXPECT_FALSE(detector.dismiss_pill());
  EXPECT_EQ(events.payloads("meeting:stop_dismissed").size(), 1u) << "an empty pill answers nothing";
  pass_at(30'000);
  // Zoom is still absent after 95 more seconds, but the absence was answered and no second
  // suggestion may come.
  pass_at(120'000);
  EXPECT_EQ(events.payloads("meeting:stop_suggested").size(), 1u) << "dismissed: no further suggestion";

  // Without a `kunci` there is no meeting to miss, so even 75 seconds between passes start no
  // tracking.
  start_recording(std::nullopt);
  pass_at(125'000);
  pass_at(200'000);
  EXPECT_EQ(events.payloads("meeting:stop_suggested").size(), 1u);
  EXPECT_FALSE(detector.bookkeeping().tracking);
}

TEST_F(DetectionPass, ADeniedMicrophoneShowsTheWarningAtEveryPassInsteadOfOffers) {
  // Only the desktop setting is denied; the root still says "Allow", so the denial has to win for
  // the warning to appear.
  store.set_string({"NonPackaged"}, "Deny");
  uses_mic(kZoom);
  pass_at(0);
  EXPECT_EQ(pill_kind(), "mic_denied");
  EXPECT_EQ(to_compact(pil_state_json(*detector.pill_current())),
            R"({"kind":"mic_denied","started_at":"2026-01-01T00:00:00.000Z"})");
  EXPECT_TRUE(events.payloads("meeting:detected").empty());
  // The offer was chosen and its key marked before the warning took its place.
  EXPECT_TRUE(detector.bookkeeping().offered_keys.contains(kZoom));
  detector.dismiss_pill();
  // Only a dismissed stop suggestion is announced to the other windows; a warning is closed
  // silently.
  EXPECT_TRUE(events.payloads("meeting:stop_dismissed").empty());
  pass_at(1000);
  EXPECT_EQ(pill_kind(), "mic_denied") << "shown again after a dismissal";
  EXPECT_EQ(host.pill_calls, (std::vector<std::string>{"show", "show"}));

  store.set_string({"NonPackaged"}, "Allow");
  // Zoom has held the microphone throughout, so its key is still marked; it would have to be
  // absent for a pass before being offered.
  pass_at(2000);
  EXPECT_TRUE(events.payloads("meeting:detected").empty()) << "its key was taken by the warning";
  EXPECT_EQ(events.payloads("mic:permission"),
            (std::vector<std::string>{R"({"status":"ditolak"})", R"({"status":"diizinkan"})"}));
}

// An offer is dismissed here, in contrast to a suggestion: the pill empties in the same way, but
// neither the bookkeeping nor the other windows hear of an answer.
TEST_F(DetectionPass, DismissEmptiesWhateverThePillHolds) {
  uses_mic(kZoom);
  uses_mic(kWebex);
  pass_at(0);
  auto taken = detector.dismiss_pill();
  ASSERT_TRUE(taken);
  // Zoom took the microphone first but comes later in the recognised list, so its offer is the one
  // that stayed in the pill.
  EXPECT_EQ(std::get<PilDetected>(*taken).meeting.id, "zoom") << "the last offer of the pass";
  EXPECT_FALSE(detector.pill_current());
  EXPECT_FALSE(detector.dismiss_pill());
  EXPECT_FALSE(detector.bookkeeping().suggested) << "an offer's dismissal is not a suggestion's";
  EXPECT_TRUE(events.payloads("meeting:stop_dismissed").empty());
}

}  // namespace
}  // namespace talvoro
