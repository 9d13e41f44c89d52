# Sourced by scripts/run-tests.sh: a private session bus with a Secret Service
# (gnome-keyring, unlocked "login" collection, fresh HOME) for the
# credential-store tests. Never touches the desktop's own bus or keyring.
#
# Another test-env script that already started a private bus for the tests
# exports TALVORO_TEST_SESSION_BUS=1; then that bus is used.

talvoro_keyring_setup() {
  if ! command -v dbus-daemon >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "30-keyring: dbus-daemon or gnome-keyring-daemon missing; the keyring tests will skip"
    return 0
  fi
  local dir=$TEST_RUN_DIR/keyring
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir" "$dir/runtime"

  if [ -z "${TALVORO_TEST_SESSION_BUS:-}" ]; then
    local out
    if ! out=$(dbus-daemon --session --fork --nopidfile --address="unix:path=$dir/bus" \
        --print-address=1 --print-pid=1); then
      echo "30-keyring: no session bus could be started; the keyring tests will skip"
      return 0
    fi
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$out" | sed -n 1p)
    stop_at_exit "$(printf '%s\n' "$out" | sed -n 2p)"
    export TALVORO_TEST_SESSION_BUS=1
  fi

  # The unlock password comes on stdin before anything else talks to the service.
  printf '%s' "talvoro-uji" | HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_RUNTIME_DIR="$dir/runtime" gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  stop_at_exit $!
  if gdbus wait --session --timeout 10 org.freedesktop.secrets >/dev/null 2>&1; then
    export TALVORO_TEST_KEYRING=1
  else
    echo "30-keyring: the Secret Service did not come up; the keyring tests will skip"
  fi
}
talvoro_keyring_setup
