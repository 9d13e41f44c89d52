# shellcheck shell=bash
# The set-up every script that starts the program's test services shares:
# sourced, never run. A run has one folder of its own, $TEST_RUN_DIR, and a
# list of the processes it started, ended by pid (last started, first ended)
# when the script exits.
#
#   test_run_begin NAME [KEEP_VAR]   makes /tmp/talvoro-NAME-XXXXXX and sets
#                                    the exit trap; when the variable named
#                                    KEEP_VAR is set, the folder is kept; a
#                                    function test_run_at_exit, if the script
#                                    defines one, runs last; the machine's
#                                    proxy variables are dropped, since
#                                    every service of a run is on loopback
#   stop_at_exit PID                 ends PID with the run
#   $TEST_RUN_DIR/later-pids         pids of services that a test started
#                                    again (one a line), also ended with the
#                                    run
#   test_run_services [SCRIPT...]    sources scripts/test-env/*.sh (or the
#                                    ones named): display, sound, bus, keyring
#   e2e_ports BUILD_DIR              exports the backend and storage ports
#                                    the end-to-end program was built with
#   in_own_network CMD...            runs CMD in a network namespace of its own
#                                    with only its loopback up

pids=()
_test_run_keep=

test_run_begin() {
  TEST_RUN_DIR=$(mktemp -d "/tmp/talvoro-$1-XXXXXX")
  export TEST_RUN_DIR
  _test_run_keep=${2:-}
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  trap _test_run_end EXIT
}

stop_at_exit() { pids+=("$1"); }

_test_run_end() {
  local i pid
  if [ -s "$TEST_RUN_DIR/later-pids" ]; then
    while read -r pid; do pids+=("$pid"); done <"$TEST_RUN_DIR/later-pids"
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  if [ "${#pids[@]}" -gt 0 ]; then
    sleep 0.3
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  fi
  if [ -z "$_test_run_keep" ] || [ -z "${!_test_run_keep:-}" ]; then rm -rf "$TEST_RUN_DIR"; fi
  if declare -F test_run_at_exit >/dev/null; then test_run_at_exit; fi
}

# Sourced at the top level of this function, the services' variables and
# helper functions stay global; each script keeps its own locals.
test_run_services() {
  local env_script
  [ "$#" -gt 0 ] || set -- scripts/test-env/*.sh
  for env_script in "$@"; do
    [ -e "$env_script" ] || continue
    # shellcheck source=/dev/null
    source "$env_script"
  done
}

# The end-to-end program's backend and storage ports are fixed when it is
# built; the scripts that drive it read them from its build's cache.
e2e_ports() {
  local port
  port=$(sed -n 's/^TALVORO_E2E_BACKEND_PORT:STRING=//p' "$1/CMakeCache.txt")
  export TALVORO_E2E_BACKEND_PORT=${port:-47801}
  port=$(sed -n 's/^TALVORO_E2E_STORAGE_PORT:STRING=//p' "$1/CMakeCache.txt")
  export TALVORO_E2E_STORAGE_PORT=${port:-47802}
}

# Other runs on this machine must not share those ports: inside the
# namespace only its own loopback exists. Root may make the namespace
# directly; anyone else as the root of a user namespace of their own.
in_own_network() {
  local ns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
  "${ns[@]}" bash -c 'ip link set lo up && exec "$@"' bash "$@"
}
