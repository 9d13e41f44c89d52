/*
 * Pins the exact JSON of the live state and what the reader accepts. Two snapshots, the initial
 * one and a busy one, are compared with full expected texts and then read back. The rejection
 * cases start from the initial text and change one part of it, so a failure points at that part.
 * The last test sends a snapshot through a recording sink and looks at what arrived.
 */
#include "core/src/live/live_state.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/recording_event_sink.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

// Compared byte for byte, so it fixes the key order and the number format (1.0, not 1) as well as
// the values. The reading tests also use it as the template they edit, so a new key must be added
// here too.
constexpr const char* kInitialJson =
    R"({"status":"idle","recording_id":null,"meeting_id":null,"live_session_id":null,"provider":null,)"
    R"("live_available":true,"live_unavailable_reason":null,"reconnect_attempt":0,"reconnect_max_attempts":5,)"
    R"("max_session_seconds":null,"remaining_seconds":null,"quota_warning":false,"quota_multiplier":1.0,)"
    R"("live_used_seconds":0,"live_remaining_seconds":null,"live_quota_warning":false,"live_on_resume":false,)"
    R"("paused":false,"is_browser_source":false,"show_participant_notice":false,"moments":[],)"
    R"("finish_durasi_detik":0,"finish_moments_count":0,"error_message":null})";

// Almost every field differs from its default, so one that is dropped in writing or reading shows
// up; reconnect_max_attempts stays at 5. The second counts all differ from each other, so two
// swapped fields are noticed as well.
LiveStateSnapshot busy_snapshot() {
  LiveStateSnapshot s = initial_live_state();
  s.status = LiveStatus::reconnecting;
  s.recording_id = "rec-1767225600-0123456789ab";
  s.meeting_id = "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  s.live_session_id = "9a8b7c6d-5e4f-4321-8765-0fedcba98765";
  s.provider = "soniox";
  s.live_available = false;
  s.live_unavailable_reason = LiveUnavailableReason::key_limit_reached;
  s.reconnect_attempt = 2;
  s.max_session_seconds = 7200;
  s.remaining_seconds = 7080;
  s.quota_warning = true;
  s.quota_multiplier = 1.5;
  s.live_used_seconds = 120;
  s.live_remaining_seconds = 480;
  s.live_quota_warning = true;
  s.live_on_resume = true;
  s.paused = true;
  s.is_browser_source = true;
  s.show_participant_notice = true;
  s.moments = {{"mom-1767225660000-1", 60, "Keputusan anggaran", "2026-01-01T00:01:00.000Z"}};
  s.finish_durasi_detik = 3600;
  s.finish_moments_count = 1;
  s.error_message = "Menyambung ulang…";
  return s;
}

TEST(LiveState, InitialValueIsWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(serialize_live_state(initial_live_state()), kInitialJson);
}

TEST(LiveState, GoldenSnapshotWithEveryFieldSet) {
  // The ellipsis in the error message is expected as its plain UTF-8 bytes, not as an escape
  // sequence.
  EXPECT_EQ(serialize_live_state(busy_snapshot()),
            R"({"status":"reconnecting","recording_id":"rec-1767225600-0123456789ab",)"
            R"("meeting_id":"3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
            R"("live_session_id":"9a8b7c6d-5e4f-4321-8765-0fedcba98765","provider":"soniox",)"
            R"("live_available":false,"live_unavailable_reason":"key_limit_reached","reconnect_attempt":2,)"
            R"("reconnect_max_attempts":5,"max_session_seconds":7200,"remaining_seconds":7080,)"
            R"("quota_warning":true,"quota_multiplier":1.5,"live_used_seconds":120,)"
            R"("live_remaining_seconds":480,"live_quota_warning":true,"live_on_resume":true,"paused":true,)"
            R"("is_browser_source":true,"show_participant_notice":true,)"
            R"("moments":[{"id":"mom-1767225660000-1","timestamp_s":60,"label":"Keputusan anggaran",)"
            R"("created_at":"2026-01-01T00:01:00.000Z"}],"finish_durasi_detik":3600,)"
            R"("finish_moments_count":1,"error_message":"Menyambung ulang…"})");
}

TEST(LiveState, ReadsBackWhatItWrites) {
  // Both snapshots have a finite multiplier, which the field-by-field comparison needs: NaN is not
  // equal to itself, so a snapshot holding it would never match its copy.
  for (const auto& s : {initial_live_state(), busy_snapshot()}) {
    auto back = parse_live_state(serialize_live_state(s));
    ASSERT_OK(back);
    EXPECT_EQ(*back, s);
  }
}

