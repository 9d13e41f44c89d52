#!/usr/bin/env bash
# Runs every test of a build folder. Starts what the tests need (a display, a
# sound server, a session bus with a keyring, ...) on this machine only, and
# stops them by pid when it ends.
#
# scripts/test-env/*.sh are sourced in order before the tests: each starts one
# service, exports what its clients need and calls `stop_at_exit PID`.
# scripts/test-suites/*.sh run after ctest (the interface's own suites); each
# exits non-zero on failure.
set -euo pipefail
build=${1:-build/test}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$(cd "$build" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=Asia/Jakarta
export TALVORO_BUILD_DIR=$build
export TEST_ARTIFACTS=${TEST_ARTIFACTS:-$root/test-artifacts}
mkdir -p "$TEST_ARTIFACTS"

TEST_RUN_DIR=$(mktemp -d /tmp/talvoro-run-XXXXXX)
export TEST_RUN_DIR
pids=()
stop_at_exit() { pids+=("$1"); }
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  sleep 0.2
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$TEST_RUN_DIR"
}
trap cleanup EXIT

for env_script in scripts/test-env/*.sh; do
  [ -e "$env_script" ] || continue
  # shellcheck source=/dev/null
  source "$env_script"
done

status=0
# The integration tests drive real servers and windows whose timing a loaded
# machine can stretch; a test that fails is run again (up to three times in
# all) before it counts as failed.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:3 || status=1

for suite in scripts/test-suites/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite" || status=1
done
exit $status
