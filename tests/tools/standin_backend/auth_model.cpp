/*
 * Answers the account endpoints from two in-memory maps, sign-in codes and live sessions, both
 * guarded by m_. The sign-in page stores a code bound to a challenge, exchange uses that code up
 * to open a session, and refresh moves the session to a new refresh token. Sessions are keyed by
 * refresh token, so finding one by access token means scanning the map. One counter feeds every
 * generated code and token, which keeps them distinct.
 */
#include "tests/tools/standin_backend/auth_model.h"

#include <boost/url/parse.hpp>

#include "build_config.h"
#include "core/src/account/pkce.h"

namespace talvoro::standin {
namespace {

// prefix + 43 bytes of the token alphabet, unique per counter value.
std::string make_token(std::string_view prefix, std::uint64_t n) {
  // Counter 12 gives 41 times 'A' and then "12", 43 characters in all. A 64-bit number has at most
  // 20 digits, so the padding count stays positive.
  std::string digits = std::to_string(n);
  return std::string(prefix) + std::string(43 - digits.size(), 'A') + digits;
}

}  // namespace

// The handlers capture this object, so it must outlive any request the server passes to them.
void AuthModel::install(StandinBackend& server) {
  server.route("GET", "/api/health", [](const Request&) { return Reply::json(200, Json{{"status", "ok"}}); });
  server.route("POST", "/api/desktop/token", [this](const Request& r) { return exchange(r); });
  server.route("POST", "/api/desktop/token/refresh", [this](const Request& r) { return refresh(r); });
  server.route("POST", "/api/desktop/token/revoke", [this](const Request& r) { return revoke(r); });
  server.route("GET", "/api/desktop/v1/me", [this](const Request& r) { return me(r); });
  server.route("GET", "/desktop/masuk", [this](const Request& r) { return sign_in_page(r); });
}

// The caller must hold m_. The mutex is not recursive, so exchange, which already holds it, calls
// this and not issue.
IssuedTokens AuthModel::issue_locked(const std::string& user_id) {
  ++counter_;
  // The device id is derived from the user id alone, so all sessions issued to one user share it.
  Session s{user_id, "dev-" + user_id, make_token(build::kAccessTokenPrefix, counter_)};
  const std::string refresh = make_token(build::kRefreshTokenPrefix, counter_);
  by_refresh_[refresh] = s;
  return IssuedTokens{s.access_token, refresh, s.device_id, user_id};
}

IssuedTokens AuthModel::issue(const std::string& user_id) {
  std::lock_guard lock(m_);
  return issue_locked(user_id);
}

void AuthModel::accept_code(const std::string& code, const std::string& user_id,
                            std::optional<std::string> challenge) {
  std::lock_guard lock(m_);
  // Accepting a code that is already present replaces its user and challenge.
  codes_[code] = Code{user_id, std::move(challenge)};
}

void AuthModel::set_sign_in_user(std::string user_id) {
  std::lock_guard lock(m_);
  sign_in_user_ = std::move(user_id);
}

void AuthModel::delay_next_exchange(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_);
  exchange_delay_ = delay;
}

std::optional<std::string> AuthModel::user_of_access_token(const std::string& token) const {
  std::lock_guard lock(m_);
  for (const auto& [refresh, s] : by_refresh_) {
    if (s.access_token == token) return s.user_id;
  }
  return std::nullopt;
}

// The web page the browser opens: it binds a fresh code to the challenge and
// sends the browser on to the application's link with the code and the state.
Reply AuthModel::sign_in_page(const Request& r) {
  // The leading "/?" turns the bare query into a URI reference, so the parser can split it and
  // decode percent escapes. If a name is repeated, its last value counts.
  const std::string target = "/?" + r.query;
  auto parsed = boost::urls::parse_uri_reference(target);
  std::string challenge;
  std::string state;
  if (parsed) {
    for (const auto& p : parsed->params()) {
      if (p.key == "challenge") challenge = p.value;
      if (p.key == "state") state = p.value;
    }
  }
  if (challenge.empty() || state.empty()) return Reply::raw(400, "permintaan masuk tidak lengkap");
  std::string code;
  {
    // The lock covers only the shared counter, code map and user; the reply is built from local
    // copies after it is released.
    std::lock_guard lock(m_);
    ++counter_;
    code = make_token("", counter_);  // 43 characters of the code alphabet
    // A code from this page carries a challenge, so exchange will demand the matching verifier.
    // Codes from accept_code may have none.
    codes_[code] = Code{sign_in_user_, challenge};
  }
  const std::string link = "talvoro://auth?code=" + code + "&state=" + state;
  Reply reply = Reply::raw(302, "<!doctype html><a href=\"" + link + "\">Buka talvoro</a>", "text/html");
  reply.headers.emplace_back("Location", link);
  return reply;
}

void AuthModel::set_access_ttl(std::int64_t seconds) {
  std::lock_guard lock(m_);
  // This changes only the number announced in replies; the token checks here compare strings and
  // look at no clock.
  access_ttl_s_ = seconds;
}

void AuthModel::revoke_user(const std::string& user_id) {
  std::lock_guard lock(m_);
  // Access and refresh tokens live in the same entry, so both stop working at once.
  std::erase_if(by_refresh_, [&](const auto& kv) { return kv.second.user_id == user_id; });
}

