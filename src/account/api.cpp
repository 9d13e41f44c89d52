/*
 * Runs the account and meeting commands against the backend and keeps the response cache in step.
 * The three reads share one helper that fetches, prepares and caches the reply, and turns to the
 * cached copy only when the backend is offline. The two edits check the id and then the payload
 * before sending, and after a success change the cached meeting if there is one. Each request
 * notes the cache owner before it first waits, because the signed-in user can change while the
 * reply is on its way.
 */
#include "src/account/api.h"

#include <functional>

#include "core/src/account/connectivity.h"
#include "core/src/account/meeting_data.h"
#include "core/src/base/time_format.h"

namespace talvoro {
namespace {

std::optional<CacheOwner> owner_of(const std::optional<CurrentUser>& user) {
  if (!user) return std::nullopt;
  return CacheOwner{user->user_id, user->generation};
}

using Prepare = AppResult<Json> (*)(const Json&);

// The three reads: fresh data (cached on the way), or the cached copy when
// the backend cannot be reached.
rt::Task<AppResult<CachedResponse>> cached_read(AuthService& auth, std::string path, CacheKey key, Prepare prepare) {
  // Taken before the request, so the reply is filed under the user who asked and not under one who
  // signed in meanwhile.
  const std::optional<CacheOwner> user = owner_of(auth.session().current_user_id());
  auto fetched = co_await get_json_etag(auth.session(), std::move(path));
  std::optional<AppError> error;
  if (fetched.ok() && !fetched->not_modified) {
    // Set before the body is prepared: even a reply that prepare refuses shows that the backend
    // was reached.
    auth.net().set_net_online(true);
    auto data = prepare(fetched->value);
    // Returning here leaves the earlier cached copy untouched.
    if (!data) co_return fail(data.error());
    CachedResponse fresh{std::move(data).value(), false, format_iso8601_ms(auth.now_ms())};
    // A failed cache write is ignored, since the caller still gets the fresh data.
    if (user) (void)auth.cache().write(*user, key, fresh.data, fresh.fetched_at);
    co_return fresh;
  }
  // A `not_modified` reply is not answered from the cache: it becomes a server error and takes the
  // default branch below, which still marks the net online.
  error = fetched.ok() ? app_error_default(AppErrorCode::server) : fetched.error();
  switch (error->code) {
    case AppErrorCode::offline:
      auth.net().set_net_online(false);
      if (user) {
        // Without a user or a cached copy, the offline error itself is returned.
        if (auto cached = auth.cache().read(*user, key)) co_return std::move(*cached);
      }
      break;
    case AppErrorCode::unauthorized:
      // A refused session never falls back to cached data, and the online flag stays as it was.
      auth.notify_session_expired_once();
      break;
    default:
      auth.net().set_net_online(true);
      break;
  }
  co_return fail(*error);
}

// After a successful edit: the cached meeting, changed by `change`, written
// back while the same session still owns it.
void update_cached_meeting(AuthService& auth, const std::optional<CacheOwner>& user, const std::string& id,
                           const std::function<Json(Json)>& change) {
  if (!user) return;
  // The edit was awaited, so a sign-out or another sign-in may have come in between; the old
  // user's meeting must not be written then.
  if (owner_of(auth.session().current_user_id()) != user) return;
  auto entry = auth.cache().read(*user, CacheKey::meeting(id));
  // An edit never creates an entry, because `change` needs a whole meeting to work on.
  if (!entry) return;
  (void)auth.cache().write(*user, CacheKey::meeting(id), change(std::move(entry->data)),
                           format_iso8601_ms(auth.now_ms()));
}

}  // namespace

rt::Task<AppResult<CachedResponse>> api_me(AuthService& auth) {
  auto r = co_await cached_read(auth, "/api/desktop/v1/me", CacheKey::me(), &prepare_me_reply);
  co_return r;
}

rt::Task<AppResult<CachedResponse>> api_meetings(AuthService& auth) {
  auto r = co_await cached_read(auth, "/api/desktop/v1/meetings?limit=50", CacheKey::meetings(),
                                &prepare_meetings_reply);
  co_return r;
}

rt::Task<AppResult<CachedResponse>> api_meeting(AuthService& auth, std::string id) {
  auto path = meeting_path(id);
  // A bad id ends here, before the request and the cache, so it gives not_found even when offline.
  if (!path) co_return fail(AppErrorCode::not_found, kMeetingNotFoundText);
  auto r = co_await cached_read(auth, std::move(*path), CacheKey::meeting(id), &prepare_meeting_reply);
  co_return r;
}

rt::Task<AppResult<Json>> api_patch_speakers(AuthService& auth, std::string id, Json speakers) {
  auto path = meeting_path(id, "/speakers");
  // The id is checked before the payload: when both are bad, the caller gets not_found.
  if (!path) co_return fail(AppErrorCode::not_found, kEditNotFoundText);
  if (!speaker_map_is_valid(speakers)) co_return fail(app_error_default(AppErrorCode::invalid_input));
  const std::optional<CacheOwner> user = owner_of(auth.session().current_user_id());
  Json body = Json::object();
  body["speaker_map"] = std::move(speakers);
  auto reply = co_await send_tracking_online(auth.session(), auth.net(), std::move(*path), std::move(body),
                                             [&auth] { auth.notify_session_expired_once(); });
  if (!reply.ok()) co_return fail(reply.error());
  const Json& answer = reply->body;
  // The cache takes the map from the reply, not the one sent. A reply without a map leaves the
  // cache alone, and the edit still succeeds.
  if (answer.is_object() && answer.contains("speaker_map")) {
    const Json map = answer.at("speaker_map");
    update_cached_meeting(auth, user, id, [&map](Json data) { return cached_meeting_with_speakers(std::move(data), map); });
  }
  co_return answer;
}

rt::Task<AppResult<Json>> api_patch_summary(AuthService& auth, std::string id, Json patch) {
  auto path = meeting_path(id, "/summary");
  if (!path) co_return fail(AppErrorCode::not_found, kEditNotFoundText);
  if (!summary_patch_is_valid(patch)) co_return fail(app_error_default(AppErrorCode::invalid_input));
  const std::optional<CacheOwner> user = owner_of(auth.session().current_user_id());
  // `patch` is copied into the request, not moved, because the cache update below applies it
  // again.
  auto reply = co_await send_tracking_online(auth.session(), auth.net(), std::move(*path), patch,
                                             [&auth] { auth.notify_session_expired_once(); });
  if (!reply.ok()) co_return fail(reply.error());
  // Unlike the speaker edit, this applies what was sent and does not look at the reply.
  update_cached_meeting(auth, user, id, [&patch](Json data) { return cached_meeting_with_summary(std::move(data), patch); });
  co_return std::move(reply->body);
}

}  // namespace talvoro
