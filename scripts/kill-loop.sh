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
# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
test_run_begin kill
test_run_services
export TMPDIR="$TEST_RUN_DIR/tmp"
mkdir -p "$TMPDIR"
e2e_ports "$build"
in_own_network node tests/e2e/kill.mjs
