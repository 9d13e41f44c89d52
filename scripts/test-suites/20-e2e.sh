#!/usr/bin/env bash
# The whole program end to end (tests/e2e/scenario.mjs): its real windows
# driven through WebDriver, the stand-in backend on loopback. Needs the
# services of scripts/test-env/ (run by scripts/run-tests.sh) and the test
# build's talvoro-desktop-e2e and stand-in server.
#
# The scenario runs in a network namespace of its own: the program's backend
# and storage ports are fixed when it is built, and other runs on this machine
# must not share them; inside, only the namespace's own loopback exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TALVORO_BUILD_DIR:-$root/build/test}
export TALVORO_BUILD_DIR=$build
export TEST_ARTIFACTS=${TEST_ARTIFACTS:-$root/test-artifacts}
export TEST_RUN_DIR=${TEST_RUN_DIR:-$(mktemp -d)}

for tool in "$build/talvoro-desktop-e2e" "$build/tests/tools/standin_server/talvoro_standin_server"; do
  if [ ! -x "$tool" ]; then
    echo "20-e2e: $tool is missing (build the test tree first)" >&2
    exit 1
  fi
done
for cmd in WebKitWebDriver espeak-ng import secret-tool gdbus dunst dunstctl paplay unshare ip; do
  if ! command -v "$cmd" >/dev/null 2>&1; then
    echo "20-e2e: $cmd is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
for need in DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER TALVORO_TEST_KEYRING TALVORO_TEST_PULSE_MIC_FEED; do
  if [ -z "${!need:-}" ]; then
    echo "20-e2e: $need is not set: run it through scripts/run-tests.sh" >&2
    exit 1
  fi
done
cd "$root"
# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
e2e_ports "$build"
in_own_network timeout 600 node tests/e2e/scenario.mjs
