// The signed-in backend session and every authorised request made with it.
//
// BackendSession holds the stored session behind an ordinary mutex (the
// session lock, held only for copies and swaps, never across a wait and never
// across a credential-store call), the session generation (+1 whenever a
// session is put in place or ended), the ended flag and the refresh lock (an
// async mutex held across one refresh, sign-in exchange or sign-out, which
// makes concurrent refreshes single-flight).
//
// Credential-store writes run on the blocking pool after the session lock is
// released; they are applied in the order the session changed, and a write
// that a newer change overtook is skipped, so the store always ends up with
// the newest session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/account/backend_error.h"
#include "core/src/http/http_client.h"
#include "core/src/base/json.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/account/stored_session.h"
#include "core/src/account/token_store.h"
#include "platform/api/credential_store.h"

namespace talvoro {

enum class ApiMethod : std::uint8_t { get = 0, post = 1, patch = 2 };

struct PreparedRequest {
  ApiMethod method = ApiMethod::get;
  std::string url;  // base URL + path
  http::Headers headers;
  std::optional<Json> body;  // written compactly, with Content-Type application/json
};

struct BackendResponse {
  std::uint16_t status = 0;
  std::optional<std::string> etag;
  std::string body;
};

// Result of an authorised GET: a value with its ETag, or not modified (304).
struct JsonFetch {
  bool not_modified = false;
  Json value;
  std::optional<std::string> etag;
};

// Result of an authorised write: the 2xx status and its JSON body.
struct JsonReply {
  std::uint16_t status = 0;
  Json body;
};

struct CurrentUser {
  std::string user_id;
  std::uint64_t generation = 0;
  bool operator==(const CurrentUser&) const = default;
};

enum class AuthSnapshotKind : std::uint8_t { signed_out, signed_in, expired };
struct AuthSnapshot {
  AuthSnapshotKind kind = AuthSnapshotKind::signed_out;
  std::optional<UserInfo> user;  // when signed in
};

class BackendSession {
 public:
  BackendSession(std::string base_url, std::string app_version, std::shared_ptr<http::Client> client,
                 rt::Runtime& runtime, std::shared_ptr<platform::CredentialEntry> credential_entry,
                 std::shared_ptr<SignOutNote> sign_out_note = nullptr);
  BackendSession(const BackendSession&) = delete;
  BackendSession& operator=(const BackendSession&) = delete;

  // The session lock with the stored session. Hold it briefly; never wait or
  // call the credential store while holding it.
  class AuthGuard {
   public:
    std::optional<StoredSession>& session() { return owner_->session_; }
    std::optional<StoredSession>* operator->() { return &owner_->session_; }
    std::optional<StoredSession>& operator*() { return owner_->session_; }

   private:
    friend class BackendSession;
    explicit AuthGuard(BackendSession* owner) : owner_(owner), lock_(owner->m_) {}
    BackendSession* owner_;
    std::unique_lock<std::mutex> lock_;
  };
  AuthGuard lock_auth() { return AuthGuard(this); }

  std::optional<CurrentUser> current_user_id();
  AuthSnapshot auth_snapshot();
  std::uint64_t session_generation() const { return generation_.load(); }
  bool session_ended() const { return ended_.load(); }
  void clear_session_ended() { ended_.store(false); }

