/*
 * Works out the time left and the warnings for one tick of a recording. The live figures come
 * first, because the month's budget is charged for live use; the smaller of plan and month then
 * becomes the remaining time. Subtractions stop at zero, so overrunning a limit cannot wrap
 * around.
 */
#include "core/src/live/live_tick.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvoro {

std::uint64_t live_extra_seconds(std::uint64_t live_used, double multiplier) {
  // A multiplier below 1 gives no credit. NaN passes through max and is caught below.
  const double factor = std::max(multiplier - 1.0, 0.0);
  const double extra = std::ceil(static_cast<double>(live_used) * factor);
  if (std::isnan(extra) || extra <= 0) return 0;
  // 2^64 is the first double past the range.
  if (extra >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(extra);
}

namespace {
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

LiveTickOutcome apply_live_tick(LiveStateSnapshot& snap, const LiveTickInput& in) {
  LiveTickOutcome out;
  const std::uint64_t d = in.recording_seconds;
  out.max_reached = in.plan_max && d >= *in.plan_max;

  // Without an open stream the earlier live use still counts towards the month.
  out.live_used = snap.live_used_seconds;
  if (in.live_open) {
    if (in.live_budget) {
      const std::uint64_t left = saturating_sub(*in.live_budget, in.stream_seconds);
      snap.live_remaining_seconds = left;
      snap.live_quota_warning = left > 0 && left < kLiveQuotaWarningBelow;
      out.live_used_up = in.stream_seconds >= *in.live_budget;
    } else {
      snap.live_remaining_seconds.reset();
      snap.live_quota_warning = false;
    }
    out.live_used = saturating_add(in.streamed_total, in.stream_seconds);
    snap.live_used_seconds = out.live_used;
  }

  std::optional<std::uint64_t> plan_left;
  if (in.plan_max) plan_left = saturating_sub(*in.plan_max, d);
  if (in.month_budget) {
    // With 600 s budget, 300 recorded and 100 live at 1.5, the extra is 50 and 250 are left.
    const std::uint64_t extra = live_extra_seconds(out.live_used, snap.quota_multiplier);
    const std::uint64_t budget_left = saturating_sub(*in.month_budget, saturating_add(d, extra));
    snap.remaining_seconds = plan_left ? std::min(*plan_left, budget_left) : budget_left;
  } else {
    snap.remaining_seconds = plan_left;
  }
  snap.quota_warning = snap.remaining_seconds && *snap.remaining_seconds < kQuotaWarningBelow;

  if (out.max_reached && out.live_used == 0) snap.status = LiveStatus::quota_exhausted;
  return out;
}

}  // namespace talvoro