bool AuthModel::access_token_valid(const std::string& token) const {
  std::lock_guard lock(m_);
  for (const auto& [refresh, s] : by_refresh_) {
    if (s.access_token == token) return true;
  }
  return false;
}

std::optional<std::string> AuthModel::refresh_token_of(const std::string& user_id) const {
  std::lock_guard lock(m_);
  for (const auto& [refresh, s] : by_refresh_) {
    // With several sessions for one user, this returns the first in key order, which need not be
    // the newest.
    if (s.user_id == user_id) return refresh;
  }
  return std::nullopt;
}

Json AuthModel::profile(const std::string& user_id) const {
  return Json{{"user", {{"id", user_id}, {"nama", "Pengguna " + user_id}, {"email", user_id + "@contoh.id"}}},
              {"plan", {{"name", "solo"}, {"is_trial", false}}},
              {"live_available", true}};
}

// Reads access_ttl_s_ without locking, so callers hold m_.
Json AuthModel::token_reply(const std::string& refresh, const Session& s, bool with_user) const {
  Json j{{"access_token", s.access_token},
         {"refresh_token", refresh},
         {"expires_in", access_ttl_s_},
         {"refresh_expires_at", "2030-01-01T00:00:00.000Z"},
         {"device_id", s.device_id}};
  if (with_user) j["user"] = {{"id", s.user_id}, {"email", s.user_id + "@contoh.id"}, {"nama", "Pengguna " + s.user_id}};
  return j;
}

Reply AuthModel::exchange(const Request& r) {
  const Json body = r.json();
  std::lock_guard lock(m_);
  // A missing or non-string code becomes an empty string and goes through the same lookup as any
  // other.
  const auto code = body.is_object() && body.contains("code") && body["code"].is_string()
                        ? body["code"].get<std::string>()
                        : std::string();
  auto it = codes_.find(code);
  if (it == codes_.end()) return Reply::error(400, "INVALID_CODE", "Kode tidak dikenal.");
  // Copied because the erase below invalidates the iterator.
  const Code bound = it->second;
  // Erased before the verifier is checked, so a code works once and a wrong verifier uses it up
  // too.
  codes_.erase(it);
  if (bound.challenge) {
    const std::string verifier = body.is_object() && body.contains("code_verifier") && body["code_verifier"].is_string()
                                     ? body["code_verifier"].get<std::string>()
                                     : std::string();
    // The verifier is hashed the PKCE way and compared with the challenge stored at sign-in.
    if (pkce_challenge(verifier) != *bound.challenge) {
      return Reply::error(400, "INVALID_GRANT", "Kode tidak cocok dengan permintaan masuk.");
    }
  }
  const std::string user = bound.user_id;
  const IssuedTokens t = issue_locked(user);
  Reply reply = Reply::json(200, token_reply(t.refresh_token, by_refresh_[t.refresh_token], true));
  // Taking the delay also resets it to zero, so it applies to one reply. Exchanges that fail
  // return earlier and leave it waiting for the next successful one.
  reply.delay = std::exchange(exchange_delay_, std::chrono::milliseconds(0));
  return reply;
}

Reply AuthModel::refresh(const Request& r) {
  const Json body = r.json();
  std::lock_guard lock(m_);
  const auto sent = body.is_object() && body.contains("refresh_token") && body["refresh_token"].is_string()
                        ? body["refresh_token"].get<std::string>()
                        : std::string();
  auto it = by_refresh_.find(sent);
  if (it == by_refresh_.end()) return Reply::error(401, "REFRESH_TOKEN_INVALID", "Sesi berakhir.");
  // User and device carry over to the renewed session; only the tokens change.
  Session s = it->second;
  // Removing the old entry is what makes rotation strict: sending the same refresh token again
  // gets 401, and the previous access token ends with it.
  by_refresh_.erase(it);
  ++counter_;
  s.access_token = make_token(build::kAccessTokenPrefix, counter_);
  const std::string renewed = make_token(build::kRefreshTokenPrefix, counter_);
  by_refresh_[renewed] = s;
  return Reply::json(200, token_reply(renewed, s, true));
}

Reply AuthModel::revoke(const Request& r) {
  const auto token = r.bearer();
  std::lock_guard lock(m_);
  // A missing or unknown token removes nothing, and the answer is still 200.
  if (token) std::erase_if(by_refresh_, [&](const auto& kv) { return kv.second.access_token == *token; });
  return Reply::json(200, Json::object());
}

Reply AuthModel::me(const Request& r) {
  const auto token = r.bearer();
  const auto echoed = r.header("X-Talvoro-Token");
  std::string user;
  {
    std::lock_guard lock(m_);
    for (const auto& [refresh, s] : by_refresh_) {
      if (token && s.access_token == *token) user = s.user_id;
    }
  }
  // user is set only if a bearer token matched, so *token is not read when none was sent. The
  // X-Talvoro-Token header must repeat the same token.
  if (user.empty() || !echoed || *echoed != *token) return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku.");
  return Reply::json(200, profile(user));
}

}  // namespace talvoro::standin
