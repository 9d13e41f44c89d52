/*
 * Feeds small JSON texts to the reply checks, the edit limits and the cache updates, and compares
 * the results with whole expected values. Limits are tested in pairs, at the last accepted size
 * and one past it, so an off-by-one shows. The last test is about another header: the text form of
 * the sign-in states, where the order of the members counts.
 */
#include "core/src/account/meeting_data.h"

#include <gtest/gtest.h>

#include "core/src/account/auth_state.h"

namespace talvoro {
namespace {

Json parse(const std::string& s) { return Json::parse(s); }

TEST(MeetingData, OnlyUuidShapedIdsMakeARequestPath) {
  EXPECT_EQ(meeting_path("3F2B8C1E-9D4A-4E7B-8C2D-1A2B3C4D5E6F", "/speakers"),
            "/api/desktop/v1/meetings/3F2B8C1E-9D4A-4E7B-8C2D-1A2B3C4D5E6F/speakers");
  // The whole text has to be an id: one entry starts with a complete id and goes on with a path,
  // one has a character too few, one a character too many, and one an underscore in place of a
  // hyphen.
  for (const char* bad : {"", "../../me", "3f2b8c1e-9d4a-4e7b-8c2d-1a2b3c4d5e6f/../x", "3f2b8c1e-9d4a-4e7b-8c2d-1a2b3c4d5e6",
                          "3f2b8c1e-9d4a-4e7b-8c2d-1a2b3c4d5e6?", "3f2b8c1e_9d4a-4e7b-8c2d-1a2b3c4d5e6f"}) {
    EXPECT_FALSE(meeting_path(bad)) << bad;
  }
}

TEST(MeetingData, ReplyShapes) {
  EXPECT_EQ(*prepare_meetings_reply(parse(R"({"meetings":[],"total":3})")), Json::array());
  // The elements of the array are handed on unexamined, so the member `x` survives.
  EXPECT_EQ(*prepare_meetings_reply(parse(R"({"meetings":[{"id":"a","x":1}]})")), parse(R"([{"id":"a","x":1}])"));
  for (const char* bad : {R"({"meetings":{}})", R"({})", R"([])", R"("x")", R"({"meetings":null})"}) {
    auto r = prepare_meetings_reply(parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), app_error_default(AppErrorCode::server));
  }
  EXPECT_TRUE(prepare_me_reply(parse(R"({"id":"u"})")).ok());
  EXPECT_FALSE(prepare_me_reply(parse("[1]")).ok());
  EXPECT_FALSE(prepare_meeting_reply(parse("null")).ok());
}

TEST(MeetingData, AudioAddressIsKeptOnlyWhenHttps) {
  struct Case {
    std::string reply;
    Json audio_url;
  };
  const Case cases[] = {
      {R"({"audio_url":"https://s3.example.com/a.ogg?X-Sig=a%2Fb"})", "https://s3.example.com/a.ogg?X-Sig=a%2Fb"},
      {R"({"audio_url":"HTTPS://S3.example.com/a.ogg"})", "HTTPS://S3.example.com/a.ogg"},
      {R"({"audio_url":"http://s3.example.com/a.ogg"})", nullptr},
      {R"({"audio_url":"/a.ogg"})", nullptr},
      {R"j({"audio_url":"javascript:alert(1)"})j", nullptr},
      {R"({"audio_url":"https://"})", nullptr},
      {R"({"audio_url":5})", nullptr},
      {R"({"audio_url":null})", nullptr},
      {R"({"judul":"x"})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = prepare_meeting_reply(parse(c.reply));
    ASSERT_TRUE(r.ok());
    // at() throws when the member is missing, so the row without an audio address also proves that
    // a null was added.
    EXPECT_EQ(r->at("audio_url"), c.audio_url) << c.reply;
  }
}

TEST(MeetingData, SpeakerMapLimits) {
  auto map_of = [](int members) {
    Json m = Json::object();
    // The number makes each label different; equal labels would overwrite one another and the map
    // would stay below the wanted size.
    for (int i = 0; i < members; ++i) m["S" + std::to_string(i)] = "nama";
    return m;
  };
  auto label = [](std::string name) { return Json{{name, "x"}}; };
  struct Case {
    const char* what;
    Json map;
    bool ok;
  };
  // Lengths count characters, not bytes: 60 times "é" is 120 bytes and still passes. A label must
  // hold something other than spaces, while a name may be empty but has to be a string.
  const Case cases[] = {
      {"empty", Json::object(), true},
      {"30 members", map_of(30), true},
      {"31 members", map_of(31), false},
      {"label of 60 characters", label(std::string(60, 'a')), true},
      {"label of 61 characters", label(std::string(61, 'a')), false},
      {"label of 60 two-byte characters", label([] { std::string s; for (int i = 0; i < 60; ++i) s += "é"; return s; }()), true},
      {"label of spaces only", label("   "), false},
      {"label with spaces around is sent as is", label(" S1 "), true},
      {"name of 80 characters", Json{{"S1", std::string(80, 'n')}}, true},
      {"name of 81 characters", Json{{"S1", std::string(81, 'n')}}, false},
      {"empty name", Json{{"S1", ""}}, true},
      {"name that is a number", Json{{"S1", 5}}, false},
      {"name that is null", Json{{"S1", nullptr}}, false},
      {"not an object", Json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(speaker_map_is_valid(c.map), c.ok) << c.what;
}

TEST(MeetingData, SummaryPatchLimits) {
  // {"decisions":"…"} is 16 bytes around the text.
  auto sized = [](std::size_t total) { return Json{{"decisions", std::string(total - 16, 'x')}}; };
  struct Case {
    const char* what;
    Json patch;
    bool ok;
  };
  // The names of the members are restricted but not the types of their values, so a number, null
  // or an object is accepted.
  const Case cases[] = {
      {"empty", Json::object(), false},
      {"decisions holding an empty array", Json{{"decisions", Json::array()}}, true},
      {"all four parts", Json{{"executive_summary", "a"}, {"decisions", 1}, {"action_items", nullptr}, {"official_minutes", Json::object()}}, true},
      {"another member", Json{{"decisions", 1}, {"judul", "x"}}, false},
      {"524288 bytes", sized(524'288), true},
      {"524289 bytes", sized(524'289), false},
      {"not an object", Json::array({1}), false},
  };
  // Confirms the helper's arithmetic first, so that the two size cases really lie on either side
  // of the limit.
  EXPECT_EQ(to_compact(sized(524'288)).size(), 524'288u);
  for (const auto& c : cases) EXPECT_EQ(summary_patch_is_valid(c.patch), c.ok) << c.what;
}

TEST(MeetingData, EditsCarryIntoTheCachedMeeting) {
  EXPECT_EQ(cached_meeting_with_speakers(parse(R"({"id":"m","speaker_map":{"S1":"A"}})"), Json::object()),
            parse(R"({"id":"m","speaker_map":null})"));
  EXPECT_EQ(cached_meeting_with_speakers(parse(R"({"id":"m"})"), parse(R"({"S1":"Budi"})")),
            parse(R"({"id":"m","speaker_map":{"S1":"Budi"}})"));
  EXPECT_EQ(cached_meeting_with_speakers(parse("[1]"), parse(R"({"S1":"Budi"})")), parse("[1]"));

  const Json patch = parse(R"({"decisions":["d"],"executive_summary":"baru"})");
  // The first summary alone takes the patch: its old text is replaced, `x` stays, the missing
  // decisions are added, and the second element is untouched.
  EXPECT_EQ(cached_meeting_with_summary(parse(R"({"summaries":[{"executive_summary":"lama","x":1},{"executive_summary":"dua"}]})"), patch),
            parse(R"({"summaries":[{"executive_summary":"baru","x":1,"decisions":["d"]},{"executive_summary":"dua"}]})"));
  EXPECT_EQ(cached_meeting_with_summary(parse(R"({"summaries":{"official_minutes":"m"}})"), patch),
            parse(R"({"summaries":{"official_minutes":"m","decisions":["d"],"executive_summary":"baru"}})"));
  // None of these offers an object to patch: an empty array, an array starting with a number, a
  // string, and no summaries at all.
  for (const char* unchanged : {R"({"summaries":[]})", R"({"summaries":[1]})", R"({"summaries":"x"})", R"({"x":1})"}) {
    EXPECT_EQ(cached_meeting_with_summary(parse(unchanged), patch), parse(unchanged));
  }
}

// These compare text, not parsed JSON, so a change in the order of the members fails the test.
TEST(AuthStateJson, EachVariantInItsOrder) {
  EXPECT_EQ(auth_state_text(AuthSignedOut{}), R"({"status":"signed_out"})");
  EXPECT_EQ(auth_state_text(AuthExpired{}), R"({"status":"expired"})");
  EXPECT_EQ(auth_state_text(AuthWaiting{"ABCD-EFGH", "2026-01-01T00:00:00.000Z"}),
            R"({"status":"waiting","pairing":"ABCD-EFGH","started_at":"2026-01-01T00:00:00.000Z"})");
  // Filled in the order id, email, nama, which is not alphabetical, so the expected text below
  // also shows that insertion order is kept.
  OrderedJson user = OrderedJson::object();
  user["id"] = "u1";
  user["email"] = nullptr;
  user["nama"] = "Ani";
  EXPECT_EQ(auth_state_text(AuthSignedIn{user}),
            R"({"status":"signed_in","user":{"id":"u1","email":null,"nama":"Ani"}})");
}

}  // namespace
}  // namespace talvoro
