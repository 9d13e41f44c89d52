/*
 * Gives each minutes notice a fresh id, stored with its meeting before the notice is shown, so
 * that a later click can be turned back into a route.
 */
#include "src/upload/minutes_notices.h"

#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {

std::int32_t MinutesNoticeIds::remember(std::string meeting_id) {
  std::lock_guard lock(m_);
  const std::int32_t id = next_;
  // Adding 1 to INT32_MAX would be signed overflow, so after 2147483647 the next id is 1000000
  // again.
  next_ = next_ == INT32_MAX ? kFirstMinutesNoticeId : next_ + 1;
  kept_.emplace_back(id, std::move(meeting_id));
  // The oldest pair leaves first: the 33rd notice pushes out the 1st, whose click then finds no
  // meeting.
  if (kept_.size() > kMinutesNoticesKept) kept_.pop_front();
  return id;
}

std::optional<std::string> MinutesNoticeIds::meeting_of(std::optional<std::int32_t> id) const {
  if (!id) return std::nullopt;
  std::lock_guard lock(m_);
  for (const auto& [kept_id, meeting] : kept_) {
    if (kept_id == *id) return meeting;
  }
  return std::nullopt;
}

void MinutesNotices::show(std::string_view meeting_id, std::string_view title, std::string_view body) {
  (void)show_desktop_notification(app_, ids_.remember(std::string(meeting_id)), title, body);
}

void MinutesNotices::show_upload_failed(std::string_view title, std::string_view body) {
  (void)show_desktop_notification(app_, kUploadFailedNoticeId, title, body);
}

void MinutesNotices::on_click(std::optional<std::int32_t> id) {
  if (id == kUploadFailedNoticeId) {
    show_main_window(app_, kDefaultRoute);
    return;
  }
  const auto meeting = ids_.meeting_of(id);
  if (!meeting) return;
  show_main_window(app_, "/notulen/" + *meeting);
}

}  // namespace talvoro
