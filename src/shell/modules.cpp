/*
 * Sees to it that each subsystem slot holds an object, so that code walking the modules needs no
 * check for an empty one. Slots still empty get objects whose tasks finish without work and whose
 * lists come back empty. A few of these still act: a link brings a window forward, and the
 * recording openers create their folder.
 */
#include "src/shell/modules.h"

#include "core/src/base/unicode.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

// Being a coroutine, this gives callers a real task to await, one that ends without having done
// anything.
rt::Task<void> nothing() { co_return; }

// Keeps an object already in the slot, so filling twice changes nothing.
template <class T, class Fallback>
void fill(std::unique_ptr<T>& slot) {
  if (!slot) slot = std::make_unique<Fallback>();
}

}  // namespace

void AppModules::fill_not_built() {
  fill<AccountModule, NotBuiltAccount>(account);
  fill<LiveModule, NotBuiltLive>(live);
  fill<RecordingModule, NotBuiltRecording>(recording);
  fill<UploadModule, NotBuiltUpload>(upload);
  fill<DetectionModule, NotBuiltDetection>(detection);
  fill<UpdaterModule, NotBuiltUpdater>(updater);
  fill<DesktopModule, NotBuiltDesktop>(desktop);
}

std::vector<Module*> AppModules::in_attach_order() const {
  // The pointers are borrowed. Before fill_not_built, a missing module would appear here as null.
  return {account.get(), live.get(), recording.get(), upload.get(), detection.get(), updater.get(), desktop.get()};
}

// app_ is null until attach has run; a link arriving earlier is dropped.
void NotBuiltAccount::handle_deep_link(std::string_view) {
  // Without the sign-in side a link still brings the program forward.
  if (app_) show_main_or_onboarding(*app_);
}

Status NotBuiltRecording::open_recordings_index(FileSystem& files, const std::filesystem::path& folder) {
  return files.create_dirs(folder);
}
Status NotBuiltRecording::open_upload_queue(FileSystem& files, const std::filesystem::path& folder) {
  return files.create_dirs(folder);
}
rt::Task<void> NotBuiltRecording::start_recording() { return nothing(); }
rt::Task<void> NotBuiltRecording::finish_recording() { return nothing(); }
rt::Task<void> NotBuiltLive::start_live() { return nothing(); }
std::vector<RecordingMeeting> NotBuiltDetection::detected_meetings() { return {}; }
rt::Task<void> NotBuiltUpdater::check_for_update(bool) { return nothing(); }
// Blanks alone trim to an empty string, which setup drops.
std::string NotBuiltDesktop::parse_deep_link(std::string_view raw) { return unicode::trim(raw); }

}  // namespace talvoro
