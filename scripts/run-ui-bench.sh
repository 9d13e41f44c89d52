#!/usr/bin/env bash
# Frame cost of the live panel with long transcripts and the cost of the
# minutes page with a long meeting, in Debian's chromium,
# served from the program's embedded assets (a test build's asset server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
server=$build/tests/tools/asset_server/asset_server
[ -x "$server" ] || { echo "run-ui-bench: $server not built (cmake --build $build --target asset_server)" >&2; exit 1; }
port_file=$(mktemp)
"$server" >"$port_file" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 50); do
  [ -s "$port_file" ] && break
  sleep 0.1
done
cd "$root/ui"
base="http://127.0.0.1:$(head -n1 "$port_file")"
node e2e/bench-live.mjs "$base"
node e2e/bench-minutes.mjs "$base"