TEST(LiveState, NonFiniteMultiplierIsWrittenAsNullAndReadsBack) {
  // All three values share one written form, so the sign of an infinity is lost and each returns
  // as NaN.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    LiveStateSnapshot s = initial_live_state();
    s.quota_multiplier = bad;
    const std::string text = serialize_live_state(s);
    EXPECT_NE(text.find(R"("quota_multiplier":null)"), std::string::npos) << text;
    auto back = parse_live_state(text);
    ASSERT_OK(back);
    EXPECT_TRUE(std::isnan(back->quota_multiplier));
  }
}

TEST(LiveState, EveryStatusAndReasonTextRoundTrips) {
  // The texts are spelled out again instead of being taken from the code under test, so reordering
  // the table there fails here.
  const char* statuses[] = {"idle", "connecting", "live", "reconnecting", "unavailable", "offline_local",
                            "tanpa_live", "off", "live_exhausted", "quota_exhausted", "finished"};
  for (std::uint8_t v = 0; v <= 10; ++v) {
    const auto s = static_cast<LiveStatus>(v);
    EXPECT_EQ(live_status_text(s), statuses[v]);
    EXPECT_EQ(parse_live_status(statuses[v]), s);
    // The active statuses are the unbroken range 1 to 8, leaving out idle (0), quota_exhausted (9)
    // and finished (10).
    EXPECT_EQ(live_status_is_active(s), v >= 1 && v <= 8) << statuses[v];
  }
  const char* reasons[] = {"plan_required", "provider_unavailable", "reconnect_exhausted", "session_active",
                           "key_limit_reached"};
  for (std::uint8_t v = 0; v <= 4; ++v) {
    EXPECT_EQ(parse_live_unavailable_reason(reasons[v]), static_cast<LiveUnavailableReason>(v));
  }
  EXPECT_EQ(parse_live_unavailable_reason("Plan_Required"), std::nullopt);
  // A reason byte outside the table is written as null.
  LiveStateSnapshot s = initial_live_state();
  // The last reason is 4, so 9 has no text.
  s.live_unavailable_reason = static_cast<LiveUnavailableReason>(9);
  EXPECT_NE(serialize_live_state(s).find(R"("live_unavailable_reason":null)"), std::string::npos);
}

TEST(LiveState, ReadingBackRejectsWhatTheRecordCannotHold) {
  // Returns the initial JSON with the first occurrence of one piece replaced. The piece must occur
  // in it: the expectation only records a failure and goes on, and replace then throws because the
  // position is out of range.
  const auto with = [](std::string_view from, std::string_view to) {
    std::string text = kInitialJson;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return text;
  };
  // Apart from the last, each text is still valid JSON with a single change, so it is the record's
  // rules that refuse it, not the parser. Removing "paused" takes its comma along for that reason.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown status", with(R"("status":"idle")", R"("status":"idle2")")},
      {"unknown reason", with(R"("live_unavailable_reason":null)", R"("live_unavailable_reason":"nope")")},
      {"moment not an object", with(R"("moments":[])", R"("moments":[7])")},
      {"moment list too short", with(R"("moments":[])", R"("moments":[["a",1,"b"]])")},
      {"moment with a negative second", with(R"("moments":[])", R"("moments":[["a",-1,"b","c"]])")},
      {"missing flag", with(R"("paused":false,)", "")},
      {"text where a number belongs", with(R"("reconnect_attempt":0)", R"("reconnect_attempt":"0")")},
      {"not an object", "[]"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_live_state(c.text).ok()) << c.name;

  // A moment may come as the list of its four values; optional keys may be absent.
  auto listed = parse_live_state(with(R"("moments":[])", R"("moments":[["m",3,"L","t"]])"));
  // Stops the test before the result is dereferenced, since a failed one holds no snapshot.
  ASSERT_OK(listed);
  // The list order is id, second, label, creation time.
  EXPECT_EQ(listed->moments, (std::vector<LiveMoment>{{"m", 3, "L", "t"}}));
  // Dropping "provider" is accepted while dropping "paused" above is not: only fields that may be
  // empty can be left out.
  auto sparse = parse_live_state(with(R"("provider":null,)", ""));
  ASSERT_OK(sparse);
  EXPECT_EQ(sparse->provider, std::nullopt);
}

TEST(LiveState, EmitSendsTheCompactSnapshotToEveryWindow) {
  testing_support::RecordingEventSink events;
  emit_live_state(events, initial_live_state());
  ASSERT_EQ(events.sent().size(), 1u);
  // An empty label is how the sink records an event sent to all windows instead of a named one.
  EXPECT_EQ(events.sent()[0].label, "");
  EXPECT_EQ(events.sent()[0].event, "live:state");
  EXPECT_EQ(events.sent()[0].payload, kInitialJson);
}

}  // namespace
}  // namespace talvoro
