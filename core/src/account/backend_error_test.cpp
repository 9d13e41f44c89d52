/*
 * Checks the mapping from status and body to AppError, mostly as tables of cases run through one
 * helper, once for each variant. The remaining tests feed hand-made bodies to the mapping and the
 * exported readers to fix the edges: exact code comparison, trimming and length of the text, and
 * which JSON is accepted. Expected default messages come from app_error_default, so rewording a
 * default text does not break these tests.
 */
#include "core/src/account/backend_error.h"

#include <gtest/gtest.h>

#include "core/src/base/json.h"

namespace talvoro {
namespace {

using C = AppErrorCode;

// An empty argument leaves its member out, so body("", "") gives "{}". A body whose code is
// present but empty cannot be made this way; the tests that need one write the JSON by hand.
std::string body(std::string_view code, std::string_view error) {
  Json j = Json::object();
  if (!code.empty()) j["code"] = std::string(code);
  if (!error.empty()) j["error"] = std::string(error);
  return to_compact(j);
}

// It has no white space at either end and is well under 300 characters, so it must come back
// unchanged wherever server text is allowed.
constexpr std::string_view kText = "Teks dari server";

// One row of a table: the answer that goes in and the error that must come out.
struct Case {
  std::uint16_t status;
  std::string body;
  C code;
  bool server_text;  // message is kText (else the code's default text)
};

// The trace names the row in a failure message, and EXPECT does not stop the loop, so one run
// reports every failing row.
void check(const std::vector<Case>& cases, ErrorVariant variant) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status " << c.status << " body " << c.body);
    const AppError e = map_backend_error(c.status, c.body, variant);
    EXPECT_EQ(e.code, c.code);
    if (c.server_text) {
      EXPECT_EQ(e.message, kText);
    } else {
      // Compares the whole error, so a server text that leaks into a row meant to show the default
      // fails here.
      EXPECT_EQ(e, app_error_default(c.code));
    }
  }
}

// Statuses next to the mapped ones, such as 399, 405, 425 and 427, are listed to show that a
// mapping does not spread to its neighbours. Rows marked false mostly still send kText, which
// proves that the text is ignored there and not merely absent.
TEST(BackendErrorTest, NormalVariantCoversEveryStatusBoundary) {
  const std::string with_code = body("X", kText);
  const std::string no_code = body("", kText);
  check(
      {
          {200, with_code, C::server, false},
          {304, with_code, C::server, false},
          {399, with_code, C::server, false},
          {400, no_code, C::invalid_input, true},
          {400, "", C::invalid_input, false},
          {401, with_code, C::unauthorized, false},
          {401, body("", ""), C::server, false},
          {401, "", C::server, false},
          {401, "kode", C::server, false},
          {402, no_code, C::quota_exceeded, true},
          {403, body("LIVE_NOT_IN_PLAN", kText), C::live_not_in_plan, true},
          {403, body("RETENTION_EXPIRED", kText), C::retention_expired, true},
          {403, body("OTHER", kText), C::server, false},
          {403, no_code, C::server, false},
          {404, with_code, C::not_found, false},
          {405, with_code, C::server, false},
          {408, with_code, C::server, false},
          {409, body("LIVE_SESSION_NOT_ACTIVE", kText), C::live_session_closed, true},
          {409, body("LIVE_SESSION_ACTIVE", kText), C::live_session_active, true},
          {409, body("MEETING_NOT_PENDING", kText), C::live_session_closed, true},
          {409, body("RETRY_LIMIT_REACHED", kText), C::retry_limit_reached, true},
          {409, body("OTHER", kText), C::server, false},
          {409, no_code, C::server, false},
          {410, with_code, C::server, false},
          {425, with_code, C::server, false},
          {426, body("WHATEVER", kText), C::update_required, false},
          {426, no_code, C::server, false},
          {427, with_code, C::server, false},
          {428, with_code, C::server, false},
          {429, body("LIVE_KEY_LIMIT_REACHED", kText), C::live_key_limit_reached, true},
          {429, body("OTHER", kText), C::rate_limited, false},
          {429, no_code, C::rate_limited, false},
          {430, with_code, C::server, false},
          {499, with_code, C::server, false},
          {500, body("LIVE_PROVIDER_ERROR", kText), C::server, false},
          {501, with_code, C::server, false},
          {502, body("LIVE_PROVIDER_ERROR", kText), C::live_provider_unavailable, true},
          {503, body("LIVE_PROVIDER_UNAVAILABLE", kText), C::live_provider_unavailable, true},
          {502, body("OTHER", kText), C::server, false},
          {503, no_code, C::server, false},
          {504, body("LIVE_PROVIDER_ERROR", kText), C::server, false},
          {599, with_code, C::server, false},
          {65535, with_code, C::server, false},
      },
      ErrorVariant::normal);
}

