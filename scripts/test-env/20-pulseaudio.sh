# A private, headless PulseAudio server for the sound tests (sourced by
# scripts/run-tests.sh). No sound card is needed: two null sinks, one playing
# the role of the speakers (the default output) and one fed by the tests whose
# monitor is remapped into a microphone (the default source).
#
# Exports PULSE_SERVER (a socket in a private folder), the device names the
# tests use and TALVORO_TEST_PULSE_RESTART, a command that restarts the server
# (scripts/test-sound/restart.sh); only this server's own HOME and
# XDG_RUNTIME_DIR point into $TEST_RUN_DIR, so other services keep theirs.
if command -v pulseaudio >/dev/null 2>&1; then
  pulse_dir="$TEST_RUN_DIR/pulse"
  mkdir -p "$pulse_dir/home" "$pulse_dir/runtime"
  chmod 700 "$pulse_dir" "$pulse_dir/runtime"
  cat >"$pulse_dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/runtime/native
load-module module-null-sink sink_name=talvoro_speakers rate=48000 channels=2 format=float32le sink_properties=device.description=Speaker
load-module module-null-sink sink_name=talvoro_mic_feed rate=48000 channels=2 format=float32le sink_properties=device.description=Umpan
load-module module-remap-source source_name=talvoro_mic master=talvoro_mic_feed.monitor source_properties=device.description=Mikrofon
set-default-sink talvoro_speakers
set-default-source talvoro_mic
PA
  sound_restart="$(cd "$(dirname "${BASH_SOURCE[0]}")/../test-sound" && pwd)/restart.sh"
  if bash "$sound_restart" pulseaudio-start; then
    for _ in $(seq 1 50); do
      [ -S "$pulse_dir/runtime/native" ] && [ -s "$pulse_dir/runtime/pulse/pid" ] && break
      sleep 0.1
    done
    if [ -s "$pulse_dir/runtime/pulse/pid" ]; then
      stop_at_exit "$(cat "$pulse_dir/runtime/pulse/pid")"
      export PULSE_SERVER="unix:$pulse_dir/runtime/native"
      export TALVORO_TEST_PULSE_SPEAKERS=talvoro_speakers
      export TALVORO_TEST_PULSE_MIC_FEED=talvoro_mic_feed
      export TALVORO_TEST_PULSE_MIC=talvoro_mic
      export TALVORO_TEST_PULSE_RESTART="bash $sound_restart pulseaudio"
    else
      echo "test-env: PulseAudio did not start (see $pulse_dir/log)" >&2
    fi
  else
    echo "test-env: PulseAudio did not start" >&2
  fi
fi
