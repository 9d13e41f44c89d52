# Sourced by run-tests.sh: a private X display (Xvfb) for the real-window
# tests, a session bus when none is reachable (notifications and the tray
# talk D-Bus), a tray host on it, and a private XDG_RUNTIME_DIR when none is
# set. A bus that is already there (for example from dbus-run-session) is
# used as it is; the notification server (dunst) is started by the bus on
# demand or by its test.

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  export XDG_RUNTIME_DIR="$TEST_RUN_DIR/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_RUNTIME_DIR"
fi

if command -v Xvfb >/dev/null 2>&1; then
  # -displayfd lets the server pick a free display number and tell us.
  xvfb_fd_file="$TEST_RUN_DIR/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR \
    3>"$xvfb_fd_file" >"$TEST_RUN_DIR/xvfb.log" 2>&1 &
  xvfb_pid=$!
  stop_at_exit "$xvfb_pid"
  for _ in $(seq 1 100); do
    [ -s "$xvfb_fd_file" ] && break
    sleep 0.05
  done
  if [ -s "$xvfb_fd_file" ]; then
    export DISPLAY=":$(head -n1 "$xvfb_fd_file")"
    unset WAYLAND_DISPLAY
    export GDK_BACKEND=x11
    # Renders the same under Xvfb, starts faster and needs far less memory.
    export WEBKIT_DISABLE_DMABUF_RENDERER=1
  else
    echo "10-xvfb: Xvfb did not start; real-window tests will skip" >&2
  fi
fi

bus_reachable() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
      / org.freedesktop.DBus.GetId >/dev/null 2>&1
}
if ! bus_reachable && command -v dbus-daemon >/dev/null 2>&1; then
  bus_info=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
    --address="unix:path=$TEST_RUN_DIR/session-bus")
  export DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$bus_info" | sed -n 1p)
  stop_at_exit "$(printf '%s\n' "$bus_info" | sed -n 2p)"
fi
unset -f bus_reachable

# A tray host, as a desktop panel would run it, for the tray tests.
if [ -n "${DISPLAY:-}" ] && command -v status-notifier-watcher >/dev/null 2>&1; then
  status-notifier-watcher >"$TEST_RUN_DIR/status-notifier-watcher.log" 2>&1 &
  stop_at_exit "$!"
  # Icons made before the host is up are not registered with it later.
  gdbus wait --session --timeout 5 org.kde.StatusNotifierWatcher >/dev/null 2>&1 || true
fi
