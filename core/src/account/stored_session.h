// The signed-in session records: what the credential store keeps
// (`StoredSession` with its `UserInfo`) and the token endpoints' reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/json.h"
#include "base/result.h"

namespace talvoro {

struct UserInfo {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> nama;
  bool operator==(const UserInfo&) const = default;
};

struct StoredSession {
  std::string access_token;
  std::string refresh_token;
  std::int64_t access_expires_at_ms = 0;
  std::string refresh_expires_at;  // as the backend sent it; empty when it sent none
  std::string device_id;
  UserInfo user;
  bool operator==(const StoredSession&) const = default;
};

// Reply of /api/desktop/token and /api/desktop/token/refresh.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  std::string refresh_expires_at;
  std::string device_id;
  std::optional<UserInfo> user;
};

// {"id","email","nama"}; absent optionals as null.
OrderedJson user_info_to_json(const UserInfo& user);
// "id" required; "email"/"nama" null or missing give none; unknown members ignored.
Result<UserInfo> user_info_from_json(const Json& value);

// The compact JSON kept in the credential store, members in declared order.
std::string serialize_stored_session(const StoredSession& session);
// All six members required, unknown ones ignored, a repeated member is an error.
Result<StoredSession> parse_stored_session(std::string_view text);

Result<TokenResponse> parse_token_response(std::string_view body);
// Both tokens token-shaped with their prefixes and expires_in from 1 to 604800.
bool token_response_is_valid(const TokenResponse& reply);
// 47 bytes: the 4-byte prefix, then 43 of A-Z, a-z, 0-9, "-" and "_".
bool is_token_shaped(std::string_view token, std::string_view prefix);
// Non-empty and visible ASCII only: safe as (part of) an HTTP header value.
bool is_header_safe_token(std::string_view token);

}  // namespace talvoro
