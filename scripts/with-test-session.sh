#!/usr/bin/env bash
# Runs a command on a private D-Bus session with a real, unlocked keyring of its own,
# so the secure store is tested against a real Secret Service and never touches the
# user's own keyring, configuration or autostart entries.
# Usage: scripts/with-test-session.sh <command> [args...]
set -euo pipefail

if [ "${1:-}" != "--inside-session" ]; then
  exec dbus-run-session -- "$0" --inside-session "$@"
fi
shift
[ $# -gt 0 ] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/glidex-test-session.XXXXXX")
chmod 700 "$session_dir"
mkdir -p "$session_dir/runtime" "$session_dir/data" "$session_dir/config"
chmod 700 "$session_dir/runtime"
export XDG_RUNTIME_DIR="$session_dir/runtime"
export XDG_DATA_HOME="$session_dir/data"
export XDG_CONFIG_HOME="$session_dir/config"
# Address discovery never reaches the machine's real interfaces from a test: presence
# goes to 127.0.0.255 unless a test injects addresses of its own.
export GLIDEX_LOCAL_ADDRESSES="${GLIDEX_LOCAL_ADDRESSES:-127.0.0.1}"

keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$session_dir"
}
trap cleanup EXIT

has_secret_service() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# The daemon reads the password of the login keyring (created on first use) from stdin.
printf '%s' "glidex-test-keyring" |
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$XDG_RUNTIME_DIR/keyring" >"$session_dir/keyring.env" 2>"$session_dir/keyring.log" &
keyring_pid=$!

for _ in $(seq 1 100); do
  has_secret_service && break
  if ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "gnome-keyring-daemon ended before it served the session:" >&2
    cat "$session_dir/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! has_secret_service; then
  echo "gnome-keyring-daemon did not appear on the session bus" >&2
  exit 1
fi
export GNOME_KEYRING_CONTROL="$XDG_RUNTIME_DIR/keyring"

status=0
"$@" || status=$?
exit "$status"
