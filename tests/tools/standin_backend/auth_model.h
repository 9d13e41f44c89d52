// The stand-in's account endpoints: GET /api/health, POST /api/desktop/token,
// /api/desktop/token/refresh, /api/desktop/token/revoke and
// GET /api/desktop/v1/me. Tokens rotate on every refresh like the real
// backend's; a test seeds a session with `issue` and reads the live tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/base/json.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro::standin {

struct IssuedTokens {
  std::string access_token;
  std::string refresh_token;
  std::string device_id;
  std::string user_id;
};

class AuthModel {
 public:
  // Registers the module's routes on `server`.
  void install(StandinBackend& server);

  // A fresh session for `user_id` whose tokens the endpoints accept.
  IssuedTokens issue(const std::string& user_id);
  // A sign-in code that POST /api/desktop/token exchanges for a session of
  // `user_id`; with a challenge, only together with the PKCE verifier of it.
  void accept_code(const std::string& code, const std::string& user_id,
                   std::optional<std::string> challenge = std::nullopt);
  // Whom the sign-in page GET /desktop/masuk signs in.
  void set_sign_in_user(std::string user_id);
  // The next token exchange answers only after this (real) time.
  void delay_next_exchange(std::chrono::milliseconds delay);
  // The user of a live access token.
  std::optional<std::string> user_of_access_token(const std::string& token) const;
  // Seconds of validity the token replies announce.
  void set_access_ttl(std::int64_t seconds);
  // Ends every session of the user (the refresh token is then rejected).
  void revoke_user(const std::string& user_id);
  bool access_token_valid(const std::string& token) const;
  std::optional<std::string> refresh_token_of(const std::string& user_id) const;
  // The profile object GET /me answers for a user.
  Json profile(const std::string& user_id) const;

 private:
  struct Session {
    std::string user_id;
    std::string device_id;
    std::string access_token;
  };
  Reply exchange(const Request& r);
  Reply refresh(const Request& r);
  Reply revoke(const Request& r);
  Reply me(const Request& r);
  Reply sign_in_page(const Request& r);
  Json token_reply(const std::string& refresh, const Session& s, bool with_user) const;
  IssuedTokens issue_locked(const std::string& user_id);

  mutable std::mutex m_;
  std::map<std::string, Session> by_refresh_;  // live sessions by refresh token
  struct Code {
    std::string user_id;
    std::optional<std::string> challenge;
  };
  std::map<std::string, Code> codes_;  // sign-in codes
  std::string sign_in_user_ = "user-1";
  std::chrono::milliseconds exchange_delay_{0};
  std::int64_t access_ttl_s_ = 3600;
  std::uint64_t counter_ = 0;
};

}  // namespace talvoro::standin
