/*
 * Reads the code and the error text out of a failed answer's body, then lets the HTTP status
 * choose the AppError from one of two tables. A body that cannot be read only leaves both members
 * absent, so the mapping still ends in an error, with its default text. The exported readers share
 * the same parse and so agree with the tables on what counts as a code or a text.
 */
#include "core/src/account/backend_error.h"

#include "core/src/base/json.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

// Counted in code points, not bytes: 300 two-byte letters take 600 bytes and still fit.
constexpr std::size_t kMaxErrorTextChars = 300;

// The two members the mapping reads; absent when the body is not a JSON
// object or the member is not a string.
struct ErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> text;
};

ErrorBody read_error_body(std::string_view body) {
  ErrorBody out;
  auto parsed = parse_json(body);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const Json& obj = *parsed;
  if (auto it = obj.find("code"); it != obj.end()) out.code = json_read::as_string(*it);
  if (auto it = obj.find("error"); it != obj.end()) {
    if (auto raw = json_read::as_string(*it)) {
      std::string trimmed = unicode::trim(*raw);
      const std::size_t n = unicode::code_point_count(trimmed);
      // A text that is too long is dropped whole, not cut: 301 characters give the default
      // message. A blank one trims to 0 characters and is dropped as well.
      if (n >= 1 && n <= kMaxErrorTextChars) out.text = std::move(trimmed);
    }
  }
  return out;
}

AppError with_text(AppErrorCode code, const ErrorBody& body) {
  if (body.text) return app_error_new(code, *body.text);
  return app_error_default(code);
}

AppError map_normal(std::uint16_t status, const ErrorBody& body) {
  using C = AppErrorCode;
  // False when the body has no code; otherwise the whole text must match, case included.
  const auto code_is = [&](std::string_view c) { return body.code && *body.code == c; };
  switch (status) {
    case 400: return with_text(C::invalid_input, body);
    // Any code will do, even an empty one; only its presence separates a rejected token from a
    // server error.
    case 401: return app_error_default(body.code ? C::unauthorized : C::server);
    case 402: return with_text(C::quota_exceeded, body);
    case 403:
      if (code_is("LIVE_NOT_IN_PLAN")) return with_text(C::live_not_in_plan, body);
      if (code_is("RETENTION_EXPIRED")) return with_text(C::retention_expired, body);
      return app_error_default(C::server);
    case 404: return app_error_default(C::not_found);
    case 409:
      if (code_is("LIVE_SESSION_NOT_ACTIVE")) return with_text(C::live_session_closed, body);
      if (code_is("LIVE_SESSION_ACTIVE")) return with_text(C::live_session_active, body);
      if (code_is("MEETING_NOT_PENDING")) return with_text(C::live_session_closed, body);
      if (code_is("RETRY_LIMIT_REACHED")) return with_text(C::retry_limit_reached, body);
      return app_error_default(C::server);
    case 426: return app_error_default(body.code ? C::update_required : C::server);
    case 429:
      if (code_is("LIVE_KEY_LIMIT_REACHED")) return with_text(C::live_key_limit_reached, body);
      return app_error_default(C::rate_limited);
    case 502:
    case 503:
      // Only 502 and 503 look at these codes; a 500 or 504 carrying the same code ends in the
      // default branch as a plain server error.
      if (code_is("LIVE_PROVIDER_ERROR") || code_is("LIVE_PROVIDER_UNAVAILABLE")) {
        return with_text(C::live_provider_unavailable, body);
      }
      return app_error_default(C::server);
    default: return app_error_default(C::server);
  }
}

// Unlike the normal table, this one keeps the server's text for 429 and for every status from 500
// up. A 400, a 403 and a 401 with a code all become invalid_code, but only the 403 may show the
// server's text.
AppError map_sign_in(std::uint16_t status, const ErrorBody& body) {
  using C = AppErrorCode;
  if (status == 429) return with_text(C::rate_limited, body);
  if (status >= 500) return with_text(C::server, body);
  if (status == 403) return with_text(C::invalid_code, body);
  if (status == 401 && body.code) return app_error_default(C::invalid_code);
  if (status == 400) return app_error_default(C::invalid_code);
  return app_error_default(C::server);
}

}  // namespace

std::optional<std::string> read_body_code(std::string_view body) { return read_error_body(body).code; }

bool body_has_error_code(std::string_view body) { return read_body_code(body).has_value(); }

std::optional<std::string> read_body_error_text(std::string_view body) {
  return read_error_body(body).text;
}

// The caller has already chosen the error code, so the body's own "code" plays no part here.
AppError app_error_from_body(AppErrorCode code, std::string_view body, bool server_text_allowed) {
  if (server_text_allowed) {
    if (auto text = read_body_error_text(body)) return app_error_new(code, *text);
  }
  return app_error_default(code);
}

AppError map_backend_error(std::uint16_t status, std::string_view body, ErrorVariant variant) {
  const ErrorBody parsed = read_error_body(body);
  return variant == ErrorVariant::sign_in ? map_sign_in(status, parsed) : map_normal(status, parsed);
}

}  // namespace talvoro
