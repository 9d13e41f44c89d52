/*
 * Checks the upload's rules as plain functions, through tables of inputs and expected answers,
 * with no request, timer or queue. One half covers what a failure leads to: the stored code, the
 * pause, and whether the file key or the meeting is given up. The other covers the bodies sent and
 * the answers read, where malformed input must end in a default, an empty result or a failure
 * text.
 */
#include "core/src/recordings/upload_rules.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

using namespace std::chrono_literals;

TEST(UploadRules, FailureCodesByErrorCode) {
  // The last four rows share TRANSIENT_FAILED, so the stored code alone cannot tell unauthorized
  // from not_found.
  const std::pair<AppErrorCode, std::string_view> cases[] = {
      {AppErrorCode::offline, "NETWORK_INTERRUPTED"},       {AppErrorCode::rate_limited, "PROVIDER_BILLING"},
      {AppErrorCode::quota_exceeded, "QUOTA_EXCEEDED"},     {AppErrorCode::retry_limit_reached, "RETRY_LIMIT_REACHED"},
      {AppErrorCode::unauthorized, "TRANSIENT_FAILED"},     {AppErrorCode::server, "TRANSIENT_FAILED"},
      {AppErrorCode::not_found, "TRANSIENT_FAILED"},        {AppErrorCode::invalid_input, "TRANSIENT_FAILED"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(upload_failure_code(code), expected) << int(code);
}

TEST(UploadRules, PauseAfterACountedFailureGrowsWithTheAttempts) {
  EXPECT_EQ(failure_pause(std::nullopt), 3s);
  // Zero and one attempt give the same pause, so the wait first grows at two; 90 shows that counts
  // past the last step stay at 60 s.
  const std::pair<std::uint32_t, platform::Duration> cases[] = {{0, 3s}, {1, 3s}, {2, 10s}, {3, 25s}, {4, 60s}, {90, 60s}};
  for (const auto& [n, wait] : cases) EXPECT_EQ(failure_pause(n), wait) << n;
}

TEST(UploadRules, AStoredFileKeyIsDroppedOnlyWhenTheResumedProcessSaysTheAudioIsGone) {
  struct Case {
    AppError error;
    std::optional<std::string> server_text;
    bool resumed;
    bool drops;
  };
  const AppError server_default = app_error_default(AppErrorCode::server);
  // The error's message counts only when the answer has no text. A not_found needs no mention of
  // audio, while the last row shows that the word does nothing under another code.
  const Case cases[] = {
      // The backend's own text is read, not the default text the mapping gives a 500.
      {server_default, "Audio hilang", true, true},
      {server_default, "berkas AUDIO tidak ada", true, true},
      {server_default, "antrean penuh", true, false},
      {app_error_new(AppErrorCode::server, "Audio rusak"), std::nullopt, true, true},
      {server_default, std::nullopt, true, false},
      {app_error_default(AppErrorCode::not_found), std::nullopt, true, true},
      {server_default, "Audio hilang", false, false},
      {app_error_default(AppErrorCode::not_found), std::nullopt, false, false},
      {app_error_new(AppErrorCode::invalid_input, "audio"), "audio", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_failure_drops_file_key(c.error, c.server_text, c.resumed), c.drops)
        << c.error.message << " / " << c.server_text.value_or("-") << " resumed " << c.resumed;
  }
}

TEST(UploadRules, ANotFoundThatDoesNotSpeakOfTheAudioMeansTheMeetingIsGone) {
  const AppError not_found = app_error_default(AppErrorCode::not_found);
  // The word that makes a resumed server error drop the file key here protects the meeting: a
  // not_found about audio concerns the stored object. The server row shows that the text without
  // the not_found code is not enough.
  const struct {
    AppError error;
    std::optional<std::string> server_text;
    bool gone;
  } cases[] = {
      {not_found, std::nullopt, true},
      {not_found, "Rapat tidak ditemukan.", true},
      {not_found, "Audio tidak ditemukan di penyimpanan.", false},
      {app_error_new(AppErrorCode::not_found, "audio hilang"), std::nullopt, false},
      {app_error_default(AppErrorCode::server), "Rapat tidak ditemukan.", false},
      {app_error_default(AppErrorCode::invalid_input), std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_means_meeting_gone(c.error, c.server_text), c.gone)
        << app_error_code_name(c.error.code) << " / " << c.server_text.value_or("-");
  }
}

TEST(UploadRules, RequestBodiesLeaveOutAbsentKeys) {
  AntreanUnggahItem item;
  item.judul = "Rapat";
  item.durasi_detik = 42;
  // The texts are compared whole, so key order counts: platform must land between duration_seconds
  // and title although it is set last.
  EXPECT_EQ(to_compact(create_meeting_body(item)), R"({"duration_seconds":42,"title":"Rapat"})");
  item.platform = "Zoom";
  EXPECT_EQ(to_compact(create_meeting_body(item)), R"({"duration_seconds":42,"platform":"Zoom","title":"Rapat"})");
  EXPECT_EQ(to_compact(record_body("m-1")), R"({"format":"ogg","meetingId":"m-1"})");
  EXPECT_EQ(to_compact(process_body("k", std::nullopt)), R"({"fileKey":"k"})");
  EXPECT_EQ(to_compact(process_body("k", std::string("s"))), R"({"fileKey":"k","liveSessionId":"s"})");
  EXPECT_EQ(to_compact(live_close_body()), R"({"secondsStreamed":0})");
}

TEST(UploadRules, TheUploadAddressAnswer) {
  auto ok = read_upload_address(Json{{"uploadUrl", "https://s/k"}, {"fileKey", "k"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->upload_url, "https://s/k");
  EXPECT_EQ(ok->file_key, "k");
  // A value of the wrong type counts as missing, so 5 and null give the same texts as absent keys.
  // The array lacks both and reports the URL, which is checked first.
  const std::pair<Json, std::string_view> bad[] = {
      {Json::array(), kNoUploadUrlText},
      {Json{{"fileKey", "k"}}, kNoUploadUrlText},
      {Json{{"uploadUrl", 5}, {"fileKey", "k"}}, kNoUploadUrlText},
      {Json{{"uploadUrl", "https://s/k"}}, kNoFileKeyText},
      {Json{{"uploadUrl", "https://s/k"}, {"fileKey", nullptr}}, kNoFileKeyText},
  };
  for (const auto& [body, text] : bad) EXPECT_EQ(read_upload_address(body).error(), text) << body.dump();
  EXPECT_TRUE(upload_url_accepted("https://s/k"));
  // The scheme is matched byte for byte; capitals and a leading space are refused, not normalised.
  for (const char* refused : {"http://s/k", "HTTPS://s/k", " https://s/k", ""}) EXPECT_FALSE(upload_url_accepted(refused));
}

TEST(UploadRules, ACreatedMeetingIdMustBeUuidShaped) {
  EXPECT_EQ(created_meeting_id(Json{{"id", "6d656574-0000-4000-8000-000000000001"}}),
            "6d656574-0000-4000-8000-000000000001");
  // The first id would change the request path it is put into; the others are a number, a missing
  // key and a body that is no object.
  for (const Json& body : {Json{{"id", "../../me"}}, Json{{"id", 7}}, Json::object(), Json("x")}) {
    EXPECT_EQ(created_meeting_id(body), std::nullopt) << body.dump();
  }
}

TEST(UploadRules, ProcessingStatusAnswers) {
  struct Case {
    Json body;
    ProcessingStatus expected;
  };
  // Each field falls back by itself: the status 5 becomes "processing" while the 250 beside it is
  // still read and capped to 100. Negative progress is left empty, not raised to 0, and the counts
  // -1 and 1.5 give the defaults 0 and 3.
  const Case cases[] = {
      {Json{{"status", "completed"}}, {"completed", std::nullopt, std::nullopt, std::nullopt, 0, 3}},
      {Json::array(), {}},
      {Json{{"status", 5}, {"processing_progress", 250}}, {"processing", std::nullopt, 100, std::nullopt, 0, 3}},
      {Json{{"processing_progress", -5}, {"retry_count", -1}, {"max_retries", 1.5}}, {}},
      {Json{{"status", "failed"},
            {"processing_stage", "transcribing"},
            {"processing_progress", 40},
            {"error_code", " no_speech "},
            {"retry_count", 1},
            {"max_retries", 5}},
       {"failed", "transcribing", 40, " no_speech ", 1, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_processing_status(c.body), c.expected) << c.body.dump();
  EXPECT_EQ(parse_retry_counts(Json{{"retry_count", 2}, {"max_retries", 4}}), (RetryCounts{2, 4}));
  // A count sent as text is not converted.
  EXPECT_EQ(parse_retry_counts(Json{{"retry_count", "2"}}), (RetryCounts{0, 3}));
  EXPECT_EQ(parse_retry_counts(Json(nullptr)), (RetryCounts{0, 3}));
}

}  // namespace
}  // namespace talvoro
