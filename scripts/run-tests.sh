#!/usr/bin/env bash
# Runs every test of a build folder. Starts what the tests need (a display, a
# sound server, a session bus with a keyring, ...) on this machine only, and
# stops them by pid when it ends.
#
# scripts/test-env/*.sh are sourced in order before the tests: each starts one
# service, exports what its clients need and calls `stop_at_exit PID`.
# scripts/test-suites/*.sh run after ctest (the interface's own suites); each
# exits non-zero on failure.
#
# Usage: run-tests.sh [BUILD_DIR] [CTEST_ARGS...], e.g.
#   scripts/run-tests.sh build/test -R RecordingStart   (a subset, no UI suites)
set -euo pipefail
build=${1:-build/test}
shift || true
filter=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$(cd "$build" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GLib's own slice allocator hands out pieces of blocks it keeps, where the
# leak check sees no object of GLib's; plain malloc shows each one.
export G_SLICE=${G_SLICE:-always-malloc}
export TZ=Asia/Jakarta
export TALVORO_BUILD_DIR=$build
export TEST_ARTIFACTS=${TEST_ARTIFACTS:-$root/test-artifacts}
mkdir -p "$TEST_ARTIFACTS"

# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
test_run_begin run
test_run_services

# The tests' temporary folders go under the run's folder: a web view's
# network process writes its storage when it exits, after the test that
# started it removed its folder, and this run's cleanup takes what is left.
export TMPDIR="$TEST_RUN_DIR/tmp"
mkdir -p "$TMPDIR"

status=0
ctest_run() { ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "${filter[@]}" "$@"; }
real='real-window|real-sound'

# Every test but those on a real display or sound server runs once: a flaky
# one fails the run.
ctest_run -LE "$real" || status=1

# Runs the tests labelled $1; they may run again (three runs in all), because
# a loaded machine stretches a real server's timing. Every test that needed
# another run is named in the log. $2, if given, is run before each new run.
ctest_with_reruns() {
  ctest_run -L "$1" && return 0
  local attempt
  for attempt in 2 3; do
    echo "== run again (attempt $attempt of 3), after failing:"
    sed 's/^[0-9]*:/  /' "$build/Testing/Temporary/LastTestsFailed.log" || true
    [ -z "${2:-}" ] || "$2" || return 1
    ctest_run -L "$1" --rerun-failed && return 0
  done
  return 1
}
ctest_with_reruns "$real" || status=1

# The tests that use the sound server (labelled real-sound, or real-window-sound
# when they also open windows) once more, on PipeWire with pipewire-pulse as
# most desktops run it.
# shellcheck source=scripts/test-sound/pipewire.sh
source scripts/test-sound/pipewire.sh
if pipewire_available; then
  echo "== the sound tests on PipeWire"
  if pipewire_start; then
    ctest_with_reruns 'real-sound|real-window-sound' pipewire_check_mic || status=1
  else
    status=1
  fi
  pipewire_stop
else
  echo "== PipeWire (pipewire, wireplumber, pipewire-pulse) is not installed; the sound tests ran on PulseAudio only"
fi

# The interface's suites belong to the whole run, not to a subset.
if [ "${#filter[@]}" -gt 0 ]; then
  exit $status
fi

for suite in scripts/test-suites/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite" || status=1
done
exit $status
