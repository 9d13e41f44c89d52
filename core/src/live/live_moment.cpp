/*
 * Builds a marked moment from its number and two clocks, and checks label length separately:
 * make_live_moment does not apply the limit itself.
 */
#include "core/src/live/live_moment.h"

#include "core/src/base/time_format.h"
#include "core/src/base/unicode.h"

namespace talvoro {

bool moment_label_fits(const std::optional<std::string>& label) {
  return !label || unicode::code_point_count(*label) <= kMomentLabelMaxChars;
}

LiveMoment make_live_moment(std::size_t n, std::int64_t epoch_ms, std::uint64_t recording_seconds,
                            const std::optional<std::string>& label) {
  LiveMoment m;
  m.id = "mom-" + std::to_string(epoch_ms) + "-" + std::to_string(n);
  m.timestamp_s = recording_seconds;
  std::string trimmed = label ? unicode::trim(*label) : std::string();
  // Trimming comes first, so a label of blanks alone also becomes "Momen #3" for n = 3.
  m.label = trimmed.empty() ? "Momen #" + std::to_string(n) : std::move(trimmed);
  m.created_at = format_iso8601_ms(epoch_ms);
  return m;
}

}  // namespace talvoro
