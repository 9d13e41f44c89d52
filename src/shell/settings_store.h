// The settings record of the run and the one way to change it. A writer
// hands `update` its change; the store makes it under the settings lock, saves
// the whole record while still holding it, then (lock released) applies what
// the change means outside the record (the start-up entry, the updater's
// release channel) and sends "settings:changed".
//
// The failure policy, for every writer: the in-memory change is never rolled
// back. A change the writer refuses is not saved, has no effect and sends
// nothing. A failed save is either reported (the writer names its text: the
// server error is returned and the change has no effect and sends nothing) or
// ignored (no text: the change goes on as if saved).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/base/guarded.h"
#include "core/src/settings/pengaturan.h"

namespace talvoro {

class AppState;

struct SettingsWrite {
  // The text of the server error a failed save becomes; empty: ignored.
  std::string_view failed_save_text{};
  // Whether the writer sends "settings:changed".
  bool announce = true;
};

class SettingsStore {
 public:
  SettingsStore(AppState& app, std::filesystem::path file, Pengaturan initial);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  using Change = std::function<AppResult<void>(Pengaturan&)>;
  // The record after the change, or the writer's refusal, or the reported
  // failed save.
  AppResult<Pengaturan> update(const Change& change, SettingsWrite how = {});

  Pengaturan copy() { return *record_.lock(); }
  // A copy when no change is being made right now; none otherwise.
  std::optional<Pengaturan> try_copy();

  // Makes the start-up entry follow `enabled`; failures are ignored.
  void apply_autostart(bool enabled);

 private:
  AppState& app_;
  const std::filesystem::path file_;
  Guarded<Pengaturan> record_;
  // What was last handed to the start-up entry and to the updater, so that a
  // later change is applied even when an earlier, reported failure already
  // changed the record. -1: never applied.
  std::atomic<int> applied_autostart_{-1};
  std::atomic<std::uint8_t> applied_channel_;
};

}  // namespace talvoro
