# A private, headless PipeWire stack for a second run of the sound tests
# (sourced by scripts/run-tests.sh, which calls pipewire_start and
# pipewire_stop around that run). Most desktops serve the PulseAudio protocol
# through pipewire-pulse, whose timing and stream routing differ from
# PulseAudio's own; the tests are the same.
#
# pipewire, wireplumber and pipewire-pulse run on a session bus of their own
# with their own HOME and runtime folder, no display and no sound card (the
# device monitors are off). The same null sinks and remapped source as for
# PulseAudio are loaded through pactl, so PULSE_SERVER and the device names
# the tests use stay as they are.

pipewire_pids=()

pipewire_available() {
  command -v pipewire >/dev/null 2>&1 && command -v wireplumber >/dev/null 2>&1 &&
    command -v pipewire-pulse >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1 &&
    command -v dbus-daemon >/dev/null 2>&1
}

# Writes WirePlumber's settings for the tests into $1 (its HOME).
pipewire_write_wireplumber_config() {
  local conf=$1/.config/wireplumber
  mkdir -p "$conf/main.lua.d" "$conf/bluetooth.lua.d"
  # A stream moved by one test would otherwise pull every later stream of the
  # same program (paplay, the recorder) to the same device; device monitors
  # would look for hardware the tests do not use.
  cat >"$conf/main.lua.d/51-test.lua" <<'LUA'
stream_defaults.properties["restore-target"] = false
stream_defaults.properties["restore-props"] = false
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  cat >"$conf/bluetooth.lua.d/51-test.lua" <<'LUA'
bluez_monitor.enabled = false
LUA
}

# Becomes "$@" in the stack's environment.
pipewire_exec() {
  exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$pw_dir/home" XDG_CONFIG_HOME="$pw_dir/home/.config" \
    XDG_STATE_HOME="$pw_dir/home/.local/state" XDG_RUNTIME_DIR="$pw_dir/runtime" \
    PIPEWIRE_RUNTIME_DIR="$pw_dir/runtime" DBUS_SESSION_BUS_ADDRESS="$pw_bus" "$@"
}

# Runs "$@" in the stack's environment.
pipewire_env() { (pipewire_exec "$@"); }

# Runs "$@" as one service of the stack, in the background; its pid goes to
# pipewire_pids. The background shell becomes the service, so that pid is the
# service's own and ending it ends the service.
pipewire_spawn() {
  local name=$1
  shift
  (pipewire_exec "$@") >"$pw_dir/$name.log" 2>&1 &
  pipewire_pids+=("$!")
  stop_at_exit "$!"
}

# Succeeds when sound played into the microphone's feed comes out of the
# microphone: noise for a quarter of a second, recorded for a second and a
# half. A source can be listed, and the default, and pass nothing.
pipewire_mic_flows() {
  local server="unix:$pw_dir/runtime/pulse/native" heard="$pw_dir/mic-check.raw"
  local format=(--format=s16le --rate=48000 --channels=2 --raw)
  PULSE_SERVER=$server timeout 1.5 parec --latency-msec=20 --device=talvoro_mic "${format[@]}" >"$heard" &
  local recorder=$!
  sleep 0.2
  head -c 48000 /dev/urandom | PULSE_SERVER=$server pacat --device=talvoro_mic_feed "${format[@]}"
  wait "$recorder" || true
  [ "$(tr -d '\0' <"$heard" | wc -c)" -gt 1000 ]
}

