// The backend side of the application as one module of the AppState: the
// shared backend HTTP client, the signed-in session, the online flag, the
// response cache and sign-in, with the setup hooks and commands that use them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/connectivity.h"
#include "core/src/http/http_client.h"
#include "core/src/response_cache.h"
#include "core/src/session.h"
#include "platform/api/credential_store.h"
#include "platform/api/host_name.h"
#include "platform/api/random_source.h"
#include "src/auth.h"
#include "src/ipc/dispatcher.h"
#include "src/state.h"

namespace talvoro {

// What the module needs of the platform beyond AppEnv.
struct AuthPlatform {
  platform::CredentialStore* credentials = nullptr;  // null: no store on this computer
  platform::RandomSource* random = nullptr;
  platform::HostName* host = nullptr;
  // The recording pipeline's part of sign-out; null: nothing to finish.
  std::shared_ptr<RecordingControl> recording;
};

class AuthModule {
 public:
  AuthModule(AppState& app, AuthPlatform platform);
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

// Links of the "talvoro" scheme reach sign-in through these.
// The link in its normal written form: trimmed, and serialised as WHATWG does
// when it parses as a "talvoro" URL.
std::string parse_deep_link(std::string_view text);
// A second start: a link among its arguments is handled (the link facility
// delivers the case of exactly one argument), otherwise the application comes forward.
void on_second_instance(AppState& app, const std::vector<std::string>& args);
// The link facility's notification: a JSON array of URL texts.
void on_deep_link_urls(AppState& app, std::string_view payload);

// Fills the setup hooks of the backend side: the module is made and the
// stored session restored (restore_session), signed_in, bind_cache, the
// connectivity monitor and handle_deep_link; and, when nobody else did, the
// link hooks above.
void install_auth_hooks(AppHooks& hooks, AuthPlatform platform);

// auth_state, auth_sign_in, auth_reopen_browser, auth_cancel,
// auth_submit_code, auth_sign_out, me, meetings, meeting,
// meeting_patch_speakers, meeting_patch_summary and net_online.
void register_auth_commands(Dispatcher& d);

}  // namespace talvoro
