/*
 * Builds a browser sign-in, checks what comes back from the browser, and guards the single slot
 * that holds the attempt. begin_sign_in draws the secrets and the address; the reply arrives as a
 * typed code or as a link whose state must match the pending one. The slot moves from empty to
 * pending to exchanging, and a failed exchange may put the sign-in back. The content and the
 * announced flag change only under the slot's mutex, while the atomic generation tells one attempt
 * from the next. A new attempt must bump the generation before it calls put, or a stale expiry
 * could empty the slot it just filled.
 */
#include "core/src/account/signin.h"

#include <cassert>
#include <limits>

#include <sodium.h>

#include "core/src/base/ids.h"
#include "core/src/account/pkce.h"
#include "core/src/base/time_format.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

constexpr std::size_t kMaxLinkBytes = 512;
constexpr std::size_t kMaxCodeInputBytes = 512;
constexpr std::size_t kCodeBytes = 43;
constexpr std::string_view kLinkPrefix = "talvoro://";

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The length is counted in bytes, which equals characters here because the accepted code is plain
// ASCII.
bool is_code(std::string_view s) { return s.size() == kCodeBytes && !has_non_id_char(s); }

}  // namespace

std::int64_t sign_in_age_ms(std::int64_t now_ms, std::int64_t started_ms) {
  std::int64_t age = 0;
  // Subtraction overflows only when the signs differ, so the sign of the start decides the limit:
  // a negative start means the true age is too large, otherwise it is too small. For example, the
  // int64 maximum minus -1 gives the maximum.
  if (__builtin_sub_overflow(now_ms, started_ms, &age)) {
    return started_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return age;
}

bool sign_in_usable(const PendingSignIn& p, std::int64_t now_ms) {
  // Same as age < 600 000: 599 999 passes and 600 000 does not. A negative age, from a clock set
  // back, passes too.
  return sign_in_age_ms(now_ms, p.started_ms) <= kSignInLifetimeMs - 1;
}

std::string sign_in_address(std::string_view base_url, std::string_view challenge, std::string_view state,
                            std::string_view device_name) {
  auto url = parse_url(std::string(base_url) + "/desktop/masuk");
  assert(url && "the base URL was validated at start-up");
  // With NDEBUG the assert vanishes, and a base URL that does not parse then yields an empty
  // address.
  if (!url) return {};
  url->query = form_urlencode_pairs({{"challenge", std::string(challenge)},
                                     {"state", std::string(state)},
                                     {"perangkat", std::string(device_name)},
                                     {"platform", "windows"}});
  url->fragment.reset();
  return serialize_url(*url);
}

Result<PendingSignIn> begin_sign_in(platform::RandomSource& random, std::string_view base_url,
                                    std::string_view device_name, std::int64_t now_ms) {
  // 32 bytes are 256 bits, which take 43 base64url characters without padding; the 24 bytes of the
  // state give exactly 32. The verifier is drawn first, an order the tests depend on with their
  // counting random source.
  auto verifier = random_base64url(random, 32);
  if (!verifier) return fail(verifier.error());
  auto state = random_base64url(random, 24);
  if (!state) return fail(state.error());
  // Must be computed before the verifier is moved into `p`. The address carries this challenge,
  // while the verifier itself stays in the pending sign-in for the exchange.
  const std::string challenge = pkce_challenge(*verifier);
  PendingSignIn p;
  p.pairing = pairing_code(challenge);
  p.sign_in_url = sign_in_address(base_url, challenge, *state, device_name);
  p.verifier = std::move(verifier).value();
  p.state = std::move(state).value();
  p.started_at = format_iso8601_ms(now_ms);
  p.started_ms = now_ms;
  return p;
}

AppResult<std::string> check_typed_code(std::string_view text) {
  // Measured before trimming, so surrounding spaces count: a 43-byte code with 469 spaces is 512
  // bytes and passes, one more space fails.
  if (text.size() > kMaxCodeInputBytes) return fail(AppErrorCode::invalid_code, kCodeTooLongText);
  std::string code = unicode::trim(text);
  if (!is_code(code)) return fail(AppErrorCode::invalid_code, kCodeFormText);
  return code;
}

bool has_non_unreserved_char(std::string_view text) {
  for (char c : text) {
    if (!is_unreserved(c)) return true;
  }
  return false;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // A length difference returns at once, so the timing hides the content but not the length. The
  // empty case is answered separately because an empty view may have a null data pointer.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::variant<LinkCheck, SignInLink> check_link_parts(const UrlParts& url) {
  if (url.scheme != "talvoro") return LinkCheck::scheme;
  if (!url.username.empty() || !url.password.empty() || url.port || url.fragment) {
    return LinkCheck::credentials_port_fragment;
  }
  if (url.host != "auth") return LinkCheck::host;
  if (!url.path.empty() && url.path != "/") return LinkCheck::path;
  // A link with no "?" at all fails here, while a bare "?" gives a present but empty query and
  // fails later as query_pairs.
  if (!url.query || url.query->find_first_of("%+") != std::string::npos) return LinkCheck::query_chars;

  // application/x-www-form-urlencoded pairs; with "%" and "+" ruled out the
  // names and values need no decoding.
  std::optional<std::string_view> code;
  std::optional<std::string_view> state;
  std::string_view rest = *url.query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Empty pieces are skipped, so "code=A&&state=B" reads as two pairs.
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    std::optional<std::string_view>* slot = name == "code" ? &code : name == "state" ? &state : nullptr;
    // An unknown name or a second use of a known one rejects the link, so there is never a choice
    // between two values. A bare "code" without "=" fills its slot with an empty value and fails
    // below as code_form.
    if (slot == nullptr || slot->has_value()) return LinkCheck::query_pairs;
    *slot = value;
  }
  if (!code || !state) return LinkCheck::query_pairs;
  if (!is_code(*code)) return LinkCheck::code_form;
  if (state->size() < 8 || state->size() > 128 || has_non_unreserved_char(*state)) return LinkCheck::state_form;
  return SignInLink{std::string(*code), std::string(*state)};
}

