/*
 * Turns session records into JSON and back, and checks the shape of tokens. Both parsers reject
 * repeated members, fill a local record member by member and return at the first failure, so a
 * half-filled record never gets out. Parsing a token reply settles only presence and type;
 * token_response_is_valid is a second step that a caller has to run on the parsed reply. The user
 * object has one reader, shared by the stored session and the reply.
 */
#include "core/src/account/stored_session.h"

#include "build_config.h"
#include "core/src/base/ids.h"

namespace talvoro {
namespace {

constexpr std::int64_t kMaxExpiresInSeconds = 604800;  // seven days
// The whole token, prefix included: 4 + 43. is_token_shaped spells out the 4 itself, so the two
// change together.
constexpr std::size_t kTokenBytes = 47;

ParseOptions strict_options() {
  ParseOptions options;
  options.reject_duplicate_keys = true;
  return options;
}

// Missing and wrongly typed members give different texts. An empty string passes, which a stored
// session without a refresh expiry needs in order to read back.
Result<std::string> required_string(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("tidak ada: " + std::string(key));
  auto v = json_read::as_string(*it);
  if (!v) return fail("tipe salah: " + std::string(key));
  return std::move(*v);
}

}  // namespace

OrderedJson user_info_to_json(const UserInfo& user) {
  OrderedJson j = OrderedJson::object();
  j["id"] = user.id;
  // Both arms are OrderedJson so that the conditional has one type able to hold a string or null.
  j["email"] = user.email ? OrderedJson(*user.email) : OrderedJson(nullptr);
  j["nama"] = user.nama ? OrderedJson(*user.nama) : OrderedJson(nullptr);
  return j;
}

Result<UserInfo> user_info_from_json(const Json& value) {
  if (!value.is_object()) return fail("user bukan objek");
  UserInfo user;
  auto id = required_string(value, "id");
  if (!id) return fail(id.error());
  user.id = std::move(*id);
  // Two layers: the Result fails on a wrong type, while the optional inside it is merely empty for
  // null or missing.
  auto email = json_read::optional_member<std::string>(value, "email", json_read::as_string);
  if (!email) return fail(email.error());
  auto nama = json_read::optional_member<std::string>(value, "nama", json_read::as_string);
  if (!nama) return fail(nama.error());
  user.email = std::move(*email);
  user.nama = std::move(*nama);
  return user;
}

// parse_stored_session requires each member written here. A member added to both makes entries
// saved earlier unreadable, and token_store_read then reports them as damaged.
std::string serialize_stored_session(const StoredSession& s) {
  OrderedJson j = OrderedJson::object();
  j["access_token"] = s.access_token;
  j["refresh_token"] = s.refresh_token;
  j["access_expires_at_ms"] = s.access_expires_at_ms;
  j["refresh_expires_at"] = s.refresh_expires_at;
  j["device_id"] = s.device_id;
  j["user"] = user_info_to_json(s.user);
  return to_compact(j);
}

Result<StoredSession> parse_stored_session(std::string_view text) {
  auto parsed = parse_json(text, strict_options());
  if (!parsed) return fail(parsed.error());
  const Json& obj = *parsed;
  if (!obj.is_object()) return fail("sesi bukan objek");
  StoredSession s;
  // Pairs each key with the address of the field it fills, so the string members share one check.
  // The number and the user object need other readers and follow below.
  for (auto [key, field] : {std::pair{"access_token", &s.access_token},
                            std::pair{"refresh_token", &s.refresh_token},
                            std::pair{"refresh_expires_at", &s.refresh_expires_at},
                            std::pair{"device_id", &s.device_id}}) {
    auto v = required_string(obj, key);
    if (!v) return fail(v.error());
    *field = std::move(*v);
  }
  auto expires = obj.find("access_expires_at_ms");
  if (expires == obj.end()) return fail("tidak ada: access_expires_at_ms");
  auto ms = json_read::as_i64(*expires);
  if (!ms) return fail("tipe salah: access_expires_at_ms");
  s.access_expires_at_ms = *ms;
  auto user = obj.find("user");
  if (user == obj.end()) return fail("tidak ada: user");
  // A null user fails here, unlike in a token reply, because user_info_from_json accepts objects
  // only.
  auto info = user_info_from_json(*user);
  if (!info) return fail(info.error());
  s.user = std::move(*info);
  return s;
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  auto parsed = parse_json(body, strict_options());
  if (!parsed) return fail(parsed.error());
  const Json& obj = *parsed;
  if (!obj.is_object()) return fail("balasan token bukan objek");
  TokenResponse r;
  for (auto [key, field] : {std::pair{"access_token", &r.access_token},
                            std::pair{"refresh_token", &r.refresh_token},
                            std::pair{"device_id", &r.device_id}}) {
    auto v = required_string(obj, key);
    if (!v) return fail(v.error());
    *field = std::move(*v);
  }
  auto expires = obj.find("expires_in");
  if (expires == obj.end()) return fail("tidak ada: expires_in");
  auto secs = json_read::as_i64(*expires);
  if (!secs) return fail("tipe salah: expires_in");
  r.expires_in = *secs;
  // Missing or null becomes an empty string; any other type is an error.
  auto refresh_expires = json_read::optional_member<std::string>(obj, "refresh_expires_at", json_read::as_string);
  if (!refresh_expires) return fail(refresh_expires.error());
  r.refresh_expires_at = refresh_expires->value_or("");
  // A missing or null user leaves r.user empty, but one that is present must be complete: an
  // object without "id" fails the whole reply.
  if (auto user = obj.find("user"); user != obj.end() && !user->is_null()) {
    auto info = user_info_from_json(*user);
    if (!info) return fail(info.error());
    r.user = std::move(*info);
  }
  return r;
}

bool is_token_shaped(std::string_view token, std::string_view prefix) {
  // Checking the length first keeps both substr calls in range and leaves exactly 43 bytes after
  // the prefix.
  if (token.size() != kTokenBytes || prefix.size() != 4) return false;
  if (token.substr(0, 4) != prefix) return false;
  return !has_non_id_char(token.substr(4));
}

bool token_response_is_valid(const TokenResponse& reply) {
  // Each token is held to its own prefix, so a reply with the two swapped is refused.
  return is_token_shaped(reply.access_token, build::kAccessTokenPrefix) &&
         is_token_shaped(reply.refresh_token, build::kRefreshTokenPrefix) && reply.expires_in >= 1 &&
         reply.expires_in <= kMaxExpiresInSeconds;
}

bool is_header_safe_token(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token) {
    // Refuses space, CR, LF, NUL, DEL and bytes from 0x80 up, so a token cannot end its header
    // line and start another.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace talvoro
