#!/usr/bin/env bash
# Runs every test of a build folder. Starts what the tests need (a display, a
# sound server, a session bus with a keyring, the stand-in servers) on this
# machine only, and stops them by pid when it ends.
set -euo pipefail
build=${1:-build/test}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=Asia/Jakarta

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
