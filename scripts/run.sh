#!/usr/bin/env bash
# Installs what the program needs, builds it and starts VantorHost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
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
