/*
 * Turns the sign-in state into JSON by visiting the variant: each alternative writes its "status",
 * and only the waiting and signed-in ones add members of their own.
 */
#include "core/src/account/auth_state.h"

namespace talvoro {

OrderedJson auth_state_to_json(const AuthState& state) {
  OrderedJson out = OrderedJson::object();
  struct Visitor {
    OrderedJson& out;
    void operator()(const AuthSignedOut&) const { out["status"] = "signed_out"; }
    void operator()(const AuthWaiting& w) const {
      out["status"] = "waiting";
      out["pairing"] = w.pairing;
      out["started_at"] = w.started_at;
    }
    void operator()(const AuthSignedIn& s) const {
      out["status"] = "signed_in";
      out["user"] = s.user;
    }
    void operator()(const AuthExpired&) const { out["status"] = "expired"; }
  };
  // Visiting needs an overload for each alternative, so a state added to the variant without one
  // here does not compile.
  std::visit(Visitor{out}, state);
  return out;
}

std::string auth_state_text(const AuthState& state) { return to_compact(auth_state_to_json(state)); }

}  // namespace talvoro