  rt::AsyncMutex& refresh_lock() { return refresh_lock_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& app_version() const { return app_version_; }
  http::Client& client() { return *client_; }
  rt::Runtime& runtime() { return runtime_; }
  platform::CredentialEntry* credential_entry() { return entry_.get(); }

  // --- putting sessions in place and ending them ---

  // Setup at start: reads the stored session (blocking). A damaged entry,
  // including one whose tokens are not header-safe, is deleted. After a
  // sign-out the store could not forget (the sign-out note), nothing is
  // restored: the entry is deleted now, or stays until a later start can.
  enum class Restore : std::uint8_t {
    no_store,
    nothing_stored,
    restored,
    damaged_deleted,
    unreadable_kept,
    signed_out_deleted,
    signed_out_kept,
  };
  Restore restore_stored_session();
  // Notes beside the store that the session it may still hold was signed
  // out (blocking); false when there is no note to write or it failed. The
  // next successful save of a session removes the note.
  bool note_sign_out();

  // A completed sign-in: when `still_current` (checked under the session lock)
  // holds, the session is put in place (generation + 1, ended flag cleared)
  // and then saved. False when it was not installed.
  rt::Task<bool> install_session(StoredSession session, std::function<bool()> still_current = {});
  // Sign-out: removes the session (generation + 1, ended flag cleared) and
  // deletes the stored entry.
  rt::Task<void> remove_session();
  // Ends the stored session when its refresh token is `refresh_token`, and
  // only then: generation + 1, ended flag set, entry deleted.
  rt::Task<void> sign_out_if_current(std::string refresh_token);

  // --- used by the request layer ---
  struct TokenGrant {
    std::string token;
    std::uint64_t generation = 0;  // the session the token belongs to
  };
  // Replaces the session when its refresh token is still `sent_refresh`;
  // saves it after the lock. nullopt when it was ended meanwhile.
  rt::Task<std::optional<std::uint64_t>> replace_if_refresh_token(const std::string& sent_refresh,
                                                                   StoredSession renewed);

 private:
  struct StoreWrite {
    std::uint64_t seq = 0;
    std::optional<StoredSession> value;  // none: delete the entry
  };
  StoreWrite next_write_locked(std::optional<StoredSession> value);
  rt::Task<void> apply(StoreWrite write);
  void apply_blocking(const StoreWrite& write);

  const std::string base_url_;
  const std::string app_version_;
  std::shared_ptr<http::Client> client_;
  rt::Runtime& runtime_;
  std::shared_ptr<platform::CredentialEntry> entry_;
  std::shared_ptr<SignOutNote> note_;

  std::mutex m_;  // the session lock
  std::optional<StoredSession> session_;
  std::uint64_t write_seq_ = 0;  // under m_

  std::mutex store_m_;  // serialises credential-store calls; never taken with m_
  std::uint64_t written_seq_ = 0;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> ended_{false};
  rt::AsyncMutex refresh_lock_;
};

// --- the lowest level: one exchange ---

// "Authorization: Bearer {token}" then "X-Talvoro-Token: {token}"; nothing without a token.
http::Headers auth_headers(std::optional<std::string_view> token);
rt::Task<Result<BackendResponse, http::TransportFailure>> send_request(http::Client& client, PreparedRequest request);
// The first "etag" response header, when every byte is a tab or visible ASCII.
std::optional<std::string> etag_of(const http::Headers& headers);

rt::Task<AppResult<BackendResponse>> send_get_if_none_match(BackendSession& s, std::string_view path,
                                                            std::string_view token,
                                                            std::optional<std::string> etag);
rt::Task<AppResult<BackendResponse>> send_with_body(BackendSession& s, ApiMethod method, std::string_view path,
                                                    std::string_view token, Json body);

// --- tokens ---

// A usable access token: refreshed first when less than 60 s remain; on a
// failed refresh (other than unauthorized) the old token while it lasts.
rt::Task<AppResult<std::string>> get_access_token(BackendSession& s);
// Waits for the refresh lock and refreshes (single-flight).
rt::Task<AppResult<std::string>> refresh_with_lock(BackendSession& s, std::string caller_token);
// The caller holds the refresh lock.
rt::Task<AppResult<std::string>> refresh_session(BackendSession& s, std::string caller_token);
// Asks the backend to revoke the session; the outcome is dropped.
rt::Task<void> revoke_session(BackendSession& s, std::string access_token);

// --- authorised requests ---

rt::Task<AppResult<JsonFetch>> get_json_etag(BackendSession& s, std::string path,
                                             std::optional<std::string> etag = std::nullopt);
// POST or PATCH with a JSON body ({} when there is no content).
rt::Task<AppResult<JsonReply>> send_authorized(BackendSession& s, ApiMethod method, std::string path, Json body);
// The same exchange, for a caller that reads an error answer itself: any
// status comes back with its body; only no answer, or a token that could not
// be had or was refused twice, is an AppError.
rt::Task<AppResult<BackendResponse>> send_authorized_raw(BackendSession& s, ApiMethod method, std::string path,
                                                         Json body);

}  // namespace talvoro
