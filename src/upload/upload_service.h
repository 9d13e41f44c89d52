// The upload subsystem of one run: the worker task and the six commands of
// the upload queue and the local recordings, over the stores the recording
// pipeline loaded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/base/json.h"
#include "core/src/runtime/runtime.h"
#include "src/upload/upload_worker.h"

namespace talvoro {

inline constexpr std::string_view kRetryUploadFailedText = "Gagal mengulang unggahan.";
inline constexpr std::string_view kClearFailedText = "Gagal menghapus rekaman lokal.";
inline constexpr std::string_view kOpenFolderFailedText = "Folder rekaman tidak bisa dibuka.";
inline constexpr std::string_view kNotFoundText = "Data tidak ditemukan.";

class UploadService {
 public:
  // `open_folder` asks the desktop to show a folder.
  UploadService(UploadDeps deps, std::function<Status(std::string_view path)> open_folder);
  // Ends the worker (bounded) before the stores it works on go.
  ~UploadService();
  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

  // Starts the worker task; once.
  void start_worker();
  // Ends the worker task; off the runtime thread it waits (bounded) for the end.
  void stop_worker();
  UploadWorker& worker() { return worker_; }

  // The commands; each answers compact JSON or an AppError.
  AppResult<std::string> upload_queue_list();
  AppResult<std::string> upload_retry(const Json& args);
  rt::Task<AppResult<std::string>> meeting_retry_process(Json args);
  AppResult<std::string> local_recordings_summary();
  AppResult<std::string> local_recordings_clear();
  // The folder is made at once; the answer comes when the desktop has shown it.
  rt::NowOrLater<AppResult<std::string>> local_recordings_open_folder();

 private:
  std::optional<std::string> signed_in_user();
  rt::Task<AppResult<std::string>> open_folder_off_thread(std::string folder);
  void changed();

  UploadDeps d_;
  UploadWorker worker_;
  std::function<Status(std::string_view)> open_folder_;
  rt::TaskHandle task_;
};

}  // namespace talvoro
