/*
 * Keeps the signed-in session in memory and in the credential store, and sends requests under its
 * access token. A request gets a grant (token plus session generation), is sent, and after a
 * rejected token is retried once with a forced refresh; a second rejection ends the session. The
 * generation changes when a session is installed, restored or removed but not when its tokens are
 * renewed, so a waiting request can tell a renewal from a new sign-in. Changes are made in memory
 * under one lock, numbered there, and written to the store afterwards on a blocking job.
 */
#include "core/src/account/session.h"

#include <limits>

#include "core/src/account/token_store.h"

namespace talvoro {
namespace {

// These two limits meet without a gap: access_token_grant uses a token with 60000 ms or more left,
// and refresh_grant renews one with 59999 ms or less. If they overlapped or left a hole, a token
// sent for renewal could come back unchanged.
constexpr std::int64_t kRefreshAheadMs = 60000;
constexpr std::int64_t kStillValidAfterRefreshMs = 59999;

// a - b without overflow.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    // A subtraction overflows upwards only when b is negative: the largest value minus -1 stays at
    // the largest value.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    // An addition overflows only when both signs agree, so the sign of b tells which end to stop
    // at.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// A 401 without an error code in its body does not count as a rejected token: it causes no refresh
// and goes back to the caller like other replies.
bool rejected_token(const BackendResponse& r) { return r.status == 401 && body_has_error_code(r.body); }

AppError unauthorized() { return app_error_default(AppErrorCode::unauthorized); }
AppError server_error() { return app_error_default(AppErrorCode::server); }

http::Method to_http(ApiMethod m) {
  switch (m) {
    case ApiMethod::get: return http::Method::get;
    case ApiMethod::post: return http::Method::post;
    case ApiMethod::patch: return http::Method::patch;
  }
  return http::Method::get;
}

using TokenGrant = BackendSession::TokenGrant;

// Renews the tokens unless the stored session already has newer ones. It does not take the refresh
// lock itself. Only a refusal by the server signs the user out; a transport failure, an unusable
// reply or another error status leaves the session in place, so a later call can try again.
rt::Task<AppResult<TokenGrant>> refresh_grant(BackendSession& s, std::string caller_token) {
  std::optional<StoredSession> stored;
  std::uint64_t generation = 0;
  {
    // Token and generation are copied under one lock so that they belong together; the block ends
    // before the first co_await, so the lock is not held while the request runs.
    auto guard = s.lock_auth();
    stored = *guard;
    generation = s.session_generation();
  }
  if (!stored) co_return fail(unauthorized());

  rt::TimeSource& time = s.runtime().time();
  // caller_token is the token the caller wants replaced. If the caller has A and the store of this
  // session now holds B with 600000 ms left, B is returned without a request; if it still holds A,
  // a refresh is sent however long A has left.
  const bool needed = stored->access_token == caller_token ||
                      saturating_sub(stored->access_expires_at_ms, time.now_epoch_ms()) <= kStillValidAfterRefreshMs;
  if (!needed) co_return TokenGrant{stored->access_token, generation};  // someone else renewed it

  PreparedRequest request;
  request.method = ApiMethod::post;
  request.url = s.base_url() + "/api/desktop/token/refresh";
  request.body = Json{{"app_version", s.app_version()}, {"refresh_token", stored->refresh_token}};
  auto reply = co_await send_request(s.client(), std::move(request));
  if (!reply.ok()) co_return fail(offline_error());
  const BackendResponse& r = *reply;

  if (is_2xx(r.status)) {
    auto parsed = parse_token_response(r.body);
    if (!parsed.ok() || !token_response_is_valid(*parsed)) co_return fail(server_error());
    StoredSession renewed;
    renewed.access_token = parsed->access_token;
    renewed.refresh_token = parsed->refresh_token;
    renewed.refresh_expires_at = parsed->refresh_expires_at;
    renewed.device_id = parsed->device_id;
    renewed.user = stored->user;  // the reply's "user" is not trusted to change it
    // expires_in counts seconds, so 900 becomes 900000 ms, added to the clock as read after the
    // reply came in.
    renewed.access_expires_at_ms = saturating_add(time.now_epoch_ms(), parsed->expires_in * 1000);
    // The user may have signed out or in again while the request ran. The new tokens are installed
    // only if the refresh token that was sent is still the current one; otherwise they are
    // dropped.
    const auto installed = co_await s.replace_if_refresh_token(stored->refresh_token, renewed);
    if (!installed) co_return fail(unauthorized());
    co_return TokenGrant{renewed.access_token, *installed};
  }
  // The body must carry an error code as well: a bare 403, like a 500, does not end the session.
  if ((r.status == 400 || r.status == 401 || r.status == 403) && body_has_error_code(r.body)) {
    co_await s.sign_out_if_current(stored->refresh_token);
    co_return fail(unauthorized());
  }
  co_return fail(map_backend_error(r.status, r.body, ErrorVariant::normal));
}

// Lets one refresh run at a time. A second caller waits, then refresh_grant reads the session
// again and finds the token already renewed, so two requests that start together cause one
// refresh.
rt::Task<AppResult<TokenGrant>> refresh_grant_with_lock(BackendSession& s, std::string caller_token) {
  auto guard = co_await s.refresh_lock().lock();
  auto result = co_await refresh_grant(s, std::move(caller_token));
  guard.release();
  co_return result;
}

rt::Task<AppResult<TokenGrant>> access_token_grant(BackendSession& s) {
  std::optional<StoredSession> stored;
  std::uint64_t generation = 0;
  {
    auto guard = s.lock_auth();
    stored = *guard;
    generation = s.session_generation();
  }
  if (!stored) co_return fail(unauthorized());
  const std::int64_t now = s.runtime().time().now_epoch_ms();
  // With exactly 60000 ms left the token is still used; with 59999 it is renewed first.
  if (saturating_sub(stored->access_expires_at_ms, now) >= kRefreshAheadMs) {
    co_return TokenGrant{stored->access_token, generation};
  }
  auto renewed = co_await refresh_grant_with_lock(s, stored->access_token);
  // Another session was put in place while this waited for the refresh: its
  // token is not handed to a request that began under the one read above.
  if (renewed.ok() && renewed->generation != generation) co_return fail(unauthorized());
  if (renewed.ok()) co_return renewed;
  // Unauthorized means the session is gone or was refused, so the old token must not be used as a
  // fallback.
  if (renewed.error().code == AppErrorCode::unauthorized) co_return renewed;
  // Other failures, such as being offline, fall back to the old token if it had not expired when
  // this call read the clock: one with 30000 ms left then is still returned.
  if (stored->access_expires_at_ms > now) co_return TokenGrant{stored->access_token, generation};
  co_return renewed;
}

// Holds what is needed to send the same request twice; the token is passed separately because it
// differs on the retry.
struct AuthorisedCall {
  ApiMethod method = ApiMethod::get;
  std::string path;
  std::optional<std::string> etag;  // GET only
  Json body;                        // POST and PATCH only
};

// call is taken by reference and must outlive the await; authorised_exchange keeps it in its own
// frame for both attempts.
rt::Task<AppResult<BackendResponse>> send_call(BackendSession& s, const AuthorisedCall& call, std::string token) {
  if (call.method == ApiMethod::get) {
    auto r = co_await send_get_if_none_match(s, call.path, token, call.etag);
    co_return r;
  }
  auto r = co_await send_with_body(s, call.method, call.path, token, call.body);
  co_return r;
}

// Token, send, and on a 401 with a body code one forced refresh and one retry;
// a second such 401 ends the session the request was made under.
rt::Task<AppResult<BackendResponse>> authorised_exchange(BackendSession& s, AuthorisedCall call) {
  auto grant = co_await access_token_grant(s);
  if (!grant.ok()) co_return fail(grant.error());
  auto first = co_await send_call(s, call, grant->token);
  if (!first.ok() || !rejected_token(*first)) co_return first;

  // Passing the rejected token forces the refresh even if its expiry is far off, since
  // refresh_grant renews when the stored token equals it.
  auto renewed = co_await refresh_grant_with_lock(s, grant->token);
  if (!renewed.ok()) co_return fail(renewed.error());
  // A different session was put in place meanwhile: its token is not sent on
  // behalf of a request that began under another one.
  if (renewed->generation != grant->generation) co_return fail(unauthorized());
  auto second = co_await send_call(s, call, renewed->token);
  if (!second.ok() || !rejected_token(*second)) co_return second;

  std::optional<std::string> refresh_token;
  {
    auto guard = s.lock_auth();
    // The renewal may have changed the refresh token, so it is read again here, and only if the
    // session is still the one this request began under.
    if (guard->has_value() && s.session_generation() == grant->generation) refresh_token = (*guard)->refresh_token;
  }
  // The lock was released above, so sign_out_if_current compares once more and does nothing if the
  // session has changed since.
  if (refresh_token) co_await s.sign_out_if_current(std::move(*refresh_token));
  co_return fail(unauthorized());
}

}  // namespace

// --- BackendSession ---

BackendSession::BackendSession(std::string base_url, std::string app_version, std::shared_ptr<http::Client> client,
                               rt::Runtime& runtime, std::shared_ptr<platform::CredentialEntry> credential_entry,
                               std::shared_ptr<SignOutNote> sign_out_note)
    : base_url_(std::move(base_url)),
      app_version_(std::move(app_version)),
      client_(std::move(client)),
      runtime_(runtime),
      entry_(std::move(credential_entry)),
      note_(std::move(sign_out_note)) {}

std::optional<CurrentUser> BackendSession::current_user_id() {
  std::lock_guard lock(m_);
  if (!session_) return std::nullopt;
  // The id and generation are read under the same lock, so they describe the same session.
  return CurrentUser{session_->user.id, generation_.load()};
}

AuthSnapshot BackendSession::auth_snapshot() {
  std::lock_guard lock(m_);
  if (session_) return AuthSnapshot{AuthSnapshotKind::signed_in, session_->user};
  // ended_ tells the two signed-out states apart: sign_out_if_current sets it, while
  // install_session and remove_session clear it.
  return AuthSnapshot{ended_.load() ? AuthSnapshotKind::expired : AuthSnapshotKind::signed_out, std::nullopt};
}

// Looks for a sign-out note before reading the store, as the stored session may be one the user
// has already left. A session that is read but cannot be used is deleted; one that merely cannot
// be read now is kept for a later start.
BackendSession::Restore BackendSession::restore_stored_session() {
  if (note_ && note_->present()) {
    // The user signed out and the store kept the session (it was locked):
    // whatever it holds now is theirs, not a sign-in for this start. A start
    // without the store deletes nothing, so the note waits for one with it.
    std::lock_guard lock(store_m_);
    // If the delete does not succeed the note stays, so the next start comes through here again
    // instead of restoring the session.
    if (!entry_ || !token_store_delete(entry_.get()).ok()) return Restore::signed_out_kept;
    note_->remove();
    return Restore::signed_out_deleted;
  }
  auto read = token_store_read(entry_.get());
  if (!read.ok()) {
    if (!entry_) return Restore::no_store;
    if (!read.error().damaged) return Restore::unreadable_kept;
    (void)token_store_delete(entry_.get());
    return Restore::damaged_deleted;
  }
  if (!read->has_value()) return Restore::nothing_stored;
  StoredSession& restored = **read;
  // Tokens that cannot travel in a header would fail every request as if the
  // network were down; the entry is as good as damaged.
  if (!is_header_safe_token(restored.access_token) || !is_header_safe_token(restored.refresh_token)) {
    (void)token_store_delete(entry_.get());
    return Restore::damaged_deleted;
  }
  {
    std::lock_guard lock(m_);
    session_ = std::move(restored);
    // Only memory changes: the value came from the store, so no write is numbered for it.
    generation_.fetch_add(1);
  }
  return Restore::restored;
}

// Takes the store lock so that the note is not written in the middle of a save that then removes
// it. False means no note was left.
bool BackendSession::note_sign_out() {
  std::lock_guard lock(store_m_);
  return note_ && note_->write().ok();
}

// The caller holds m_, which gives the numbers the same order as the changes to session_.
BackendSession::StoreWrite BackendSession::next_write_locked(std::optional<StoredSession> value) {
  return StoreWrite{++write_seq_, std::move(value)};
}

void BackendSession::apply_blocking(const StoreWrite& write) {
  std::lock_guard lock(store_m_);
  // Jobs may reach this point out of order. If the delete numbered 2 ran first, the save numbered
  // 1 is skipped here and cannot bring the removed session back.
  if (write.seq <= written_seq_) return;  // a newer change was written already
  // Set before the store is touched, so even a failed write keeps older ones out.
  written_seq_ = write.seq;
  if (write.value) {
    // One retry; the outcome is not reported (the session in memory stands).
    const bool saved = token_store_save(entry_.get(), *write.value).ok() ||
                       token_store_save(entry_.get(), *write.value).ok();
    // The store holds this session now, not the one a sign-out left behind.
    if (saved && note_) note_->remove();
  } else {
    (void)token_store_delete(entry_.get());
  }
}

rt::Task<void> BackendSession::apply(StoreWrite write) {
  // Without a credential entry the session lives in memory only.
  if (!entry_) co_return;
  auto shared = std::make_shared<const StoreWrite>(std::move(write));
  // The job holds this as a plain pointer, so the session object must outlive it.
  auto job = [this, shared] { apply_blocking(*shared); };
  co_await runtime_.run_blocking(std::move(job));
}

// Makes a new sign-in current. still_current is checked under m_, in the same step as the change,
// so a sign-in cancelled in the meantime is not installed; it must not call methods that lock m_.
// An empty function means no check. True says the session is in memory, not that the store took
// it.
rt::Task<bool> BackendSession::install_session(StoredSession session, std::function<bool()> still_current) {
  StoreWrite write;
  {
    std::lock_guard lock(m_);
    if (still_current && !still_current()) co_return false;
    session_ = session;
    generation_.fetch_add(1);
    ended_.store(false);
    write = next_write_locked(std::move(session));
  }
  co_await apply(std::move(write));
  co_return true;
}

// Ends the session without a condition and reports signed_out rather than expired. The new
// generation makes grants handed out earlier stale.
rt::Task<void> BackendSession::remove_session() {
  StoreWrite write;
  {
    std::lock_guard lock(m_);
    session_.reset();
    generation_.fetch_add(1);
    ended_.store(false);
    write = next_write_locked(std::nullopt);
  }
  co_await apply(std::move(write));
}

// Ends the session only if it still has this refresh token, so a late refusal cannot sign out a
// newer session. The state afterwards is expired.
rt::Task<void> BackendSession::sign_out_if_current(std::string refresh_token) {
  StoreWrite write;
  {
    std::lock_guard lock(m_);
    if (!session_ || session_->refresh_token != refresh_token) co_return;
    session_.reset();
    generation_.fetch_add(1);
    ended_.store(true);
    write = next_write_locked(std::nullopt);
  }
  co_await apply(std::move(write));
}

// sent_refresh is a reference used under the lock, so the caller keeps the string alive across the
// await. Nothing is returned when the session has moved on.
rt::Task<std::optional<std::uint64_t>> BackendSession::replace_if_refresh_token(const std::string& sent_refresh,
                                                                                StoredSession renewed) {
  StoreWrite write;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m_);
    if (!session_ || session_->refresh_token != sent_refresh) co_return std::nullopt;
    session_ = renewed;
    // The generation is not raised: renewed tokens belong to the same sign-in, and raising it
    // would make requests under way fail as unauthorized.
    generation = generation_.load();
    write = next_write_locked(std::move(renewed));
  }
  co_await apply(std::move(write));
  co_return generation;
}

