// The commands of the recording pipeline on the dispatcher: recording_start,
// recording_stop, recording_pause, recording_resume, recording_state,
// audio_devices, audio_test_start, audio_test_stop, audio_play_test_tone.
// They reach the Recorder through the recording module.
#pragma once

#include "src/ipc/dispatcher.h"

namespace talvoro {

void register_recording_commands(Dispatcher& d);

}  // namespace talvoro
