// What every window shows about the sign-in: signed out, waiting for a browser
// sign-in, signed in, or thrown out by the backend.
#pragma once

#include <string>
#include <variant>

#include "core/src/base/json.h"

namespace talvoro {

struct AuthSignedOut {};
struct AuthWaiting {
  std::string pairing;
  std::string started_at;
};
struct AuthSignedIn {
  OrderedJson user;  // the signed-in user in its JSON form {"id","email","nama"}
};
struct AuthExpired {};

using AuthState = std::variant<AuthSignedOut, AuthWaiting, AuthSignedIn, AuthExpired>;

// {"status": ..., further members}; compact when written.
OrderedJson auth_state_to_json(const AuthState& state);
std::string auth_state_text(const AuthState& state);

}  // namespace talvoro
