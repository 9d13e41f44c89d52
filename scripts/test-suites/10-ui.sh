#!/usr/bin/env bash
# The interface's own suites: Vitest (jsdom, Asia/Jakarta), then the browser
# tests in Debian's chromium against the program's embedded assets.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TALVORO_BUILD_DIR:-$root/build/test}
cd "$root/ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error

status=0
TZ=Asia/Jakarta npx vitest run || status=1

server=$build/tests/tools/asset_server/asset_server
if [ ! -x "$server" ]; then
  echo "10-ui: $server is missing (build the test tree first)" >&2
  exit 1
fi
run_dir=${TEST_RUN_DIR:-$(mktemp -d)}
"$server" >"$run_dir/asset-server.port" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -s "$run_dir/asset-server.port" ] && break
  sleep 0.1
done
port=$(head -n1 "$run_dir/asset-server.port")
timeout 300 node e2e/run.mjs "http://127.0.0.1:$port" || status=1
exit $status
