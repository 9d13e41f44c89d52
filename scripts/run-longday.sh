#!/usr/bin/env bash
# A long day in the real program, measured (tests/e2e/longday.mjs): the
# Release end-to-end program against the stand-in backend on the test
# environment's private display, sound server, session bus and keyring, in a
# network namespace of its own. One JSON line per cycle goes to OUT.
#
# BUILD_DIR (build/bench/program, which `make bench` makes, by default) is a
# Release build with TALVORO_DEV_BUILD=ON and
# TALVORO_BUILD_TESTS=ON holding the targets talvoro-desktop-e2e,
# talvoro_standin_server and talvoro_meeting_program.
#
# Usage: run-longday.sh [BUILD_DIR] [OUT]
#   LONGDAY_PHASES, LONGDAY_RECORDINGS, _CUTS, _WINDOWS, _SIGNINS, _OFFERS
#   choose what runs and how often; LONGDAY_MALLOC_STATS=1 adds glibc's
#   bytes in use every fifth cycle (through gdb); LONGDAY_HEAPTRACK=FILE
#   attaches heaptrack after the second recording and ends the program with
#   SIGKILL at the end, so FILE's "leaks" are what the heap held then.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/bench/program}" && pwd)
out=$(realpath -m "${2:-longday.jsonl}")
cd "$root"
for tool in talvoro-desktop-e2e tests/tools/standin_server/talvoro_standin_server tests/tools/meeting_program/rapat-uji; do
  [ -x "$build/$tool" ] || { echo "run-longday: $build/$tool is not built" >&2; exit 1; }
done
TEST_RUN_DIR=$(mktemp -d /tmp/talvoro-longday-XXXXXX)
export TEST_RUN_DIR
pids=()
stop_at_exit() { pids+=("$1"); }
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  sleep 0.3
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  [ -n "${LONGDAY_KEEP_RUN:-}" ] || rm -rf "$TEST_RUN_DIR"
}
trap cleanup EXIT
for env_script in scripts/test-env/*.sh; do
  # shellcheck source=/dev/null
  source "$env_script"
done
port=$(sed -n 's/^TALVORO_E2E_BACKEND_PORT:STRING=//p' "$build/CMakeCache.txt")
sport=$(sed -n 's/^TALVORO_E2E_STORAGE_PORT:STRING=//p' "$build/CMakeCache.txt")
export TALVORO_PROGRAM_BUILD=$build TALVORO_E2E_BACKEND_PORT=${port:-47801} TALVORO_E2E_STORAGE_PORT=${sport:-47802}
export LONGDAY_OUT=$out
: >"$out"
ns=(unshare --net)
[ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
"${ns[@]}" bash -c 'ip link set lo up && exec node tests/e2e/longday.mjs'
