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
floor=$(awk '/BM_Floor_LibopusEncode_median/ { for (i = 1; i <= NF; i++) if ($i ~ /^cpu_s_per_audio_hour=/) { v = $i; sub(/.*=/, "", v); sub(/\/s$/, "", v); print v + 0 } }' "$out")
pipeline=$(awk '/BM_Pipeline_TwoStreams_median/ { for (i = 1; i <= NF; i++) if ($i ~ /^cpu_s_per_audio_hour=/) { v = $i; sub(/.*=/, "", v); sub(/\/s$/, "", v); print v + 0 } }' "$out")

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

# The real recording: the program's recording path (capture from the sound
# server, the recording thread, the Ogg Opus file; no windows) records for
# BENCH_RECORD_SECONDS while two 48 kHz streams play (one into the speakers, one
# into the microphone). Beside it, over the same span, the floor of the
# recording: talvoro_paced_floor encodes the same played signal with plain
# libopus and the same settings, 100 ms every 100 ms as the recording does, so
# it meets the same machine and the same cost of waking up (the floor above
# runs as fast as it can, minutes earlier, on warm caches). The sound server's
# CPU is read from /proc over the same span, then while `parec` records the
# same two sources at its defaults (16-bit 44.1 kHz, the server's default
# latency), then in the program's own format (32-bit float, 48 kHz) at the
# default latency and at the program's 100 ms, then while nothing records: a
# recorder's share is what the server spends beyond that. Measured on a private
# PulseAudio and then on a private PipeWire stack (pipewire, pipewire-pulse and
# WirePlumber, all three counted as the server), one after the other, with the
# same signal, devices and program. On PulseAudio it runs once more as in a
# meeting, where the meeting program's own streams keep the devices awake.
rec="$build/bench/talvoro_record_bench"
paced="$build/bench/talvoro_paced_floor"
secs=${BENCH_RECORD_SECONDS:-60}
if [ ! -x "$rec" ] || [ ! -x "$paced" ]; then
  echo "run-bench: $rec or $paced not built; the real recording is not measured" >&2
elif ! command -v pulseaudio >/dev/null || ! command -v paplay >/dev/null || ! command -v parec >/dev/null ||
  ! command -v sox >/dev/null; then
  echo "run-bench: pulseaudio, paplay, parec and sox are needed for the real recording" >&2
