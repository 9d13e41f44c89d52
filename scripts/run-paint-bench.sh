#!/usr/bin/env bash
# Measures the main window's first paint beside the floor (a minimal page in
# the same shell), each from a cold start of the shell, and a search in the
# minutes of a three-hour meeting beside the small fixture, on a private display.
#   scripts/run-paint-bench.sh [build folder with -DTALVORO_BUILD_BENCH=ON] [benchmark options]
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bin="$build/bench/talvoro_window_paint_bench"
[ -x "$bin" ] || { echo "run-paint-bench: $bin not built (cmake -DTALVORO_BUILD_BENCH=ON)" >&2; exit 1; }

# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
test_run_begin bench
test_run_services scripts/test-env/10-xvfb.sh
TALVORO_BENCH_MEETINGS=$TEST_RUN_DIR/meetings.json
export TALVORO_BENCH_MEETINGS
node ui/e2e/big-meeting.mjs >"$TALVORO_BENCH_MEETINGS"

shift || true
"$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true "$@"
