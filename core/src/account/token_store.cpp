/*
 * Keeps the session as one JSON secret behind a credential entry and replaces the store's own
 * errors with fixed texts. Reading separates three outcomes: nothing stored, unreadable for now,
 * and damaged. It does not look at the sign-out note, so a caller has to check
 * SignOutNote::present() itself before using what was read.
 */
#include "core/src/account/token_store.h"

#include "build_config.h"
#include "core/src/base/atomic_json.h"

namespace talvoro {

using platform::CredentialFailure;

std::shared_ptr<platform::CredentialEntry> device_session_entry(platform::CredentialStore* store) {
  if (!store) return nullptr;
  return store->entry(build::kAppIdentifier, kSessionCredentialUser);
}

Status token_store_save(platform::CredentialEntry* entry, const StoredSession& session) {
  if (!entry) return fail("Credential Manager tidak tersedia");
  if (!entry->set(serialize_stored_session(session)).ok()) return fail("Credential Manager tidak bisa ditulis");
  return {};
}

Status token_store_delete(platform::CredentialEntry* entry) {
  // No store means nothing to delete, so this succeeds where save and read fail.
  if (!entry) return {};
  auto removed = entry->remove();
  // Nothing stored is already the wanted result, so deleting twice is fine.
  if (removed.ok() || removed.error() == CredentialFailure::no_entry) return {};
  return fail("Credential Manager tidak bisa dihapus");
}

Result<std::optional<StoredSession>, TokenStoreReadError> token_store_read(platform::CredentialEntry* entry) {
  if (!entry) return Unexpected{TokenStoreReadError{false, "Credential Manager tidak tersedia"}};
  auto secret = entry->get();
  if (!secret.ok()) {
    switch (secret.error()) {
      case CredentialFailure::no_entry: return std::optional<StoredSession>{};
      case CredentialFailure::bad_encoding:
        return Unexpected{TokenStoreReadError{true, "isi entri Credential Manager rusak"}};
      // Leaves the switch for the return below, with damaged false: the entry may still be good.
      case CredentialFailure::failed: break;
    }
    return Unexpected{TokenStoreReadError{false, "Credential Manager tidak bisa dibaca"}};
  }
  auto session = parse_stored_session(*secret);
  // Which member was wrong is dropped; any parse failure marks the entry as damaged.
  if (!session.ok()) return Unexpected{TokenStoreReadError{true, "isi entri token rusak"}};
  return std::optional<StoredSession>(std::move(*session));
}

// Its being there is the note; what it says is never read.
bool SignOutNote::present() { return files_.file_size(path_).ok(); }

Status SignOutNote::write() { return save_json_atomic(files_, path_, R"({"keluar":true})"); }

// The result is dropped; a caller that needs to know asks present() again.
void SignOutNote::remove() { (void)files_.remove_file(path_); }

}  // namespace talvoro
