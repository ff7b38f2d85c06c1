#!/usr/bin/env bash
# Takes build/screenshots/veltrad_notification.png: an alert rule's bubble as
# a real notification daemon (dunst) shows it, beside veltrad's window. All of
# it runs in a world of its own: an Xvfb display, a private session bus, and
# veltrad copied into a temporary folder with its ini, HOME and XDG folders,
# receiving on a free loopback port; logger sends it one matching line over
# 127.0.0.1. Every process it starts is ended by its id at the end.
#
# Needs (only for the picture, not for the build or the tests):
#   apt-get install xvfb dunst imagemagick x11-utils
# Run from anywhere after a build in build/: bash scripts/screenshot_notification.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

for tool in Xvfb dbus-daemon dbus-send dunst dunstctl import xwininfo logger; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: apt-get install xvfb dbus dunst imagemagick x11-utils bsdutils" >&2
    exit 1
  fi
done
cmake --build build --target veltrad veltrad_rp >/dev/null

work=$(mktemp -d /tmp/veltrad-notification.XXXXXX)
pids=()
cleanup() {
  # The last started first: veltrad closes as at a log-off (its receiver
  # too), then dunst, the bus and the display.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    # A child of this shell is waited for; the forked bus is not ours to wait on.
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to about 10 s for the command to succeed.
wait_for() {
  local i
  for ((i = 0; i < 100; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}

# The display: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The session bus, forked: its address and its process id.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
pids+=("$(cat "$work/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

# dunst with a large font, the program's icon and bubbles that stay.
mkdir -p "$work/home" "$work/config" "$work/state" "$work/cache" "$work/run" "$work/veltrad"
chmod 700 "$work/run"
cat >"$work/dunstrc" <<EOF
[global]
font = DejaVu Sans 11
width = 460
origin = top-right
offset = 24x24
frame_width = 2
icon_path = $root/data/icons/hicolor/48x48/apps
max_icon_size = 48
[urgency_low]
timeout = 0
[urgency_normal]
timeout = 0
[urgency_critical]
timeout = 0
EOF
HOME="$work/home" XDG_CONFIG_HOME="$work/config" dunst -config "$work/dunstrc" 2>"$work/dunst.log" &
pids+=($!)
has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q "boolean true"
}
wait_for has_owner

# A free UDP port on this machine (none bound in /proc/net/udp and udp6).
port_free() {
  local hex
  hex=$(printf ':%04X ' "$1")
  ! grep -qi "$hex" /proc/net/udp /proc/net/udp6 2>/dev/null
}
port=0
for candidate in $(shuf -i 20000-60000 -n 50); do
  if port_free "$candidate"; then
    port=$candidate
    break
  fi
done
[ "$port" -ne 0 ] || { echo "no free UDP port found" >&2; exit 1; }

# veltrad portable in its folder: the ini and the day files beside it.
cp build/bin/veltrad build/bin/veltrad_rp "$work/veltrad/"
printf '[Setup]\r\nPortNumber=%s\r\nWidth=760\r\nHeight=360\r\nTop=420\r\nLeft=40\r\n' "$port" >"$work/veltrad/veltrad.ini"
printf 'AlertCount=1\r\nAlert1Name=Disk errors\r\nAlert1Filter=sev:<=err "I/O error"\r\nAlert1Actions=1\r\n' \
  >>"$work/veltrad/veltrad.ini"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb "$work/veltrad/veltrad" 2>"$work/veltrad.log" &
pids+=($!)
listening() { ! port_free "$port"; }
wait_for listening

logger --udp --server 127.0.0.1 --port "$port" --rfc3164 -p daemon.err -t smartd \
  "Device /dev/sda [SAT], I/O error at LBA 1953525160"
displayed() { [ "$(dunstctl count displayed)" -ge 1 ]; }
wait_for displayed
sleep 1  # the bubble and the window painted

mkdir -p build/screenshots
import -window root build/screenshots/veltrad_notification.png
echo "build/screenshots/veltrad_notification.png"

# The bubble's default action, as a click on it: veltrad opens the History
# window at the line.
dunstctl action 0
history_shown() { xwininfo -root -tree | grep -q '"History'; }
wait_for history_shown
sleep 1
import -window root build/screenshots/veltrad_notification_clicked.png
echo "build/screenshots/veltrad_notification_clicked.png"
