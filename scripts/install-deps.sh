#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test.
# The one list of packages lives here; everything else calls this script.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkgconf git ccache
  # UI engine, event loop, networking
  qt6-base-dev qt6-websockets-dev qt6-qpa-plugins libqt6svg6 fonts-dejavu-core
  libgl-dev libxkbcommon-dev
  # async/await
  qcoro-qt6-dev
  # crypto, JSON, text, QR, JPEG, secure store
  libssl-dev nlohmann-json3-dev libicu-dev libqrencode-dev libturbojpeg0-dev libsecret-1-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # a real keyring on a private session bus, and its unlock prompter (gcr-prompter)
  dbus gnome-keyring gcr
  # the X11 desktop layer: input, monitors, cursor, shapes, damage, fast scaling
  libx11-dev libxtst-dev libxrandr-dev libxfixes-dev libxext-dev libxdamage-dev libyuv-dev
  # the Linux desktop's own services: PulseAudio volume; GIO desktop entries (libglib2.0-dev)
  libpulse-dev libglib2.0-dev
  # colour emoji for the check and cross marks the windows show
  fonts-noto-color-emoji
  # tests under a real X server: tray, notifications, QR decoding, monitors, clipboard
  xvfb xauth trayer dunst zbar-tools x11-xserver-utils xclip x11-utils openbox zenity
  # tests against the desktop's real services, started privately: a PulseAudio server, an
  # MPRIS player and its observer, logind mocked on a private system bus
  pulseaudio pulseaudio-utils mpv mpv-mpris playerctl python3-dbusmock
  # a test certificate authority for HTTPS downloads
  openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
