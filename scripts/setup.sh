#!/usr/bin/env bash
# Installs what building, running and testing talvoro-desktop needs on Debian 12.
# Idempotent: only missing packages are installed, and npm ci runs only when the
# lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain; openssl makes the test build's certificate authority
  build-essential cmake ninja-build pkg-config git openssl
  # core libraries
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libcurl4-openssl-dev
  libssl-dev libsodium-dev libicu-dev libopus-dev libogg-dev libbrotli-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the system's certificate authorities, which the program's TLS connections trust
  ca-certificates
  # desktop platform
  libgtk-3-dev libwebkit2gtk-4.1-dev libpulse-dev libsecret-1-dev
  libdbusmenu-glib-dev libx11-dev libxcb1-dev
  # interface build and browser tests
  chromium webp
  # test tooling: display (and a Wayland compositor, and a window manager for
  # the focus tests), sound servers (PulseAudio and PipeWire), session bus,
  # keyring, notifications
  xvfb weston metacity xauth x11-utils x11-xserver-utils xdotool imagemagick pulseaudio pulseaudio-utils opus-tools
  pipewire pipewire-pulse wireplumber
  dbus dbus-bin dbus-x11 libglib2.0-bin gnome-keyring libsecret-tools dunst
  haskell-status-notifier-item-utils desktop-file-utils minisign sox
  # the end-to-end scenario: WebDriver for the program's windows, spoken test audio,
  # a private network namespace (unshare, ip)
  webkit2gtk-driver espeak-ng util-linux iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js 20 may come from another repository whose nodejs conflicts with Debian's
# npm; only ask Debian for them when the commands are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.talvoro-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    cp ui/package-lock.json "$stamp"
  fi
fi

# Node-based stand-ins of the tests, each with its own packages.
for lock in tests/tools/*/package-lock.json; do
  [ -f "$lock" ] || continue
  tool=$(dirname "$lock")
  stamp=$tool/node_modules/.talvoro-lock
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    (cd "$tool" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
done