std::variant<LinkCheck, SignInLink> check_link_form(std::string_view text) {
  if (text.size() > kMaxLinkBytes) return LinkCheck::too_long;
  if (text.size() < kLinkPrefix.size() || text.substr(0, kLinkPrefix.size()) != kLinkPrefix) {
    return LinkCheck::prefix;
  }
  const auto url = parse_url(text);
  if (!url) return LinkCheck::unparsable;
  return check_link_parts(*url);
}

// --- the slot ---------------------------------------------------------------

bool SignInSlot::put(PendingSignIn p) {
  std::lock_guard lock(m_);
  // Worked out before the replacement, which destroys the old content. An unannounced pending
  // sign-in gives false, since the windows were never told of it.
  const bool shown = std::holds_alternative<Exchanging>(content_) ||
                     (announced_ && std::holds_alternative<PendingSignIn>(content_));
  content_ = std::move(p);
  announced_ = false;
  return shown;
}

bool SignInSlot::announce(std::uint64_t generation) {
  std::lock_guard lock(m_);
  if (generation_.load() != generation || std::holds_alternative<std::monostate>(content_)) return false;
  announced_ = true;
  return true;
}

bool SignInSlot::clear() {
  std::lock_guard lock(m_);
  return clear_locked();
}

// The caller must hold `m_`; std::mutex is not recursive, so locking again here would deadlock.
bool SignInSlot::clear_locked() {
  const bool held = !std::holds_alternative<std::monostate>(content_);
  content_ = std::monostate{};
  announced_ = false;
  return held;
}

bool SignInSlot::expire(std::uint64_t generation) {
  // Checked under the lock: a sign-in begun meanwhile bumps the generation
  // before it puts its own entry, so this never empties a newer sign-in.
  std::lock_guard lock(m_);
  if (generation_.load() != generation) return false;
  return clear_locked();
}

std::optional<PendingSignIn> SignInSlot::take(std::uint64_t generation, std::int64_t now_ms) {
  std::lock_guard lock(m_);
  auto* p = std::get_if<PendingSignIn>(&content_);
  // A sign-in that is too old is refused but left in place; removing it is up to expire, clear or
  // the next put.
  if (p == nullptr || !sign_in_usable(*p, now_ms)) return std::nullopt;
  // Moved out first, because assigning Exchanging destroys the object `p` points to. The entry
  // then copies its texts from `taken`, so waiting can still show them during the exchange.
  PendingSignIn taken = std::move(*p);
  content_ = Exchanging{taken.pairing, taken.started_at, generation};
  return taken;
}

