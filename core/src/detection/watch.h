// The detection thread's body: a pass at once, then one after every change
// of the consent store, and every 5 s while a recording runs or is paused;
// without a recording the wait times out every 30 s and runs no pass.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "core/src/detection/detector.h"

namespace talvoro {

inline constexpr std::chrono::milliseconds kWaitWhileRecording{5'000};
inline constexpr std::chrono::milliseconds kWaitWhileIdle{30'000};

// Returns when `stop` is requested (the store's wait is interrupted for it)
// or when the consent store cannot be opened after the first pass.
void watch_consent_store(Detector& detector, platform::ConsentStore& store,
                         const std::function<RecordingPhase()>& recording_status, std::stop_token stop);

}  // namespace talvoro
