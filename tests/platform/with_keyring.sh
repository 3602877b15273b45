#!/usr/bin/env bash
# with_keyring.sh MODE COMMAND...: runs COMMAND against a private credential store.
#   unlocked  a fresh gnome-keyring on a private session bus, unlocked with a test password
#   locked    the same daemon with its login collection locked again (no prompter, no display)
#   nobus     no daemon at all: the bus address points nowhere
# HOME and the XDG folders point into a temporary folder before the bus starts, so the keyring
# the bus activates never touches the real one. Everything is removed afterwards.
set -euo pipefail
mode=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
if [ "$mode" = nobus ]; then
  DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-such-bus "$@"
  exit 0
fi

inner=$(cat <<'INNER'
set -euo pipefail
mode=$1; shift
printf 'test\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.05
done
if [ "$mode" = locked ]; then
  # Lock only after the keyring exists, as after a screen lock; unlocking would need a prompt.
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
fi
"$@"
INNER
)
# dbus-daemon's complaint about raising its file limit is noise in containers.
dbus-run-session -- bash -c "$inner" inner "$mode" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
