#!/bin/sh
# Runs a test inside a private D-Bus session.
#   with_keyring.sh unlocked CMD...  gnome-keyring with an unlocked "login" collection
#   with_keyring.sh none CMD...      a session bus with no Secret Service on it
#   with_keyring.sh nobus CMD...     no session bus at all
# HOME and XDG_* point into a fresh temporary directory before the bus starts,
# and DISPLAY is unset, so nothing of the user's key ring is touched and no
# unlock prompt can open.
set -eu
mode=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY
export TARVIK_KEYRING_MODE="$mode"
case "$mode" in
  nobus)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-bus-here"
    exec "$@" ;;
  none)
    exec dbus-run-session -- "$@" ;;
  unlocked)
    exec dbus-run-session -- sh -c '
      printf "test-keyring-pw" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
      exec "$@"' sh "$@" ;;
esac
echo "unknown mode $mode" >&2
exit 2
