// The backend side of the application as one module of the AppState: the
// shared backend HTTP client, the signed-in session, the online flag, the
// response cache and sign-in, behind the account seam, with its commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/account/connectivity.h"
#include "core/src/http/http_client.h"
#include "core/src/account/response_cache.h"
#include "core/src/account/session.h"
#include "platform/api/credential_store.h"
#include "platform/api/host_name.h"
#include "platform/api/random_source.h"
#include "src/account/auth.h"
#include "src/ipc/dispatcher.h"
#include "src/shell/modules.h"
#include "src/shell/state.h"

namespace talvoro {

// What the module needs of the platform beyond AppEnv.
struct AuthPlatform {
  platform::CredentialStore* credentials = nullptr;  // null: no store on this computer
  platform::RandomSource* random = nullptr;
  platform::HostName* host = nullptr;
  // What sign-out finishes; null: the recording, live and upload modules.
  std::shared_ptr<RecordingControl> recording;
};

class AuthModule {
 public:
  AuthModule(AppState& app, AuthPlatform platform);
  ~AuthModule();
  AuthModule(const AuthModule&) = delete;
  AuthModule& operator=(const AuthModule&) = delete;

  BackendSession& session() { return *session_; }
  Connectivity& net() { return net_; }
  ResponseCache& cache() { return cache_; }
  AuthService& auth() { return *auth_; }
  AuthWindows& windows();
  // Starts the connectivity monitor once.
  void start_connectivity_monitor(AppState& app);
  // Aborts the monitor and the sign-in tasks; the runtime then lets them end
  // while everything they wait on still exists.
  void stop();

 private:
  class Windows;
  AuthPlatform platform_;
  std::shared_ptr<RecordingControl> recording_;
  std::unique_ptr<Windows> windows_;
  std::unique_ptr<BackendSession> session_;
  Connectivity net_;
  ResponseCache cache_;
  std::unique_ptr<AuthService> auth_;
  rt::TaskHandle monitor_;
};

// The account seam's real module: made once the state exists, it restores the
// stored session and binds the response cache; its background work is the
// connectivity monitor; the link handlers of links.h hand links to sign-in.
class AccountSubsystem : public AccountModule {
 public:
  explicit AccountSubsystem(AuthPlatform platform);
  ~AccountSubsystem() override;
  void attach(AppState& app) override;
  void register_commands(Dispatcher& d) override;
  void start_background(AppState& app) override;
  void shut_down(AppState& app) override;
  bool signed_in() override;
  void handle_deep_link(std::string_view link) override;
  AuthModule* backend() override { return auth_.get(); }

 private:
  AuthPlatform platform_;
  std::unique_ptr<AuthModule> auth_;
};

// Authorised backend calls and the signed-in user, for the other modules.
std::function<rt::Task<AppResult<JsonReply>>(std::string path, Json body)> authorized_post(AuthModule& auth);
std::function<rt::Task<AppResult<JsonFetch>>(std::string path)> authorized_get(AuthModule& auth);
std::function<std::optional<std::string>()> signed_in_user_id(AuthModule& auth);

// auth_state, auth_sign_in, auth_reopen_browser, auth_cancel,
// auth_submit_code, auth_sign_out, me, meetings, meeting,
// meeting_patch_speakers, meeting_patch_summary and net_online.
void register_auth_commands(Dispatcher& d);

}  // namespace talvoro