// --- one exchange ---

http::Headers auth_headers(std::optional<std::string_view> token) {
  if (!token) return {};
  return {{"Authorization", "Bearer " + std::string(*token)}, {"X-Talvoro-Token", std::string(*token)}};
}

// The first ETag header decides. A value with a control character other than tab, or with a byte
// above 126, counts as no tag, since it would later be sent back as If-None-Match.
std::optional<std::string> etag_of(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "etag")) continue;
    for (unsigned char c : value) {
      if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

rt::Task<Result<BackendResponse, http::TransportFailure>> send_request(http::Client& client,
                                                                      PreparedRequest request) {
  http::Request out;
  out.method = to_http(request.method);
  out.url = std::move(request.url);
  out.headers = std::move(request.headers);
  if (request.body) {
    bool has_type = false;
    for (const auto& h : out.headers) has_type = has_type || ascii_iequals(h.first, "content-type");
    // Added only when there is a body and the caller has set no type of its own.
    if (!has_type) out.headers.emplace_back("Content-Type", "application/json");
    out.body = to_compact(*request.body);
  }
  auto reply = co_await client.send(std::move(out));
  // Only transport failures are errors here; a 404 or 500 is returned as a normal reply with its
  // status.
  if (!reply.ok()) co_return Unexpected{reply.error()};
  BackendResponse r;
  r.status = reply->status;
  r.etag = etag_of(reply->headers);
  r.body = std::move(reply->body);
  co_return r;
}

rt::Task<AppResult<BackendResponse>> send_get_if_none_match(BackendSession& s, std::string_view path,
                                                            std::string_view token,
                                                            std::optional<std::string> etag) {
  PreparedRequest request;
  request.method = ApiMethod::get;
  request.url = s.base_url() + std::string(path);
  request.headers = auth_headers(token);
  if (etag) request.headers.emplace_back("If-None-Match", std::move(*etag));
  auto reply = co_await send_request(s.client(), std::move(request));
  if (!reply.ok()) co_return fail(offline_error());
  co_return std::move(*reply);
}

rt::Task<AppResult<BackendResponse>> send_with_body(BackendSession& s, ApiMethod method, std::string_view path,
                                                    std::string_view token, Json body) {
  PreparedRequest request;
  request.method = method;
  request.url = s.base_url() + std::string(path);
  request.headers = auth_headers(token);
  request.body = std::move(body);
  auto reply = co_await send_request(s.client(), std::move(request));
  if (!reply.ok()) co_return fail(offline_error());
  co_return std::move(*reply);
}

// --- tokens ---

rt::Task<AppResult<std::string>> get_access_token(BackendSession& s) {
  auto grant = co_await access_token_grant(s);
  if (!grant.ok()) co_return fail(grant.error());
  co_return std::move(grant->token);
}

// Public form of the locked refresh: it drops the generation, so the caller cannot tell from the
// result whether another session took over.
rt::Task<AppResult<std::string>> refresh_with_lock(BackendSession& s, std::string caller_token) {
  auto grant = co_await refresh_grant_with_lock(s, std::move(caller_token));
  if (!grant.ok()) co_return fail(grant.error());
  co_return std::move(grant->token);
}

// Does not take the refresh lock; two such calls at once, made without it, can both send the same
// refresh token.
rt::Task<AppResult<std::string>> refresh_session(BackendSession& s, std::string caller_token) {
  auto grant = co_await refresh_grant(s, std::move(caller_token));
  if (!grant.ok()) co_return fail(grant.error());
  co_return std::move(grant->token);
}

// Sends the request directly instead of through authorised_exchange, so a 401 starts no refresh.
// The token comes as an argument, which lets this run after the session was removed, and the
// outcome is ignored.
rt::Task<void> revoke_session(BackendSession& s, std::string access_token) {
  PreparedRequest request;
  request.method = ApiMethod::post;
  request.url = s.base_url() + "/api/desktop/token/revoke";
  request.headers = auth_headers(access_token);
  request.body = Json::object();
  (void)co_await send_request(s.client(), std::move(request));
}

// --- authorised requests ---

rt::Task<AppResult<JsonFetch>> get_json_etag(BackendSession& s, std::string path, std::optional<std::string> etag) {
  AuthorisedCall call;
  call.method = ApiMethod::get;
  call.path = std::move(path);
  call.etag = std::move(etag);
  auto reply = co_await authorised_exchange(s, std::move(call));
  if (!reply.ok()) co_return fail(reply.error());
  BackendResponse& r = *reply;
  // Has to come before the other checks: 304 is outside 2xx and would be mapped to an error, and
  // there is no new value to parse.
  if (r.status == 304) co_return JsonFetch{true, Json(), std::nullopt};
  if (is_2xx(r.status)) {
    auto value = parse_json(r.body);
    // A success status with a body that is not JSON is reported as a server error.
    if (!value.ok()) co_return fail(server_error());
    co_return JsonFetch{false, std::move(*value), std::move(r.etag)};
  }
  co_return fail(map_backend_error(r.status, r.body, ErrorVariant::normal));
}

rt::Task<AppResult<JsonReply>> send_authorized(BackendSession& s, ApiMethod method, std::string path, Json body) {
  AuthorisedCall call;
  call.method = method;
  call.path = std::move(path);
  call.body = std::move(body);
  auto reply = co_await authorised_exchange(s, std::move(call));
  if (!reply.ok()) co_return fail(reply.error());
  BackendResponse& r = *reply;
  if (is_2xx(r.status)) {
    auto value = parse_json(r.body);
    // The body is parsed for each 2xx status, so an empty one such as a 204 would carry has to get
    // through parse_json as well.
    if (!value.ok()) co_return fail(server_error());
    co_return JsonReply{r.status, std::move(*value)};
  }
  co_return fail(map_backend_error(r.status, r.body, ErrorVariant::normal));
}

// Leaves the status and body to the caller: a 404 or 500 arrives as a value, and only a failed
// transport or authorisation is an error.
rt::Task<AppResult<BackendResponse>> send_authorized_raw(BackendSession& s, ApiMethod method, std::string path,
                                                         Json body) {
  AuthorisedCall call;
  call.method = method;
  call.path = std::move(path);
  call.body = std::move(body);
  co_return co_await authorised_exchange(s, std::move(call));
}

}  // namespace talvoro
