// Sign-in and sign-out: the browser sign-in with its pending slot, the typed
// code and the sign-in link, the code exchange, the auth state every window
// shows, the one-time expired notice and the orderly sign-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/app_error.h"
#include "core/src/account/auth_state.h"
#include "core/src/account/connectivity.h"
#include "core/src/base/events.h"
#include "core/src/account/response_cache.h"
#include "core/src/runtime/runtime.h"
#include "core/src/account/session.h"
#include "core/src/account/signin.h"
#include "platform/api/host_name.h"
#include "platform/api/random_source.h"

namespace talvoro {

// What sign-out asks of the recording pipeline, live transcription and the
// upload queue. Until those are part of the build there is nothing to finish.
class RecordingControl {
 public:
  virtual ~RecordingControl() = default;
  // Stops a running microphone test.
  virtual void stop_level_monitor() {}
  // Finishes a running recording (on the blocking pool) and waits for it.
  virtual rt::Task<void> finish_recording() { co_return; }
  virtual bool recording_running() { return false; }
  // Puts the live state back to its start-up value and sends "live:state".
  virtual void reset_live_state() {}
  // Sends "upload:changed".
  virtual void emit_upload_changed() {}
};

// The windows that sign-in and sign-out bring up or hide.
class AuthWindows {
 public:
  virtual ~AuthWindows() = default;
  // The main window when onboarding is done and someone is signed in, else onboarding.
  virtual void show_main_or_onboarding() = 0;
  // Opens the main window and closes the onboarding window.
  virtual void finish_onboarding() = 0;
  // Brings the onboarding window to the front, creating it when it does not exist.
  virtual void bring_onboarding_forward() = 0;
  virtual void show_onboarding() = 0;
  // Hides the window of `label` when it exists.
  virtual void hide(std::string_view label) = 0;
};

struct AuthDeps {
  BackendSession& session;
  Connectivity& net;
  ResponseCache& cache;
  EventSink& events;
  platform::RandomSource& random;
  platform::HostName& host;
  AuthWindows& windows;
  RecordingControl& recording;
  // Hands an address to the desktop (the shell's open operation).
  std::function<Status(std::string_view)> open_in_shell;
  // The setting `onboarding_selesai`.
  std::function<bool()> onboarding_done;
  // Starts a refresh of the detector catalog after a sign-in; may be empty.
  std::function<void()> refresh_catalog;
};

inline constexpr std::string_view kCredentialKeptText =
    "Anda sudah keluar, tetapi sesi tersimpan di perangkat ini tidak bisa dihapus. Keluar lagi setelah "
    "membuka ulang aplikasi.";

class AuthService {
 public:
  explicit AuthService(AuthDeps deps);
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  SignInSlot& slot() { return slot_; }
  BackendSession& session() { return d_.session; }
  Connectivity& net() { return d_.net; }
  ResponseCache& cache() { return d_.cache; }
  std::int64_t now_ms() const;

  AuthState current_auth_state();
  void emit_auth_changed(const AuthState& state);
  // Announces the expired state once after the backend refused the session,
  // and empties the response cache.
  void notify_session_expired_once();
  bool expired_notified() const { return expired_notified_.load(); }

  // auth_sign_in: the new sign-in is stored at once; the pairing code, or the
  // browser's failure, comes once the browser has been started.
  rt::NowOrLater<AppResult<std::string>> sign_in();
  // auth_reopen_browser: no pending sign-in at once, otherwise the browser's outcome later.
  rt::NowOrLater<AppResult<void>> reopen_browser();
  void cancel();

  // auth_submit_code.
  rt::Task<AppResult<void>> submit_code(std::string code);
  // A "talvoro:" link from the link plumbing; never waits.
  void handle_deep_link(std::string_view link);
  rt::Task<AppResult<void>> exchange_sign_in_code(PendingSignIn taken, std::string code, std::uint64_t generation);

  // auth_sign_out: always ends signed out.
  rt::Task<void> sign_out();

  // Aborts the expiry and sign-in tasks still running (at the end of the program).
  void stop();

  // Binds the cache to the current user (setup and after a sign-in); errors are dropped.
  void bind_cache();

 private:
  rt::Task<void> expire_pending_sign_in(std::uint64_t generation);
  rt::Task<void> sign_in_task(std::string code, PendingSignIn taken, std::uint64_t generation);
  // The wait for the desktop's answer runs on the blocking pool.
  rt::Task<AppResult<void>> open_in_browser(std::string url);
  // `replaced_shown`: the sign-in this one replaced had been shown as waiting.
  rt::Task<AppResult<std::string>> finish_sign_in(std::string url, AuthWaiting waiting, std::uint64_t generation,
                                                  bool replaced_shown);
  void spawn(rt::Task<void> task);
  // The sign-in generation +1, never between the check of a generation and
  // the announcement made for it.
  std::uint64_t next_generation();
  // Deletes the stored credential for good; false when it may still be there.
  bool make_sign_out_stick();

  AuthDeps d_;
  SignInSlot slot_;
  std::atomic<bool> expired_notified_{false};
  // Held from a check of the generation to the announcement that follows it,
  // and around each change of the generation: a cancel or a newer sign-in
  // then never has its state announced before the older one.
  std::mutex announce_m_;
  std::mutex tasks_m_;
  std::vector<rt::TaskHandle> tasks_;
};

}  // namespace talvoro
