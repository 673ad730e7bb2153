#!/usr/bin/env bash
# Runs a program with a Secret Service on its session bus, where it keeps the
# connection password and the blocked list. Usage: scripts/ensure-keyring.sh <program> [args...]
#
# A desktop session that has a keyring keeps using it. Otherwise a session bus is
# started when there is none, and gnome-keyring-daemon on it. Its login keyring is
# unlocked with GLIDEX_KEYRING_PASSWORD, or with a password typed at the terminal.
# Without one no keyring is unlocked: phones connect as long as no password was
# ever stored, and setting a password fails with a clear message (nothing is ever
# kept in a plain file instead).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <program> [args...]" >&2; exit 2; }

has_secret_service() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# A login session's bus is found through XDG_RUNTIME_DIR when the variable is missing.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  user_bus="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
  if [ -S "$user_bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$user_bus"
  elif [ "${GLIDEX_IN_OWN_SESSION:-}" != 1 ]; then
    # No session bus at all: give the program one of its own, for as long as it runs.
    export GLIDEX_IN_OWN_SESSION=1
    exec dbus-run-session -- "$0" "$@"
  fi
fi

if has_secret_service; then
  exec "$@"
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/glidex-runtime.XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
fi

password="${GLIDEX_KEYRING_PASSWORD:-}"
if [ -z "$password" ] && [ -t 0 ] && [ -t 2 ]; then
  read -r -s -p "No keyring is running. Password to unlock (or create) your login keyring: " password </dev/tty || true
  echo >&2
fi

echo "Starting gnome-keyring-daemon for this session." >&2
keyring_args=(--components=secrets)
if [ -n "$password" ]; then
  keyring_args+=(--unlock)
else
  # An empty password would keep the secrets unencrypted on disk: the keyring stays locked instead.
  echo "No keyring password given (GLIDEX_KEYRING_PASSWORD): the connection password cannot be saved this session." >&2
fi
keyring_pid=
if [ "${GLIDEX_IN_OWN_SESSION:-}" = 1 ]; then
  # The bus was started for this program alone: the keyring on it ends with the program too.
  if [ -n "$password" ]; then
    gnome-keyring-daemon --foreground "${keyring_args[@]}" >/dev/null < <(printf '%s' "$password") &
  else
    gnome-keyring-daemon --foreground "${keyring_args[@]}" >/dev/null </dev/null &
  fi
  keyring_pid=$!
else
  if [ -n "$password" ]; then
    printf '%s' "$password" | gnome-keyring-daemon --daemonize "${keyring_args[@]}" >/dev/null
  else
    gnome-keyring-daemon --daemonize "${keyring_args[@]}" >/dev/null
  fi
fi
unset password

for _ in $(seq 1 50); do
  has_secret_service && break
  sleep 0.1
done
has_secret_service || echo "The keyring did not start; the program runs without a secure store." >&2

if [ -n "$keyring_pid" ]; then
  trap 'kill "$keyring_pid" 2>/dev/null' EXIT
  "$@" &
  program_pid=$!
  # A signal is handed on and the program is waited for until it has ended in
  # order: the keyring and the bus go only after it.
  trap 'kill -TERM "$program_pid" 2>/dev/null' TERM
  trap 'kill -INT "$program_pid" 2>/dev/null' INT
  status=0
  while kill -0 "$program_pid" 2>/dev/null; do
    status=0
    wait "$program_pid" || status=$?
  done
  exit "$status"
fi
exec "$@"
