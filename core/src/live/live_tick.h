// The time-dependent figures of the live state, worked out once a second by
// the recording's ticker: recording time left against the plan's maximum and
// the month's budget (where each live second costs extra by the quota
// multiplier), live time left against the session's budget, and the two
// warnings.
#pragma once

#include <cstdint>
#include <optional>

#include "core/src/live/live_state.h"

namespace talvoro {

// Below this many seconds left the warnings are raised.
inline constexpr std::uint64_t kQuotaWarningBelow = 301;
inline constexpr std::uint64_t kLiveQuotaWarningBelow = 901;

struct LiveTickInput {
  std::optional<std::uint64_t> plan_max;      // the plan's longest recording
  std::optional<std::uint64_t> month_budget;  // recording seconds left this month at the start
  std::uint64_t recording_seconds = 0;        // d, pauses not counted
  // A session is open and its stream exists: only then the live figures move.
  bool live_open = false;
  std::uint64_t stream_seconds = 0;           // s, of the open session
  std::optional<std::uint64_t> live_budget;   // B, the session's
  std::uint64_t streamed_total = 0;           // seconds of the recording's earlier streams
};

struct LiveTickOutcome {
  bool max_reached = false;       // the plan's maximum is reached
  bool live_used_up = false;      // the session's budget is used up
  std::uint64_t live_used = 0;    // u
};

// Extra recording seconds that `live_used` seconds of live cost: the ceiling
// of u × max(m − 1, 0); not-a-number or negative counts 0, too large the
// largest value.
std::uint64_t live_extra_seconds(std::uint64_t live_used, double multiplier);

// Updates the snapshot's live and recording figures and, when the maximum is
// reached without any live use, the status "quota_exhausted".
LiveTickOutcome apply_live_tick(LiveStateSnapshot& s, const LiveTickInput& in);

}  // namespace talvoro
