// The upload's desktop notices. Each "minutes ready" notice is shown with an
// id of its own, and a click on one opens the main window at that meeting's
// minutes; a click on a "failed upload" notice opens the home page, whose
// list shows the failed recording with its retry button.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoro {

class AppState;

// Far from the updater's notice id, so the two never meet.
inline constexpr std::int32_t kFirstMinutesNoticeId = 1'000'000;
// Every failed-upload notice: each opens the same list.
inline constexpr std::int32_t kUploadFailedNoticeId = 202603;
// Older notices still on the screen open nothing once this many came after.
inline constexpr std::size_t kMinutesNoticesKept = 32;

// Which meeting each recent notice id stands for; any thread.
class MinutesNoticeIds {
 public:
  std::int32_t remember(std::string meeting_id);
  std::optional<std::string> meeting_of(std::optional<std::int32_t> id) const;

 private:
  mutable std::mutex m_;
  std::int32_t next_ = kFirstMinutesNoticeId;
  std::deque<std::pair<std::int32_t, std::string>> kept_;
};

class MinutesNotices {
 public:
  explicit MinutesNotices(AppState& app) : app_(app) {}
  // Shows the notice; failures are ignored.
  void show(std::string_view meeting_id, std::string_view title, std::string_view body);
  void show_upload_failed(std::string_view title, std::string_view body);
  // A click on a notification: a minutes notice opens "/notulen/{meeting_id}",
  // a failed-upload notice the home page.
  void on_click(std::optional<std::int32_t> id);

 private:
  AppState& app_;
  MinutesNoticeIds ids_;
};

}  // namespace talvoro
