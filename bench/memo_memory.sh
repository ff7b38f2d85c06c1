#!/usr/bin/env bash
# What the main memo costs the running veltrad per line: the real server on
# the offscreen platform, in a folder of its own, with LogDisplayLinesMax=LINES,
# gets COUNT datagrams over loopback whose lines in the day's file are 160
# bytes; the server's VmRSS before and after, and the growth per line (see
# bench/README.md).
#   bench/memo_memory.sh [LINES [COUNT [PORT]]]   defaults: 200000 100000 35514
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-200000} count=${2:-100000} port=${3:-35514}

cmake --build build --target veltrad veltrad_rp udp_load >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin" "$dir/logs" "$dir/run"
chmod 700 "$dir/run"
cp build/bin/veltrad build/bin/veltrad_rp "$dir/bin/"
printf '[Setup]\r\nPortNumber=%s\r\nLogSaveFolder=%s\r\nLogDisplayLinesMax=%s\r\n' \
  "$port" "$dir/logs" "$lines" >"$dir/bin/veltrad.ini"
(cd "$dir/bin" && XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM=offscreen exec ./veltrad 2>"$dir/stderr.txt") &
server=$!
rss() { awk '/VmRSS/ { print $2 }' "/proc/$server/status"; }
until grep -q ":$(printf %04X "$port") " /proc/net/udp /proc/net/udp6; do sleep 0.2; done
sleep 2
before=$(rss)
# 117 bytes of datagram make a line of 160 bytes with its time stamp, address and CR LF.
build/bench/udp_load --port "$port" --size 117 --count "$count" --rate 10000 >/dev/null
# The memo is updated at most every 40 ms; a few seconds let every batch reach it.
sleep 5
after=$(rss)
kill -TERM "$server"
wait "$server" || true
echo "LogDisplayLinesMax=$lines lines=$count VmRSS before=${before} kB after=${after} kB" \
  "growth per line=$(((after - before) * 1024 / count)) bytes"