std::optional<SignInSlot::Taken> SignInSlot::take_current(std::int64_t now_ms) {
  std::lock_guard lock(m_);
  auto* p = std::get_if<PendingSignIn>(&content_);
  if (p == nullptr || !sign_in_usable(*p, now_ms)) return std::nullopt;
  const std::uint64_t generation = generation_.load();
  Taken taken{std::move(*p), generation};
  content_ = Exchanging{taken.sign_in.pairing, taken.sign_in.started_at, generation};
  return taken;
}

void SignInSlot::store_back(std::uint64_t generation, std::optional<PendingSignIn> candidate,
                            std::int64_t now_ms) {
  std::lock_guard lock(m_);
  const auto* ex = std::get_if<Exchanging>(&content_);
  // An empty slot also accepts the candidate. A pending sign-in is never overwritten, as it can
  // only have been put there after this exchange began.
  const bool ours = std::holds_alternative<std::monostate>(content_) || (ex && ex->generation == generation);
  if (!ours) return;
  if (candidate && sign_in_age_ms(now_ms, candidate->started_ms) < kSignInLifetimeMs) {
    // `announced_` is left alone, so a sign-in that was already shown reads as waiting again
    // without a new announcement.
    content_ = std::move(*candidate);
  } else {
    content_ = std::monostate{};
  }
}

std::optional<SignInSlot::Waiting> SignInSlot::waiting(std::int64_t now_ms) const {
  std::lock_guard lock(m_);
  // No age check here: an exchange that began in time still reads as waiting after the lifetime
  // has passed.
  if (const auto* ex = std::get_if<Exchanging>(&content_)) return Waiting{ex->pairing, ex->started_at};
  if (const auto* p = std::get_if<PendingSignIn>(&content_); p && announced_ && sign_in_usable(*p, now_ms)) {
    return Waiting{p->pairing, p->started_at};
  }
  return std::nullopt;
}

std::optional<std::string> SignInSlot::reopen_url(std::int64_t now_ms) const {
  std::lock_guard lock(m_);
  if (const auto* p = std::get_if<PendingSignIn>(&content_); p && sign_in_usable(*p, now_ms)) {
    return p->sign_in_url;
  }
  return std::nullopt;
}

SignInSlot::LinkOutcome SignInSlot::accept_link(std::string_view link, std::int64_t now_ms) {
  LinkOutcome out;
  std::lock_guard lock(m_);
  auto* p = std::get_if<PendingSignIn>(&content_);
  // `check` still holds its default `passed` on this path, so callers must look at `pending` or
  // `taken` before trusting it.
  if (p == nullptr) return out;
  out.pending = true;
  auto form = check_link_form(link);
  if (auto* failed = std::get_if<LinkCheck>(&form)) {
    out.check = *failed;
    return out;
  }
  auto& parsed = std::get<SignInLink>(form);
  // The state is compared before the age, so a link with the wrong state reports state_mismatch
  // even when the sign-in has expired. Each failure up to the take leaves the sign-in pending, and
  // a correct link can still follow.
  if (!constant_time_equals(parsed.state, p->state)) {
    out.check = LinkCheck::state_mismatch;
    return out;
  }
  if (sign_in_age_ms(now_ms, p->started_ms) >= kSignInLifetimeMs) {
    out.check = LinkCheck::expired;
    return out;
  }
  out.generation = generation_.load();
  PendingSignIn taken = std::move(*p);
  content_ = Exchanging{taken.pairing, taken.started_at, out.generation};
  out.taken = std::move(taken);
  out.code = std::move(parsed.code);
  return out;
}

SignInSlot::Kind SignInSlot::kind() const {
  std::lock_guard lock(m_);
  if (std::holds_alternative<PendingSignIn>(content_)) return Kind::pending;
  if (std::holds_alternative<Exchanging>(content_)) return Kind::exchanging;
  return Kind::empty;
}

}  // namespace talvoro