else
  root=$(cd "$(dirname "$0")/.." && pwd)
  # shellcheck source=scripts/lib/test-run.sh
  source "$root/scripts/lib/test-run.sh"
  test_run_at_exit() { rm -f "$out"; }
  test_run_begin bench
  tck=$(getconf CLK_TCK)
  play_for=$((5 * secs + 40))
  # shellcheck source=scripts/bench-voice.sh
  source "$root/scripts/bench-voice.sh"
  bench_signals "$TEST_RUN_DIR" "$play_for"
  # CPU ticks of the server processes (pids in $server_pids).
  server_ticks() {
    local sum=0 pid
    for pid in "${server_pids[@]}"; do sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$pid/stat"))); done
    echo "$sum"
  }
  # Measures the server PULSE_SERVER names and prints its table: $1 names it
  # in the title, $2 in the summary line ("" for PulseAudio). With $3 set to
  # "meeting", the server works as it does in a meeting: the players ask for a
  # latency of 40 ms and a meeting program records the microphone at 20 ms, so
  # the devices are awake anyway and the recording's share is what its own
  # streams add (the parec rows are left out there).
  measure_recording() {
    local players=() meeting=${3:-} play_opts=()
    [ "$meeting" = meeting ] && play_opts=(--latency-msec=40)
    paplay "${play_opts[@]}" "$TEST_RUN_DIR/a.wav" & players+=($!)
    paplay "${play_opts[@]}" --device="$TALVORO_TEST_PULSE_MIC_FEED" "$TEST_RUN_DIR/b.wav" & players+=($!)
    if [ "$meeting" = meeting ]; then
      parec --latency-msec=20 -d "$TALVORO_TEST_PULSE_MIC" >/dev/null & players+=($!)
    fi
    local player
    for player in "${players[@]}"; do stop_at_exit "$player"; done
    sleep 2
    rm -rf "$TEST_RUN_DIR/recordings"
    mkdir -p "$TEST_RUN_DIR/recordings"
    local t1 t2 t3 program srec once threads paced_floor p1 p2 pf
    # The floor starts with the recording and runs two seconds longer, as the
    # recording's span begins two seconds after its start.
    "$paced" $((secs + 2)) "$TEST_RUN_DIR/mic.f32" "$TEST_RUN_DIR/pc.f32" >"$TEST_RUN_DIR/paced.out" & pf=$!
    BENCH_SERVER_PIDS="${server_pids[*]}" "$rec" "$secs" "$TEST_RUN_DIR/recordings" >"$TEST_RUN_DIR/rec.out"
    wait "$pf"
    program=$(sed -n 's/^cpu_s=\([0-9.]*\).*/\1/p' "$TEST_RUN_DIR/rec.out")
    srec=$(sed -n 's/^.* server_s=\([0-9.]*\).*/\1/p' "$TEST_RUN_DIR/rec.out")
    once=$(sed -n 's/^.* once_s=\([0-9.]*\).*/\1/p' "$TEST_RUN_DIR/rec.out")
    threads=$(sed -n 's/^threads: //p' "$TEST_RUN_DIR/rec.out")
    paced_floor=$(sed -n 's/^cpu_s=\([0-9.]*\).*/\1/p' "$TEST_RUN_DIR/paced.out")
    t1=$(server_ticks)
    # Two parec recording the microphone and the speakers' monitor for $secs,
    # with the options given; prints the server's ticks over that span.
    parec_ticks() {
      local a b before
      before=$(server_ticks)
      timeout "$secs" parec "$@" -d "$TALVORO_TEST_PULSE_MIC" >/dev/null & a=$!
      timeout "$secs" parec "$@" -d "$TALVORO_TEST_PULSE_SPEAKERS.monitor" >/dev/null & b=$!
      wait "$a" "$b" || true
      echo $(($(server_ticks) - before))
    }
    local native=(--format=float32le --rate=48000 --channels=2) sparec="" snative="" snative100=""
    if [ "$meeting" != meeting ]; then
      sparec=$(parec_ticks)
      snative=$(parec_ticks "${native[@]}")
      snative100=$(parec_ticks "${native[@]}" --latency-msec=100)
    fi
    t2=$(server_ticks)
    sleep "$secs"
    t3=$(server_ticks)
    kill "${players[@]}" 2>/dev/null || true
    wait "${players[@]}" 2>/dev/null || true
    echo
    if [ "$meeting" = meeting ]; then
      echo "The real recording, $secs s from a private $1 during a meeting (two streams playing"
      echo "at 40 ms, the microphone recorded at 20 ms by another program; CPU seconds per hour):"
    else
      echo "The real recording, $secs s from a private $1 with two streams playing"
      echo "(CPU seconds per hour of recording; the web processes are not part of this run):"
    fi
    awk -v fast="$floor" -v pipeline="$pipeline" -v program="$program" -v paced="$paced_floor" -v secs="$secs" \
      -v tck="$tck" -v srec="$srec" -v once="$once" -v sparec="$sparec" -v snative="$snative" \
      -v snative100="$snative100" -v sidle=$((t3 - t2)) -v on="$2" \
      -v threads="$threads" '
      function row(name, v) { printf "  %-58s %8.1f s  %5.2f x floor\n", name, v, ratio(v, floor) }
      function ratio(a, b) { return b > 0 ? a / b : 0 }
      BEGIN {
        h = 3600 / secs
        floor = paced * 3600 / (secs + 2); prog = program * h; idle = sidle / tck * h
        srv = srec * h - idle; ref = sparec / tck * h - idle
        nat = snative / tck * h - idle; nat100 = snative100 / tck * h - idle
        if (nat < 0) nat = 0
        if (nat100 < 0) nat100 = 0
        if (srv < 0) srv = 0
        if (ref < 0) ref = 0
        row("floor: plain libopus, same signal and settings, paced beside", floor)
        row("  the same as fast as it runs (BM_Floor_LibopusEncode)", fast)
        row("pipeline benchmark (as fast as it runs)", pipeline)
        row("recording path of the program (capture -> file)", prog)
        row("sound server: its share while the program records", srv)
        if (sparec != "") {
          row("sound server: its share while parec records them", ref)
          row("  ... parec in the program'"'"'s format (float, 48 kHz)", nat)
          row("  ... the same with the program'"'"'s 100 ms fragments", nat100)
          row("sound server: the two players alone (not counted)", idle)
        } else {
          row("sound server: the meeting'"'"'s streams alone (not counted)", idle)
        }
        n = split(threads, kv, " ")
        line = ""
        for (i = 1; i <= n; i++) {
          split(kv[i], p, "=")
          if (p[2] * h >= 0.5) line = line sprintf(" %s %.1f s,", p[1], p[2] * h)
        }
        sub(/,$/, "", line)
        printf "  where the recording path went:%s; the start and the stop: %.2f s once\n", line, once
        printf "  goals: recording path %.2f x floor (<= 1.15; %.2f x the floor as fast as it runs)", \
          ratio(prog, floor), ratio(prog, fast)
        if (sparec != "") printf "; sound server %.2f x its parec share (<= 2)", ratio(srv, ref)
        printf "\n"
        printf "whole recording%s (program + sound server): %.2f x floor\n", on, ratio(prog + srv, floor)
      }'
  }

  # shellcheck source=/dev/null
  source "$root/scripts/test-env/20-pulseaudio.sh"
  pulse_pid=$(cat "$TEST_RUN_DIR/pulse/runtime/pulse/pid")
  server_pids=("$pulse_pid")
  measure_recording PulseAudio ""
  measure_recording PulseAudio " during a meeting" meeting
  # The PulseAudio server makes way for PipeWire (only one at a time records).
  kill "$pulse_pid" 2>/dev/null || true
  for _ in $(seq 1 20); do [ -e "/proc/$pulse_pid" ] || break; sleep 0.1; done

  # shellcheck source=scripts/test-sound/pipewire.sh
  source "$root/scripts/test-sound/pipewire.sh"
  if ! pipewire_available; then
    echo "run-bench: pipewire, wireplumber and pipewire-pulse are needed for the recording on PipeWire" >&2
  elif pipewire_start; then
    # The services, not the session bus they talk on.
    server_pids=("${pipewire_pids[@]:1}")
    measure_recording "PipeWire (pipewire, pipewire-pulse, WirePlumber)" " on PipeWire"
    pipewire_stop
  else
    echo "run-bench: PipeWire did not start; the recording on PipeWire is not measured" >&2
  fi
fi

# The soak: BENCH_SOAK_HOURS (default 6) of audio through the capture pipeline
# from the simulated platform, as fast as it runs. The resident memory must stay
# within 1 MB of its size after the first minute, and the file must decode to
# exactly the frames pushed (48 kHz in, 16 kHz out).
soak="$build/bench/talvoro_soak_bench"
if [ -x "$soak" ] && command -v opusdec >/dev/null; then
  soak_dir=$(mktemp -d /tmp/talvoro-soak-XXXXXX)
  hours=${BENCH_SOAK_HOURS:-6}
  line=$("$soak" "$hours" "$soak_dir/soak.ogg")
  decoded=$(opusdec --quiet --rate 16000 "$soak_dir/soak.ogg" - 2>/dev/null | wc -c)
  rm -rf "$soak_dir"
  echo
  echo "$line" | awk -v hours="$hours" -v decoded="$decoded" '{
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    want = v["pushed_frames"] / 3 * 4
    printf "soak, %s h of audio: resident memory %d KB after the first minute, rise %d KB (<= 1024): %s; file %d of %d bytes decoded: %s\n",
      hours, v["rss_after_first_minute_kb"], v["rss_rise_kb"], v["rss_rise_kb"] <= 1024 ? "ok" : "FAILED",
      decoded, want, decoded == want ? "ok" : "FAILED"
  }'
fi

# The whole program while it records (its web processes and the sound server
# too), and its memory with every window open, beside the floor of this run.
bash "$(dirname "$0")/run-program-bench.sh" "$build" "$floor"
