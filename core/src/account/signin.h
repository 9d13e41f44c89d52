// Browser sign-in: the pending sign-in with its PKCE secrets, the sign-in
// address, the checks of a typed code and of a "talvoro://auth" link, and the
// one slot that holds the sign-in while it waits or is being exchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/base/app_error.h"
#include "base/result.h"
#include "core/src/account/web_url.h"
#include "platform/api/random_source.h"

namespace talvoro {

// A pending sign-in may be used while its age is below this.
inline constexpr std::int64_t kSignInLifetimeMs = 600'000;

inline constexpr std::string_view kNoPendingSignInText =
    "Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi.";
inline constexpr std::string_view kCodeTooLongText = "Kode tidak berlaku lagi. Mulai masuk lagi dari aplikasi.";
inline constexpr std::string_view kCodeFormText = "Kode harus 43 karakter. Salin lagi dari halaman izin.";
inline constexpr std::string_view kSignInCancelledText = "Proses masuk dibatalkan.";
inline constexpr std::string_view kBrowserFailedText = "Peramban tidak bisa dibuka. Coba lagi.";

struct PendingSignIn {
  std::string verifier;     // 43 characters of base64url
  std::string state;        // 32 characters of base64url
  std::string pairing;      // "ABCD-EFGH"
  std::string sign_in_url;  // the address opened in the browser
  std::string started_at;   // ISO-8601 UTC with milliseconds
  std::int64_t started_ms = 0;
};

// now - started, saturating at the limits of int64.
std::int64_t sign_in_age_ms(std::int64_t now_ms, std::int64_t started_ms);
// Young enough to be used: age at most 599 999 ms.
bool sign_in_usable(const PendingSignIn& p, std::int64_t now_ms);

// "{base}/desktop/masuk?challenge=…&state=…&perangkat=…&platform=windows",
// serialised as WHATWG does. `base_url` has been validated at start-up.
std::string sign_in_address(std::string_view base_url, std::string_view challenge, std::string_view state,
                            std::string_view device_name);

// Draws the secrets and builds the sign-in; fails only when the random source does.
Result<PendingSignIn> begin_sign_in(platform::RandomSource& random, std::string_view base_url,
                                    std::string_view device_name, std::int64_t now_ms);

// A pasted code: the trimmed 43-character code, or invalid_code with its text.
AppResult<std::string> check_typed_code(std::string_view text);

// True when some byte lies outside A-Z, a-z, 0-9, "-", ".", "_" and "~".
bool has_non_unreserved_char(std::string_view text);
// Equal lengths, then every byte compared without an early exit.
bool constant_time_equals(std::string_view a, std::string_view b);

// The checks of a sign-in link, in the order they are made; `passed` when all hold.
enum class LinkCheck : std::uint8_t {
  passed = 0,
  too_long = 1,
  prefix = 2,
  unparsable = 3,
  scheme = 4,
  credentials_port_fragment = 5,
  host = 6,
  path = 7,
  query_chars = 8,
  query_pairs = 9,
  code_form = 10,
  state_form = 11,
  state_mismatch = 12,
  expired = 13,
};

struct SignInLink {
  std::string code;
  std::string state;
};

// Checks 4 to 11 on a parsed URL; the failed check or the code and state.
std::variant<LinkCheck, SignInLink> check_link_parts(const UrlParts& url);
// Checks 1 to 11 on the link's text.
std::variant<LinkCheck, SignInLink> check_link_form(std::string_view text);

// The pending sign-in slot and the sign-in generation. The slot's lock is
// held only for short copies and replacements, never across a wait, and the
// callers never hold the session lock with it. Any thread.
class SignInSlot {
 public:
  struct Waiting {
    std::string pairing;
    std::string started_at;
  };

  std::uint64_t generation() const { return generation_.load(); }
  // +1; gives the new value.
  std::uint64_t bump_generation() { return generation_.fetch_add(1) + 1; }

  // Drops whatever the slot held and stores `p`, not yet announced; true when
  // what it dropped was shown to the windows as waiting (an announced sign-in
  // or an exchange).
  bool put(PendingSignIn p);
  // Marks the sign-in of `generation` as announced to the windows, while that
  // generation is still current and the slot holds it; says whether it did.
  bool announce(std::uint64_t generation);
  // Empties the slot; true when it held something.
  bool clear();
  // Empties the slot only while `generation` is still current; true when it held something.
  bool expire(std::uint64_t generation);

  // A pending sign-in young enough at `now` becomes exchanging and is handed out.
  std::optional<PendingSignIn> take(std::uint64_t generation, std::int64_t now_ms);
  struct Taken {
    PendingSignIn sign_in;
    std::uint64_t generation = 0;
  };
  // `take` with the generation read while the slot is locked.
  std::optional<Taken> take_current(std::int64_t now_ms);
  // After an exchange: puts `candidate` back (when young enough) unless the
  // slot holds a newer sign-in or an exchange of another generation.
  void store_back(std::uint64_t generation, std::optional<PendingSignIn> candidate, std::int64_t now_ms);

  // The waiting state, when the slot is exchanging or holds a usable sign-in
  // that has been announced: until then the windows have not been told of it,
  // and its browser may still fail to start.
  std::optional<Waiting> waiting(std::int64_t now_ms) const;
  // The address of a usable pending sign-in.
  std::optional<std::string> reopen_url(std::int64_t now_ms) const;

  struct LinkOutcome {
    bool pending = false;                 // the slot held a pending sign-in
    LinkCheck check = LinkCheck::passed;  // the check that failed, or passed
    std::optional<PendingSignIn> taken;   // set when the link was accepted
    std::string code;
    std::uint64_t generation = 0;
  };
  // Checks a sign-in link against the pending sign-in and, when every check
  // holds, takes it for the exchange. With no pending sign-in nothing is
  // checked (`pending` is false).
  LinkOutcome accept_link(std::string_view link, std::int64_t now_ms);

  // For tests: what the slot holds.
  enum class Kind { empty, pending, exchanging };
  Kind kind() const;

 private:
  struct Exchanging {
    std::string pairing;
    std::string started_at;
    std::uint64_t generation;
  };
  bool clear_locked();

  mutable std::mutex m_;
  std::variant<std::monostate, PendingSignIn, Exchanging> content_;
  bool announced_ = false;  // of the sign-in in content_; an exchange put back keeps it
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace talvoro
