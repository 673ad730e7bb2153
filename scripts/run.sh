#!/usr/bin/env bash
# Builds the program and starts VantorHost as the desktop user: the display, the
# keyring and the received files are that user's.
#
#   sudo scripts/install-deps.sh    # once, as root: the Debian packages
#   scripts/run.sh                  # as yourself, in your desktop session
#
# Run as a user, it checks the packages and, when some are missing, says which
# command to run as root. Run through sudo, it installs the packages as root and
# then builds and runs the program as the user who called sudo. Run as root
# without sudo (a fresh machine's console), it installs, builds and runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -eq 0 ]; then
  "$root/scripts/install-deps.sh"
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && command -v runuser >/dev/null 2>&1; then
    user_id=$(id -u "$SUDO_USER")
    echo "Packages installed; building and running the program as $SUDO_USER." >&2
    # sudo drops the session's variables: give back the display, the program's own settings
    # and the user's runtime folder (where the session bus and its keyring are found);
    # runuser sets HOME to the user's.
    session=()
    for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM $(compgen -e | grep '^GLIDEX_' || true); do
      [ -n "${!name:-}" ] && session+=("$name=${!name}")
    done
    [ -d "/run/user/$user_id" ] && session+=("XDG_RUNTIME_DIR=/run/user/$user_id")
    exec runuser -u "$SUDO_USER" -- env "${session[@]}" "$0" "$@"
  fi
  echo "Running as root: the program's keyring, settings and received files are root's." \
    "On a desktop, run scripts/run.sh as the desktop user instead." >&2
elif ! "$root/scripts/install-deps.sh"; then
  echo >&2
  echo "Install them once as root, then start the program again as yourself:" >&2
  echo "    sudo $root/scripts/install-deps.sh" >&2
  echo "    $root/scripts/run.sh" >&2
  exit 1
fi

"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIDEX_BUILD_TESTS=OFF -DGLIDEX_BUILD_BENCHMARKS=OFF

# On the user's display when one is reachable (tray icon and windows); without one
# the program runs headless and still serves phones.
if [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if [ -n "${DISPLAY:-}" ] && command -v xset >/dev/null 2>&1 && ! xset q >/dev/null 2>&1 &&
    [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "The display $DISPLAY cannot be reached; running headless." >&2
    export QT_QPA_PLATFORM=offscreen
  elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi
fi

# The connection password and blocked list live in the desktop's keyring; start one if the session has none.
if [ -x "$root/scripts/ensure-keyring.sh" ]; then
  exec "$root/scripts/ensure-keyring.sh" "$root/build/release/bin/VantorHost" "$@"
fi
exec "$root/build/release/bin/VantorHost" "$@"
