#!/usr/bin/env bash
# Runs the benchmarks of a Release build folder and prints, for every audio
# case, its CPU seconds per hour of audio and its ratio to the floor (a plain
# libopus encode of the same signal, measured in the same run).
set -euo pipefail
build=${1:-build/bench}
bin="$build/bench/talvoro_audio_bench"
[ -x "$bin" ] || { echo "run-bench: $bin not built (cmake -DTALVORO_BUILD_BENCH=ON)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-10}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-1}" | tee "$out"
echo
echo "CPU seconds per hour of audio (median of the repetitions), ratio to the floor:"
awk '
  /_median/ {
    name = $1; sub(/_median$/, "", name)
    for (i = 1; i <= NF; i++) if ($i ~ /^cpu_s_per_audio_hour=/) { v = $i; sub(/.*=/, "", v); sub(/\/s$/, "", v) }
    names[++n] = name; cost[name] = v + 0
  }
  END {
    floor = cost["BM_Floor_LibopusEncode"]
    for (i = 1; i <= n; i++) {
      name = names[i]
      if (floor > 0) printf "  %-32s %8.2f s  %5.2f x floor\n", name, cost[name], cost[name] / floor
      else printf "  %-32s %8.2f s\n", name, cost[name]
    }
  }' "$out"

# One detection pass over 1,000 processes and 100 windows, beside the floor
# of reading the same inputs; the goal is single milliseconds.
det="$build/bench/talvoro_detection_bench"
if [ -x "$det" ]; then
  echo
  "$det" --benchmark_repetitions="${BENCH_REPETITIONS:-10}" --benchmark_report_aggregates_only=true \
    --benchmark_min_time="${BENCH_MIN_TIME:-1}"
fi

# Live transcription: each case beside its floor (the name with a *Floor suffix).
live_bin="$build/bench/talvoro_live_bench"
if [ -x "$live_bin" ]; then
  echo
  "$live_bin" --benchmark_repetitions="${BENCH_REPETITIONS:-10}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time="${BENCH_MIN_TIME:-1}" | grep -E '_median|^Benchmark'
fi
