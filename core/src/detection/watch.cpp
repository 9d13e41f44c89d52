#include "core/src/detection/watch.h"

namespace talvoro {

void watch_consent_store(Detector& detector, platform::ConsentStore& store,
                         const std::function<RecordingPhase()>& recording_status, std::stop_token stop) {
  std::stop_callback wake(stop, [&store] { store.interrupt(); });
  if (stop.stop_requested()) return;
  detector.run_pass();
  if (!store.open_root()) return;
  bool armed = store.arm_change_notification();
  while (!stop.stop_requested()) {
    if (!armed) armed = store.arm_change_notification();
    const bool idle = recording_status() == RecordingPhase::idle;
    const auto outcome = store.wait_for_change(idle ? kWaitWhileIdle : kWaitWhileRecording);
    if (outcome == platform::ConsentWait::interrupted || stop.stop_requested()) return;
    if (outcome == platform::ConsentWait::changed) {
      // A notification fires once: arm again before the pass reads, so a
      // change during the pass is not missed.
      armed = store.arm_change_notification();
      detector.run_pass();
    } else if (recording_status() != RecordingPhase::idle) {
      detector.run_pass();
    }
  }
}

}  // namespace talvoro
