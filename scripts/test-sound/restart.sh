#!/usr/bin/env bash
# Starts the private PulseAudio server of the test set-up, or restarts the
# test sound server as a user's `systemctl --user restart pulseaudio` (or
# pipewire-pulse) does under a running program. Tests run it through
# TALVORO_TEST_PULSE_RESTART; it returns once the server answers again with the
# test devices in place and the defaults set. The server started again ends
# with the run: its pid goes to $TEST_RUN_DIR/later-pids.
#
#   restart.sh pulseaudio-start   starts PulseAudio (scripts/test-env/20-pulseaudio.sh)
#   restart.sh pulseaudio         ends it and starts it again; its configuration
#                                 makes the devices again
#   restart.sh pipewire           ends pipewire-pulse of the PipeWire stack
#                                 (scripts/test-sound/pipewire.sh) and starts it
#                                 again; the devices loaded into it are gone with
#                                 it and are loaded again
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Waits up to five seconds for the pid $1 to end, then kills it.
end_and_wait() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -9 "$1" 2>/dev/null || true
}

# Waits up to five seconds for a server at $1 to answer.
wait_answering() {
  for _ in $(seq 1 100); do
    PULSE_SERVER=$1 pactl info >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "restart.sh: the sound server at $1 does not answer" >&2
  return 1
}

pulse_dir="$TEST_RUN_DIR/pulse"
pulseaudio_start() {
  HOME="$pulse_dir/home" XDG_RUNTIME_DIR="$pulse_dir/runtime" \
    pulseaudio --daemonize=yes -n -F "$pulse_dir/default.pa" --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=yes --log-target=file:"$pulse_dir/log" >/dev/null 2>&1
}

case "${1:-}" in
  pulseaudio-start)
    pulseaudio_start
    ;;
  pulseaudio)
    end_and_wait "$(cat "$pulse_dir/runtime/pulse/pid")"
    pulseaudio_start
    wait_answering "unix:$pulse_dir/runtime/native"
    cat "$pulse_dir/runtime/pulse/pid" >>"$TEST_RUN_DIR/later-pids"
    ;;
  pipewire)
    # shellcheck source=scripts/test-sound/pipewire.sh
    source "$here/pipewire.sh"
    pw_dir="$TEST_RUN_DIR/pipewire"
    pw_bus=$(cat "$pw_dir/bus-address")
    end_and_wait "$(cat "$pw_dir/pipewire-pulse.pid")"
    # A session of its own: the test that asked is not its parent for long.
    (pipewire_exec setsid pipewire-pulse) >>"$pw_dir/pipewire-pulse.log" 2>&1 &
    echo "$!" >"$pw_dir/pipewire-pulse.pid"
    echo "$!" >>"$TEST_RUN_DIR/later-pids"
    wait_answering "unix:$pw_dir/runtime/pulse/native"
    pipewire_load_devices
    ;;
  *)
    echo "usage: restart.sh pulseaudio-start|pulseaudio|pipewire" >&2
    exit 2
    ;;
esac
