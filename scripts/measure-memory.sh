#!/usr/bin/env bash
# The memory of the program with windows open, on the test environment's
# private display, session bus and tray host (scripts/test-env/*.sh): a fresh
# data folder, signed out, so the onboarding window opens; then a tray host's
# Activate opens the tray popup. Prints, for the program and each of its web
# and network processes, the resident set (RSS, VmRSS of /proc/PID/status)
# and the proportional set (PSS of /proc/PID/smaps_rollup: a shared page
# counts once, split among the processes that map it), then both sums.
#
# Usage: scripts/measure-memory.sh [BUILD_DIR]   (a Release build, e.g. build/rel)
set -euo pipefail
build=${1:-build/rel}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bin=$(cd "$build" && pwd)/talvoro-desktop

# shellcheck source=scripts/lib/test-run.sh
source scripts/lib/test-run.sh
test_run_begin mem
test_run_services

# The keyring may have brought a session bus of its own: the tray host must be on it.
if ! gdbus wait --session --timeout 1 org.kde.StatusNotifierWatcher >/dev/null 2>&1; then
  status-notifier-watcher >"$TEST_RUN_DIR/watcher.log" 2>&1 &
  stop_at_exit "$!"
  gdbus wait --session --timeout 5 org.kde.StatusNotifierWatcher >/dev/null 2>&1 || true
fi

export XDG_DATA_HOME=$TEST_RUN_DIR/share XDG_CONFIG_HOME=$TEST_RUN_DIR/config XDG_CACHE_HOME=$TEST_RUN_DIR/cache
export XDG_RUNTIME_DIR=$TEST_RUN_DIR/run
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_DMABUF_RENDERER=1

"$bin" >"$TEST_RUN_DIR/out.log" 2>&1 &
app=$!
stop_at_exit "$app"
sleep "${SETTLE_SECONDS:-8}"

# The program's tray item: a tray host lists the bus names of its items.
names=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems |
  grep -o "org\.kde\.StatusNotifierItem-[0-9-]*\|:[0-9.]*" || true)
opened=0
for name in $names; do
  if gdbus call --session --dest "$name" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.Activate 1500 1040 >/dev/null 2>&1; then
    opened=1
  fi
done
if [ "$opened" = 1 ]; then
  sleep "${SETTLE_SECONDS:-8}"
  echo "windows: onboarding and the tray popup"
else
  echo "windows: onboarding (no tray item found)"
fi

tree() {
  echo "$1"
  for child in $(ps -o pid= --ppid "$1"); do tree "$child"; done
}
rss_total=0
pss_total=0
printf '%-28s %8s %8s\n' process "RSS MB" "PSS MB"
for pid in $(tree "$app"); do
  [ -r "/proc/$pid/smaps_rollup" ] || continue
  name=$(cat "/proc/$pid/comm")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  rss_total=$((rss_total + rss))
  pss_total=$((pss_total + pss))
  printf '%-28s %8d %8d\n' "$name" $((rss / 1024)) $((pss / 1024))
done
printf '%-28s %8d %8d\n' total $((rss_total / 1024)) $((pss_total / 1024))
