#include "src/account/auth.h"

#include <limits>

#include "core/src/account/backend_error.h"
#include "core/src/account/device.h"
#include "core/src/account/stored_session.h"
#include "core/src/account/token_store.h"

namespace talvoro {
namespace {

constexpr rt::Duration kSignInExpiry = std::chrono::seconds(600);
constexpr std::int64_t kRefreshBeforeRevokeMs = 59'999;
// Written over a stored session that could not be deleted: it does not read as
// a session, so the next start treats the entry as damaged and stays signed out.
constexpr std::string_view kSignedOutMarker = R"({"signed_out":true})";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

AppError server_error() { return app_error_default(AppErrorCode::server); }

}  // namespace

AuthService::AuthService(AuthDeps deps) : d_(std::move(deps)) {}

void AuthService::stop() {
  std::lock_guard lock(tasks_m_);
  for (const auto& t : tasks_) t.abort();
}

void AuthService::spawn(rt::Task<void> task) {
  auto handle = d_.session.runtime().spawn(std::move(task));
  std::lock_guard lock(tasks_m_);
  std::erase_if(tasks_, [](const rt::TaskHandle& t) { return t.finished(); });
  tasks_.push_back(std::move(handle));
}

std::uint64_t AuthService::next_generation() {
  std::lock_guard lock(announce_m_);
  return slot_.bump_generation();
}

std::int64_t AuthService::now_ms() const { return d_.session.runtime().time().now_epoch_ms(); }

// --- auth state ---------------------------------------------------------------

AuthState AuthService::current_auth_state() {
  // The slot's lock is released before the session lock is taken.
  if (auto waiting = slot_.waiting(now_ms())) return AuthWaiting{waiting->pairing, waiting->started_at};
  const AuthSnapshot snap = d_.session.auth_snapshot();
  switch (snap.kind) {
    case AuthSnapshotKind::signed_in:
      return AuthSignedIn{user_info_to_json(*snap.user)};
    case AuthSnapshotKind::expired:
      return AuthExpired{};
    case AuthSnapshotKind::signed_out:
      break;
  }
  return AuthSignedOut{};
}

void AuthService::emit_auth_changed(const AuthState& state) {
  d_.events.emit_all("auth:changed", auth_state_text(state));
}

void AuthService::notify_session_expired_once() {
  // The check and the notice are one step for a sign-in completing beside
  // them: its announcement and the binding of its cache wait, so the windows
  // never hear "expired" after the new person's "signed_in", nor is their
  // cache cleared under them.
  std::lock_guard lock(announce_m_);
  if (d_.session.auth_snapshot().kind != AuthSnapshotKind::expired) return;
  if (expired_notified_.exchange(true)) return;
  d_.cache.clear();
  emit_auth_changed(AuthExpired{});
}

void AuthService::bind_cache() {
  std::optional<CacheOwner> owner;
  if (auto user = d_.session.current_user_id()) owner = CacheOwner{user->user_id, user->generation};
  (void)d_.cache.ensure_owner(owner);
}

// --- browser sign-in ------------------------------------------------------------

rt::Task<AppResult<void>> AuthService::open_in_browser(std::string url) {
  Status opened = fail("tidak ada pembuka");
  if (d_.open_in_shell) {
    // A named callable: GCC 12 mishandles temporaries with captures inside co_await.
    auto open = [open = d_.open_in_shell, url = std::move(url)] { return open(url); };
    opened = co_await d_.session.runtime().run_blocking(std::move(open));
  }
  if (!opened.ok()) co_return fail(AppErrorCode::server, kBrowserFailedText);
  co_return AppResult<void>{};
}

rt::NowOrLater<AppResult<std::string>> AuthService::sign_in() {
  const std::string device = sanitize_device_name(d_.host.host_name());
  auto begun = begin_sign_in(d_.random, d_.session.base_url(), device, now_ms());
  if (!begun) return AppResult<std::string>(fail(server_error()));
  PendingSignIn p = std::move(begun).value();
  AuthWaiting waiting{p.pairing, p.started_at};
  std::string url = p.sign_in_url;

  const std::uint64_t generation = next_generation();
  const bool replaced_shown = slot_.put(std::move(p));
  return finish_sign_in(std::move(url), std::move(waiting), generation, replaced_shown);
}

rt::Task<AppResult<std::string>> AuthService::finish_sign_in(std::string url, AuthWaiting waiting,
                                                             std::uint64_t generation, bool replaced_shown) {
  auto opened = co_await open_in_browser(std::move(url));
  // A cancel or a newer start while the browser started owns the slot and
  // what is announced; this one only answers its caller, and tells the
  // windows when the sign-in they showed went with it.
  if (!opened) {
    {
      std::lock_guard lock(announce_m_);
      if (slot_.expire(generation) && replaced_shown) emit_auth_changed(current_auth_state());
    }
    co_return fail(opened.error());
  }
  // Until now the windows were told nothing, and the state they ask for is
  // the one before this sign-in.
  bool announced = false;
  {
    std::lock_guard lock(announce_m_);
    if (slot_.announce(generation)) {
      d_.session.clear_session_ended();
      emit_auth_changed(waiting);
      announced = true;
    }
  }
  if (announced) spawn(expire_pending_sign_in(generation));
  co_return waiting.pairing;
}

rt::NowOrLater<AppResult<void>> AuthService::reopen_browser() {
  auto url = slot_.reopen_url(now_ms());
  if (!url) return AppResult<void>(fail(AppErrorCode::no_pending_sign_in, kNoPendingSignInText));
  return open_in_browser(std::move(*url));
}

void AuthService::cancel() {
  next_generation();
  slot_.clear();
  d_.session.clear_session_ended();
  emit_auth_changed(current_auth_state());
}

rt::Task<void> AuthService::expire_pending_sign_in(std::uint64_t generation) {
  co_await d_.session.runtime().sleep_for(kSignInExpiry);
  std::lock_guard lock(announce_m_);
  if (slot_.expire(generation)) emit_auth_changed(current_auth_state());
}

// --- completion -------------------------------------------------------------------

rt::Task<AppResult<void>> AuthService::submit_code(std::string text) {
  auto code = check_typed_code(text);
  if (!code) co_return fail(code.error());
  auto taken = slot_.take_current(now_ms());
  if (!taken) co_return fail(AppErrorCode::no_pending_sign_in, kNoPendingSignInText);
  auto result = co_await exchange_sign_in_code(std::move(taken->sign_in), std::move(code).value(), taken->generation);
  co_return result;
}

void AuthService::handle_deep_link(std::string_view link) {
  auto outcome = slot_.accept_link(link, now_ms());
  d_.windows.show_main_or_onboarding();
  if (!outcome.taken) return;
  spawn(sign_in_task(std::move(outcome.code), std::move(*outcome.taken), outcome.generation));
}

rt::Task<void> AuthService::sign_in_task(std::string code, PendingSignIn taken, std::uint64_t generation) {
  auto result = co_await exchange_sign_in_code(std::move(taken), std::move(code), generation);
  if (result.ok()) co_return;
  if (slot_.generation() == generation && !d_.session.current_user_id()) {
    d_.events.emit_all("auth:error", serialize_app_error_text(result.error()));
  }
  d_.windows.show_main_or_onboarding();
}

rt::Task<AppResult<void>> AuthService::exchange_sign_in_code(PendingSignIn taken, std::string code,
                                                             std::uint64_t generation) {
  BackendSession& s = d_.session;
  std::optional<AppError> failure;
  std::optional<UserInfo> user;
  {
    // A refresh, a sign-out and an exchange never overlap.
    auto refresh_guard = co_await s.refresh_lock().lock();
    PreparedRequest request;
    request.method = ApiMethod::post;
    request.url = s.base_url() + "/api/desktop/token";
    request.headers = auth_headers(std::nullopt);
    // Member names in byte order, which is also the contract's order.
    request.body = Json{{"app_version", s.app_version()}, {"code", code}, {"code_verifier", taken.verifier}};
    auto reply = co_await send_request(s.client(), std::move(request));
    if (!reply.ok()) {
      failure = offline_error();
    } else if (!is_2xx(reply->status)) {
      failure = map_backend_error(reply->status, reply->body, ErrorVariant::sign_in);
    } else {
      auto tokens = parse_token_response(reply->body);
      if (!tokens.ok() || !token_response_is_valid(*tokens) || !tokens->user) {
        failure = server_error();
      } else {
        StoredSession fresh;
        fresh.access_token = tokens->access_token;
        fresh.refresh_token = tokens->refresh_token;
        fresh.refresh_expires_at = tokens->refresh_expires_at;
        fresh.device_id = tokens->device_id;
        fresh.user = *tokens->user;
        fresh.access_expires_at_ms = saturating_add(now_ms(), tokens->expires_in * 1000);
        const std::string access = fresh.access_token;
        const bool installed =
            co_await s.install_session(std::move(fresh), [this, generation] { return slot_.generation() == generation; });
        if (installed) {
          user = *tokens->user;
        } else {
          // Cancelled, replaced or signed out while the request ran: these
          // tokens must not outlive the attempt.
          co_await revoke_session(s, access);
          failure = app_error_new(AppErrorCode::no_pending_sign_in, kSignInCancelledText);
        }
      }
    }
    refresh_guard.release();
  }

  if (failure) {
    if (failure->code == AppErrorCode::offline) d_.net.set_net_online(false);
    std::optional<PendingSignIn> candidate;
    if (!s.current_user_id() && slot_.generation() == generation) candidate = std::move(taken);
    slot_.store_back(generation, std::move(candidate), now_ms());
    co_return fail(*failure);
  }

  next_generation();
  slot_.store_back(generation, std::nullopt, now_ms());
  d_.net.set_net_online(true);
  {
    std::lock_guard lock(announce_m_);
    expired_notified_.store(false);
    bind_cache();
    emit_auth_changed(AuthSignedIn{user_info_to_json(*user)});
  }
  if (d_.onboarding_done && d_.onboarding_done()) {
    d_.windows.finish_onboarding();
  } else {
    d_.windows.bring_onboarding_forward();
  }
  if (d_.refresh_catalog) d_.refresh_catalog();
  co_return AppResult<void>{};
}

// --- sign-out ---------------------------------------------------------------------

bool AuthService::make_sign_out_stick() {
  platform::CredentialEntry* entry = d_.session.credential_entry();
  if (entry == nullptr) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto left = entry->get();
    if (!left.ok() && left.error() == platform::CredentialFailure::no_entry) return true;
    if (token_store_delete(entry).ok()) {
      auto again = entry->get();
      if (!again.ok() && again.error() == platform::CredentialFailure::no_entry) return true;
    }
  }
  // The store will not delete it: overwrite the session so it cannot come back.
  if (entry->set(kSignedOutMarker).ok()) return true;
  // Nor overwrite it (a locked keyring): a note beside it keeps the next
  // start from signing this user in again.
  return d_.session.note_sign_out();
}

