// Moments the user marks during a recording ("Momen"), found again in the
// live panel, counted in the summary and kept in the draft.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/live/live_state.h"

namespace talvoro {

inline constexpr std::size_t kMomentLabelMaxChars = 160;

// A label of at most 160 characters (code points, not bytes); none fits.
bool moment_label_fits(const std::optional<std::string>& label);

// The `n`-th moment of the recording (1 for the first), marked at wall-clock
// `epoch_ms` when the recording had run `recording_seconds`: id
// "mom-{ms}-{n}", the label trimmed or "Momen #{n}".
LiveMoment make_live_moment(std::size_t n, std::int64_t epoch_ms, std::uint64_t recording_seconds,
                            const std::optional<std::string>& label);

}  // namespace talvoro
