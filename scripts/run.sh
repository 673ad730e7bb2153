#!/usr/bin/env bash
# Installs what the program needs, builds it and starts VantorHost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIDEX_BUILD_TESTS=OFF -DGLIDEX_BUILD_BENCHMARKS=OFF

# Without a display the program runs headless; it still serves phones.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

# The connection password and blocked list live in the desktop's keyring; start one if the session has none.
if [ -x "$root/scripts/ensure-keyring.sh" ]; then
  exec "$root/scripts/ensure-keyring.sh" "$root/build/release/bin/VantorHost" "$@"
fi
exec "$root/build/release/bin/VantorHost" "$@"