rt::Task<void> AuthService::sign_out() {
  BackendSession& s = d_.session;
  d_.recording.stop_level_monitor();
  co_await d_.recording.finish_recording();
  d_.recording.reset_live_state();

  next_generation();
  slot_.clear();

  bool credential_gone = true;
  {
    auto refresh_guard = co_await s.refresh_lock().lock();
    std::optional<StoredSession> held;
    {
      auto guard = s.lock_auth();
      held = *guard;
    }
    if (held) {
      std::string token = held->access_token;
      // A token about to expire is renewed first, so the revocation is accepted.
      if (saturating_sub(held->access_expires_at_ms, now_ms()) <= kRefreshBeforeRevokeMs) {
        auto renewed = co_await refresh_session(s, token);
        if (renewed.ok()) token = *renewed;
      }
      co_await revoke_session(s, token);
    }
    co_await s.remove_session();
    credential_gone = co_await s.runtime().run_blocking([this] { return make_sign_out_stick(); });
    refresh_guard.release();
  }
  // A start that passed its signed-in check while the revocation was on its
  // way has its recording running now: it is finished too, so it does not go
  // on recording for whoever comes next, and waits for its user.
  if (d_.recording.recording_running()) {
    co_await d_.recording.finish_recording();
    d_.recording.reset_live_state();
  }

  {
    std::lock_guard lock(announce_m_);
    d_.cache.clear();
    emit_auth_changed(AuthSignedOut{});
  }
  if (!credential_gone) {
    d_.events.emit_all("auth:error", serialize_app_error_text(app_error_new(AppErrorCode::server, kCredentialKeptText)));
  }
  for (std::string_view label : {"main", "tray", "pil", "live"}) d_.windows.hide(label);
  d_.windows.show_onboarding();
  d_.recording.emit_upload_changed();
}

}  // namespace talvoro
