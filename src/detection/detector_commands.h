// The six detector commands: the detected meetings with the permission and
// the pause flag, the pill's content, closing the pill, the catalog, pausing
// detection and the per-program rule. All answer at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/detection/detector.h"
#include "src/ipc/dispatcher.h"

namespace talvoro {

class AppState;

inline constexpr std::uint32_t kMaxPauseMinutes = 1440;

std::string detector_state(AppState& app, Detector& d);
std::string detector_pill_current(Detector& d);
std::string detector_dismiss(AppState& app, Detector& d);
std::string detector_catalog(Detector& d);
// `minutes` none: the pause ends.
CommandResult detector_pause(AppState& app, std::optional<std::uint32_t> minutes);
CommandResult detector_rule_set(AppState& app, std::string_view appid, DetectionMode rule);

// Installs the six on `d`; each reaches the detector of the running program,
// and answers "not available" while there is none.
void register_detector_commands(Dispatcher& d);

}  // namespace talvoro
