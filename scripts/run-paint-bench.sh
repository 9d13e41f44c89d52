#!/usr/bin/env bash
# Measures the main window's first paint beside the floor (a minimal page in
# the same shell), each from a cold start of the shell, on a private display.
#   scripts/run-paint-bench.sh [build folder with -DTALVORO_BUILD_BENCH=ON]
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bin="$build/bench/talvoro_window_paint_bench"
[ -x "$bin" ] || { echo "run-paint-bench: $bin not built (cmake -DTALVORO_BUILD_BENCH=ON)" >&2; exit 1; }

TEST_RUN_DIR=$(mktemp -d /tmp/talvoro-bench-XXXXXX)
export TEST_RUN_DIR
pids=()
stop_at_exit() { pids+=("$1"); }
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$TEST_RUN_DIR"
}
trap cleanup EXIT
# shellcheck source=/dev/null
source scripts/test-env/10-xvfb.sh

"$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true "$@"
