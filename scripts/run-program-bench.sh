#!/usr/bin/env bash
# What a recording costs the whole real program (tests/e2e/cost.mjs): CPU per
# hour of recording of the program, its web processes and the sound server
# with every window hidden and with the live panel shown, beside the floor of
# each span (talvoro_paced_floor, run at the same time: plain libopus with the
# same settings and the played signal, paced like a recording) and the floor
# as fast as it runs (BM_Floor_LibopusEncode); then the memory of the program
# and its web processes with all five windows opened.
#
# The program is a Release build of the end-to-end program (the real
# src/main.cpp, a development build that signs in against the stand-in
# backend on loopback), built in BUILD_DIR/program; the shipped
# talvoro-desktop stays a production build. It runs on the test
# environment's private display, sound server, session bus and keyring
# (scripts/test-env/), in a network namespace of its own because its backend
# port is fixed when it is built. Two 48 kHz streams play into the speakers
# and into the microphone feed all along, as in run-bench.sh.
#
# Usage: run-program-bench.sh [BUILD_DIR] [FLOOR]
#   FLOOR: the CPU seconds per hour of audio of BM_Floor_LibopusEncode
#   measured by the caller; without it, it is measured here. BENCH_RECORD_SECONDS (default 60)
#   is the length of each span counted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/bench}" && pwd)
floor=${2:-}
secs=${BENCH_RECORD_SECONDS:-60}
cd "$root"

for cmd in node WebKitWebDriver espeak-ng secret-tool gdbus paplay sox unshare ip pulseaudio Xvfb; do
  if ! command -v "$cmd" >/dev/null 2>&1; then
    echo "run-program-bench: $cmd is missing (scripts/setup.sh installs it); the whole program is not measured" >&2
    exit 0
  fi
done

paced="$build/bench/talvoro_paced_floor"
[ -x "$paced" ] || { echo "run-program-bench: $paced not built" >&2; exit 1; }
if [ -z "$floor" ]; then
  bench="$build/bench/talvoro_audio_bench"
  [ -x "$bench" ] || { echo "run-program-bench: $bench not built" >&2; exit 1; }
  floor=$("$bench" --benchmark_filter='^BM_Floor_LibopusEncode$' --benchmark_repetitions="${BENCH_REPETITIONS:-10}" \
    --benchmark_report_aggregates_only=true --benchmark_min_time="${BENCH_MIN_TIME:-1}" |
    awk '/_median/ { for (i = 1; i <= NF; i++) if ($i ~ /^cpu_s_per_audio_hour=/) { v = $i; sub(/.*=/, "", v); sub(/\/s$/, "", v); print v + 0 } }')
fi

# The program in Release, able to sign in against the stand-in backend.
program_build="$build/program"
if [ ! -f "$program_build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$program_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORO_DEV_BUILD=ON \
    -DTALVORO_BUILD_TESTS=ON "${launcher[@]}" >/dev/null 2>&1
fi
if ! cmake --build "$program_build" -j "${JOBS:-$(nproc)}" --target talvoro-desktop-e2e talvoro_standin_server \
  talvoro_meeting_program >"$program_build/bench-build.log" 2>&1; then
  cat "$program_build/bench-build.log" >&2
  exit 1
fi
# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
e2e_ports "$program_build"
test_run_begin progbench BENCH_KEEP_RUN
test_run_services

# The played signal, long enough for the whole run.
play_for=$((3 * secs + 300))
# shellcheck source=scripts/bench-voice.sh
source "$root/scripts/bench-voice.sh"
bench_signals "$TEST_RUN_DIR" "$play_for"
paplay "$TEST_RUN_DIR/a.wav" & stop_at_exit $!
paplay --device="$TALVORO_TEST_PULSE_MIC_FEED" "$TEST_RUN_DIR/b.wav" & stop_at_exit $!

export TALVORO_PROGRAM_BUILD=$program_build
export BENCH_RECORD_SECONDS=$secs BENCH_FLOOR=$floor BENCH_PACED_FLOOR=$paced CLK_TCK
export BENCH_FLOOR_SIGNAL="$TEST_RUN_DIR/mic.f32 $TEST_RUN_DIR/pc.f32"
CLK_TCK=$(getconf CLK_TCK)
TALVORO_SOUND_SERVER_PID=$(cat "$TEST_RUN_DIR/pulse/runtime/pulse/pid")
export TALVORO_SOUND_SERVER_PID
in_own_network timeout $((3 * secs + 300)) node tests/e2e/cost.mjs
