#!/usr/bin/env bash
# Kills the real program again and again at chosen moments and checks each
# next start (tests/e2e/kill.mjs). Starts the services of scripts/test-env/
# as the test run does, then runs the loop in a network namespace of its own
# (the program's backend and storage ports are fixed when it is built).
#
# Usage: scripts/kill-loop.sh [BUILD_DIR]   (KILL_ROUNDS, KILL_SEED choose the run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
cd "$root"
for tool in "$build/talvoro-desktop-e2e" "$build/tests/tools/standin_server/talvoro_standin_server"; do
  [ -x "$tool" ] || { echo "kill-loop: $tool is missing (build the test tree first)" >&2; exit 1; }
done
export TALVORO_BUILD_DIR=$build
export TEST_ARTIFACTS=${TEST_ARTIFACTS:-$root/test-artifacts}
export TZ=Asia/Jakarta
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$TEST_ARTIFACTS"
TEST_RUN_DIR=$(mktemp -d /tmp/talvoro-kill-XXXXXX)
export TEST_RUN_DIR
pids=()
stop_at_exit() { pids+=("$1"); }
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$TEST_RUN_DIR"
}
trap cleanup EXIT
for env_script in scripts/test-env/*.sh; do
  # shellcheck source=/dev/null
  source "$env_script"
done
export TMPDIR="$TEST_RUN_DIR/tmp"
mkdir -p "$TMPDIR"
port=$(sed -n 's/^TALVORO_E2E_BACKEND_PORT:STRING=//p' "$build/CMakeCache.txt")
export TALVORO_E2E_BACKEND_PORT=${port:-47801}
port=$(sed -n 's/^TALVORO_E2E_STORAGE_PORT:STRING=//p' "$build/CMakeCache.txt")
export TALVORO_E2E_STORAGE_PORT=${port:-47802}
ns=(unshare --net)
[ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
"${ns[@]}" bash -c 'ip link set lo up && exec node tests/e2e/kill.mjs'
