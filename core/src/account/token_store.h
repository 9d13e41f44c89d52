// The signed-in session in the operating system's credential store: one entry
// (service = the application identifier, user "sesi-perangkat") holding the
// compact JSON of the StoredSession. Errors are plain texts for the caller;
// they never reach the user.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/src/account/stored_session.h"
#include "core/src/base/file_system.h"
#include "platform/api/credential_store.h"

namespace talvoro {

inline constexpr std::string_view kSessionCredentialUser = "sesi-perangkat";

// The session's entry in `store`; null when there is no store or no entry.
std::shared_ptr<platform::CredentialEntry> device_session_entry(platform::CredentialStore* store);

// Blocking: call off the runtime thread and never under the session lock.
Status token_store_save(platform::CredentialEntry* entry, const StoredSession& session);
// No entry handle, or nothing stored: success.
Status token_store_delete(platform::CredentialEntry* entry);

struct TokenStoreReadError {
  bool damaged = false;  // the stored text is unusable: the entry should go
  std::string message;
};
// nullopt: nothing stored. Blocking, like the other two.
Result<std::optional<StoredSession>, TokenStoreReadError> token_store_read(platform::CredentialEntry* entry);

// A note in the data folder that the user signed out but the credential store
// (a locked keyring) kept the session: while it is there, what the store
// holds is not a session to sign in with. It holds no secret and is written
// atomically; only whether it is there counts. Blocking.
class SignOutNote {
 public:
  SignOutNote(FileSystem& files, fs::path path) : files_(files), path_(std::move(path)) {}
  bool present();
  Status write();
  void remove();

 private:
  FileSystem& files_;
  const fs::path path_;
};

inline constexpr std::string_view kSignOutNoteFile = "sesi-keluar.json";

}  // namespace talvoro
