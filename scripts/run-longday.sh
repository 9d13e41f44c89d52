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
# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
test_run_begin longday LONGDAY_KEEP_RUN
test_run_services
e2e_ports "$build"
export TALVORO_PROGRAM_BUILD=$build
export LONGDAY_OUT=$out
: >"$out"
in_own_network node tests/e2e/longday.mjs