# Prints what the stack holds, for a log: its devices, streams and links.
pipewire_report() {
  local p="env PULSE_SERVER=unix:$pw_dir/runtime/pulse/native pactl"
  $p info | grep -E '^Default (Sink|Source)' || true
  $p list short modules | grep -E "^[0-9]+\s+module-" || true
  $p list short sources || true
  $p list short source-outputs || true
  $p list short sink-inputs || true
  pipewire_env pw-link -l 2>&1 || true
  local log
  for log in "$pw_dir"/*.log; do
    echo "-- $log (end)"
    tail -n 20 "$log"
  done
}

# Waits up to five seconds for "$@" to succeed.
pipewire_wait() {
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# Starts the stack and exports PULSE_SERVER and the test device names for it
# (the previous values are kept and come back with pipewire_stop).
pipewire_start() {
  pw_dir="$TEST_RUN_DIR/pipewire"
  rm -rf "$pw_dir"
  mkdir -p "$pw_dir/home" "$pw_dir/runtime"
  chmod 700 "$pw_dir" "$pw_dir/runtime"
  pipewire_write_wireplumber_config "$pw_dir/home"

  local out
  if ! out=$(dbus-daemon --session --fork --nopidfile --address="unix:path=$pw_dir/bus" \
      --print-address=1 --print-pid=1); then
    echo "test-sound: no session bus for PipeWire" >&2
    return 1
  fi
  pw_bus=$(printf '%s\n' "$out" | sed -n 1p)
  printf '%s\n' "$pw_bus" >"$pw_dir/bus-address"  # for restart.sh
  pipewire_pids+=("$(printf '%s\n' "$out" | sed -n 2p)")
  stop_at_exit "${pipewire_pids[-1]}"

  pipewire_spawn pipewire pipewire
  if ! pipewire_wait test -S "$pw_dir/runtime/pipewire-0"; then
    echo "test-sound: pipewire did not start (see $pw_dir/pipewire.log)" >&2
    return 1
  fi
  pipewire_spawn wireplumber wireplumber
  pipewire_spawn pipewire-pulse pipewire-pulse
  echo "${pipewire_pids[-1]}" >"$pw_dir/pipewire-pulse.pid"
  local server="unix:$pw_dir/runtime/pulse/native"
  if ! pipewire_wait env PULSE_SERVER="$server" pactl info; then
    echo "test-sound: pipewire-pulse did not start (see $pw_dir/pipewire-pulse.log)" >&2
    return 1
  fi
  pipewire_load_devices || return 1

  # As `export` lines: `declare` run in a function would make them local.
  pw_saved_env=$(export -p | sed -n -E 's/^declare -x (PULSE_SERVER|TALVORO_TEST_PULSE_[A-Z_]*)=/export \1=/p')
  export PULSE_SERVER="$server"
  export TALVORO_TEST_PULSE_SPEAKERS=talvoro_speakers
  export TALVORO_TEST_PULSE_MIC_FEED=talvoro_mic_feed
  export TALVORO_TEST_PULSE_MIC=talvoro_mic
  export TALVORO_TEST_PULSE_RESTART="bash $(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/restart.sh pipewire"
}

# Loads the test devices into pipewire-pulse (they live as long as it runs)
# and makes them the defaults; the microphone must pass sound.
pipewire_load_devices() {
  local server="unix:$pw_dir/runtime/pulse/native"
  local p="env PULSE_SERVER=$server pactl"
  $p load-module module-null-sink sink_name=talvoro_speakers rate=48000 channels=2 format=float32le \
    sink_properties=device.description=Speaker >/dev/null &&
    $p load-module module-null-sink sink_name=talvoro_mic_feed rate=48000 channels=2 format=float32le \
      sink_properties=device.description=Umpan >/dev/null || {
    echo "test-sound: the test devices did not load on pipewire-pulse" >&2
    return 1
  }
  local attempt remap
  for attempt in 1 2 3; do
    if ! remap=$($p load-module module-remap-source source_name=talvoro_mic master=talvoro_mic_feed.monitor \
        source_properties=device.description=Mikrofon); then
      echo "test-sound: the test microphone did not load on pipewire-pulse" >&2
      return 1
    fi
    # The session manager picks up new devices a moment after they appear;
    # a default set before that is lost.
    pipewire_wait sh -c "$p list short sources | grep -q talvoro_mic"
    for _ in $(seq 1 100); do
      $p set-default-sink talvoro_speakers && $p set-default-source talvoro_mic
      [ "$($p get-default-sink 2>/dev/null)" = talvoro_speakers ] &&
        [ "$($p get-default-source 2>/dev/null)" = talvoro_mic ] && break
      sleep 0.05
    done
    pipewire_mic_flows && break
    echo "test-sound: the test microphone on pipewire-pulse passes no sound (attempt $attempt of 3)" >&2
    pipewire_report >&2
    $p unload-module "$remap" || true
    [ "$attempt" = 3 ] && return 1
  done
  return 0
}

# Stops the stack (newest service first) and brings back the environment of
# the PulseAudio run.
pipewire_stop() {
  local i
  # A pipewire-pulse that a test started again first.
  if [ -s "${pw_dir:-}/pipewire-pulse.pid" ]; then pipewire_pids+=("$(cat "$pw_dir/pipewire-pulse.pid")"); fi
  for ((i = ${#pipewire_pids[@]} - 1; i >= 0; i--)); do kill "${pipewire_pids[i]}" 2>/dev/null || true; done
  for pid in "${pipewire_pids[@]}"; do
    for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
  pipewire_pids=()
  unset PULSE_SERVER TALVORO_TEST_PULSE_SPEAKERS TALVORO_TEST_PULSE_MIC_FEED TALVORO_TEST_PULSE_MIC \
    TALVORO_TEST_PULSE_RESTART
  eval "${pw_saved_env:-}"
}

# Before the failed tests run again: a microphone that passes no sound any
# more is reported, with what the stack holds, and the stack is started again
# (the log shows it). A test that broke the stack fails on that run as well.
pipewire_check_mic() {
  pipewire_mic_flows && return 0
  echo "== the test microphone on PipeWire passes no sound any more; what the stack holds:"
  pipewire_report
  echo "== PipeWire started again"
  pipewire_stop
  pipewire_start
}
