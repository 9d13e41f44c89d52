/*
 * Changes the settings record and writes its file under one lock, so that saves reach the file in
 * the order of the changes. Effects outside the record wait until the lock is released and use
 * values copied out under it. Two atomics remember what was last applied, so that update can
 * compare the record with them as well as with its earlier state.
 */
#include "src/shell/settings_store.h"

#include "src/shell/state.h"

namespace talvoro {

SettingsStore::SettingsStore(AppState& app, std::filesystem::path file, Pengaturan initial)
    : app_(app),
      file_(std::move(file)),
      record_(initial),
      applied_channel_(static_cast<std::uint8_t>(initial.kanal_pembaruan)) {}

AppResult<Pengaturan> SettingsStore::update(const Change& change, SettingsWrite how) {
  Pengaturan after;
  std::optional<bool> new_autostart;
  std::optional<KanalPembaruan> new_channel;
  {
    auto record = record_.lock();
    const bool autostart_before = record->autostart;
    const KanalPembaruan channel_before = record->kanal_pembaruan;
    if (auto changed = change(*record); !changed) return fail(changed.error());
    if (auto saved = save_settings(app_.env.files, file_, *record); !saved && !how.failed_save_text.empty()) {
      return fail(app_error_new(AppErrorCode::server, how.failed_save_text));
    }
    // A change counts against the record before this one and against what
    // was last applied: a reported failure may have changed the record
    // without applying it.
    const int applied_autostart = applied_autostart_.load();
    // While the applied value is -1, only a change made by this call counts.
    if (record->autostart != autostart_before ||
        (applied_autostart >= 0 && (applied_autostart == 1) != record->autostart)) {
      new_autostart = record->autostart;
    }
    const auto applied_channel = static_cast<KanalPembaruan>(applied_channel_.load());
    // Example: a reported failure leaves the record on beta with stabil applied. The next
    // successful write, even of another member, finds beta before and after but stabil applied,
    // and hands beta over.
    if (record->kanal_pembaruan != channel_before || record->kanal_pembaruan != applied_channel) {
      new_channel = record->kanal_pembaruan;
      applied_channel_ = static_cast<std::uint8_t>(record->kanal_pembaruan);
    }
    after = *record;
  }
  if (new_autostart) apply_autostart(*new_autostart);
  if (new_channel) app_.updater().set_update_channel(*new_channel);
  if (how.announce) (void)emit_settings_changed(app_.events, after);
  return after;
}

std::optional<Pengaturan> SettingsStore::try_copy() {
  // Gives up at once when the lock is taken, so the caller never waits for a save.
  auto record = record_.try_lock();
  if (!record) return std::nullopt;
  return **record;
}

void SettingsStore::apply_autostart(bool enabled) {
  applied_autostart_ = enabled ? 1 : 0;
  auto& entry = app_.env.shell.autostart();
  (void)(enabled ? entry.enable_autostart() : entry.disable_autostart());
}

}  // namespace talvoro