// The same statuses can end differently than in the normal table: 429 and 500 show the server's
// text here, and 400 becomes invalid_code instead of invalid_input.
TEST(BackendErrorTest, SignInVariantTakesTheFirstMatchingRow) {
  const std::string with_code = body("X", kText);
  const std::string no_code = body("", kText);
  check(
      {
          {429, no_code, C::rate_limited, true},
          {429, "", C::rate_limited, false},
          {500, no_code, C::server, true},
          {502, no_code, C::server, true},
          {599, "", C::server, false},
          {403, no_code, C::invalid_code, true},
          {401, with_code, C::invalid_code, false},
          {401, no_code, C::server, false},
          {400, with_code, C::invalid_code, false},
          {402, with_code, C::server, false},
          {404, with_code, C::server, false},
          {499, with_code, C::server, false},
          {200, with_code, C::server, false},
      },
      ErrorVariant::sign_in);
}

// Lower case or a trailing space makes a different code, so both bodies fall through to the plain
// 403 result. Codes are not trimmed, although the error text is.
TEST(BackendErrorTest, CodesCompareAsWholeTexts) {
  EXPECT_EQ(map_backend_error(403, body("live_not_in_plan", kText), ErrorVariant::normal).code, C::server);
  EXPECT_EQ(map_backend_error(403, body("LIVE_NOT_IN_PLAN ", kText), ErrorVariant::normal).code, C::server);
}

TEST(BackendErrorTest, ErrorTextIsTrimmedAndLimitedTo300Characters) {
  EXPECT_EQ(map_backend_error(403, body("RETENTION_EXPIRED", "  Sudah lewat  "), ErrorVariant::normal),
            app_error_new(C::retention_expired, "Sudah lewat"));
  // 300 characters is the last length accepted; the 301 below it falls back to the default text.
  const std::string exact(300, 'a');
  EXPECT_EQ(map_backend_error(400, body("", exact), ErrorVariant::normal).message, exact);
  EXPECT_EQ(map_backend_error(400, body("", std::string(301, 'a')), ErrorVariant::normal),
            app_error_default(C::invalid_input));
  // Each letter takes two bytes in UTF-8, so the text is 600 bytes long but 300 characters, and a
  // limit counted in bytes would reject it.
  std::string two_byte;
  for (int i = 0; i < 300; ++i) two_byte += "é";
  EXPECT_EQ(map_backend_error(400, body("", two_byte), ErrorVariant::normal).message, two_byte);
  EXPECT_EQ(map_backend_error(400, body("", "    "), ErrorVariant::normal), app_error_default(C::invalid_input));
  // A number under "error" is not converted to text; it counts as no text at all.
  EXPECT_EQ(map_backend_error(400, R"({"error":42})", ErrorVariant::normal), app_error_default(C::invalid_input));
  // Unicode white space (no-break space, ideographic space) is trimmed too.
  EXPECT_EQ(read_body_error_text(R"({"error":"\u00a0Teks\u3000"})"), std::optional<std::string>("Teks"));
}

// White space after the object is accepted, but any other trailing text makes the whole body
// unreadable, even though a valid code stands before it.
TEST(BackendErrorTest, BodyReadingIsStrict) {
  EXPECT_EQ(read_body_code(R"({"code":""})"), std::optional<std::string>(""));
  EXPECT_EQ(read_body_code(R"({"code":"A"} )"), std::optional<std::string>("A"));
  EXPECT_FALSE(read_body_code(R"({"code":"A"} x)"));
  EXPECT_FALSE(read_body_code(R"(["code"])"));
  EXPECT_FALSE(read_body_code(R"({"code":1})"));
  EXPECT_FALSE(read_body_code(""));
  EXPECT_FALSE(body_has_error_code(R"({"error":"x"})"));
  // An empty code still counts as present, and a wrongly typed "error" beside it does not spoil
  // the reading of the code.
  EXPECT_TRUE(body_has_error_code(R"({"code":"","error":1})"));
}

// The server's text needs both the caller's permission and a usable "error" member; the second and
// third checks each take one of them away.
TEST(BackendErrorTest, AppErrorFromBodyHonoursTheAllowance) {
  const std::string b = body("X", kText);
  EXPECT_EQ(app_error_from_body(C::server, b, true), app_error_new(C::server, kText));
  EXPECT_EQ(app_error_from_body(C::server, b, false), app_error_default(C::server));
  EXPECT_EQ(app_error_from_body(C::server, "{}", true), app_error_default(C::server));
}

}  // namespace
}  // namespace talvoro
