#!/usr/bin/env bash
# The cost of a quiet server: veltrad (with its veltrad_rp) and a private rsyslogd side by side on
# one virtual X display (Xvfb), both given the same trickle of UDP datagrams on loopback for
# SECONDS; the CPU seconds (user + system, from /proc/PID/stat) each process spent meanwhile, and
# each one's RSS and PSS (smaps_rollup) after it. MODE shown: the main window shown at WIDTH x
# HEIGHT; hidden: in the tray (a stand-in tray owner on the display, so the window hides as on a
# desktop with a tray). Every process of a run is pinned to CPUS. One line per run, then the
# medians per rate.
#   bench/quiet_cpu.sh [RATES...]          defaults: 0 50 500
#   env: SECONDS_EACH=60 REPS=3 MODE=shown|hidden CPUS=8-11 WIDTH=640 HEIGHT=480 BUILD=build
#        BIN=folder of the veltrad and veltrad_rp to measure (default BUILD/bin)
#        PORT=first UDP port (two a run) DISPLAY_NUMBER=the Xvfb display's number
#        RSYSLOGD=... RSYSLOG_MODDIR=...   (default: the private copy under /work/main/build/peers)
set -euo pipefail
cd "$(dirname "$0")/.."
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(0 50 500)
seconds=${SECONDS_EACH:-60} reps=${REPS:-3} mode=${MODE:-shown} cpus=${CPUS:-8-11}
width=${WIDTH:-640} height=${HEIGHT:-480} build=${BUILD:-build} bin=${BIN:-${BUILD:-build}/bin}
peers=/work/main/build/peers/rsyslog
rsyslogd=${RSYSLOGD:-$peers/usr/sbin/rsyslogd}
moddir=${RSYSLOG_MODDIR:-$peers/usr/lib/x86_64-linux-gnu/rsyslog}
[ -x "$rsyslogd" ] || { echo "no rsyslogd at $rsyslogd (scripts/rsyslog_peer.sh makes one)" >&2; exit 2; }

cmake --build "$build" --target veltrad veltrad_rp udp_load >/dev/null
dir=$(mktemp -d)
pids=()     # Xvfb and the tray's stand-in, for the whole bench
server='' rsys=''  # the run's, while they run
cleanup() {
  for p in $server $rsys "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in $server $rsys "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# CPU seconds of a process so far: utime + stime in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
mb() { awk -v k="$2" '$1 == k":" { printf "%.1f", $2 / 1024 }' "/proc/$1/smaps_rollup"; }

display=:${DISPLAY_NUMBER:-$((200 + $$ % 500))}
taskset -c "$cpus" Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp -nolisten unix >/dev/null 2>&1 &
pids+=($!)
# Xvfb listens on an abstract socket only (-nolisten unix): wait until a client gets in.
until DISPLAY=$display xprop -root >/dev/null 2>&1; do sleep 0.2; done
if [ "$mode" = hidden ]; then
  DISPLAY=$display python3 bench/tray_owner.py &
  pids+=($!)
  sleep 1
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
results=$dir/results.txt
: >"$results"
echo "# mode rate rep  veltrad_s veltrad_rp_s both_s rsyslog_s load1  RSS/PSS MB: veltrad veltrad_rp rsyslogd"
port=${PORT:-$((36000 + $$ % 1000))}
for rate in "${rates[@]}"; do
  for rep in $(seq "$reps"); do
    run=$dir/run-$rate-$rep
    mkdir -p "$run/bin" "$run/logs" "$run/rt" "$run/rs"
    chmod 700 "$run/rt"
    cp "$bin/veltrad" "$bin/veltrad_rp" "$run/bin/"
    vport=$port rport=$((port + 1))
    port=$((port + 2))
    stay=0
    [ "$mode" = hidden ] && stay=1
    printf '[Setup]\r\nPortNumber=%s\r\nLogSaveFolder=%s\r\nStayInTray=%s\r\nStayInTrayAtRun=%s\r\nLeft=40\r\nTop=40\r\nWidth=%s\r\nHeight=%s\r\n' \
      "$vport" "$run/logs" "$stay" "$stay" "$width" "$height" >"$run/bin/veltrad.ini"
    cat >"$run/rs/rsyslog.conf" <<CONF
global(workDirectory="$run/rs" net.enableDNS="off")
module(load="imudp")
template(name="bench" type="string" string="%timegenerated:::date-rfc3339% %fromhost-ip% %rawmsg%\\n")
ruleset(name="bench") { action(type="omfile" file="$run/rs/out.log" template="bench") }
input(type="imudp" address="127.0.0.1" port="$rport" ruleset="bench")
CONF
    (cd "$run/bin" && DISPLAY=$display XDG_RUNTIME_DIR="$run/rt" QT_QPA_PLATFORM=xcb exec taskset -c "$cpus" ./veltrad 2>"$run/stderr.txt") &
    server=$!
    taskset -c "$cpus" "$rsyslogd" -n -f "$run/rs/rsyslog.conf" -i "$run/rs/pid" -M "$moddir" &
    rsys=$!
    until grep -q ":$(printf %04X "$vport") " /proc/net/udp /proc/net/udp6 &&
      grep -q ":$(printf %04X "$rport") " /proc/net/udp; do
      sleep 0.2
    done
    rp=$(pgrep -P "$server" -x veltrad_rp || pgrep -x veltrad_rp -n)
    # The start's own work (fonts, the first layout, the receiver's start) is not part of the quiet.
    sleep 3
    v0=$(ticks "$server") r0=$(ticks "$rp") s0=$(ticks "$rsys")
    if [ "$rate" -gt 0 ]; then
      taskset -c "$cpus" "$build/bench/udp_load" --port "$vport" --size 117 --rate "$rate" --seconds "$seconds" >/dev/null &
      l1=$!
      taskset -c "$cpus" "$build/bench/udp_load" --port "$rport" --size 117 --rate "$rate" --seconds "$seconds" >/dev/null &
      l2=$!
      wait "$l1" "$l2"
    else
      sleep "$seconds"
    fi
    sleep 1
    v1=$(ticks "$server") r1=$(ticks "$rp") s1=$(ticks "$rsys")
    line=$(awk -v m="$mode" -v r="$rate" -v n="$rep" -v hz="$hz" -v v="$((v1 - v0))" -v p="$((r1 - r0))" -v s="$((s1 - s0))" \
      -v l="$(cut -d' ' -f1 /proc/loadavg)" \
      'BEGIN { printf "%s %s %s %.2f %.2f %.2f %.2f %s", m, r, n, v / hz, p / hz, (v + p) / hz, s / hz, l }')
    line="$line $(mb "$server" Rss) $(mb "$server" Pss) $(mb "$rp" Rss) $(mb "$rp" Pss) $(mb "$rsys" Rss) $(mb "$rsys" Pss)"
    echo "$line" | tee -a "$results"
    kill -TERM "$server" "$rsys"
    wait "$server" || true
    wait "$rsys" || true
    server='' rsys=''
  done
done
echo "# medians over $reps runs of $seconds s, CPU seconds: rate both (veltrad + veltrad_rp) rsyslog ratio"
for rate in "${rates[@]}"; do
  both=$(awk -v r="$rate" '$2 == r { print $6 }' "$results" | median)
  rs=$(awk -v r="$rate" '$2 == r { print $7 }' "$results" | median)
  awk -v r="$rate" -v b="$both" -v s="$rs" -v m="$mode" 'BEGIN { printf "%s %s/s: %.2f %.2f %s\n", m, r, b, s, (s > 0 ? sprintf("%.1fx", b / s) : "-") }'
done
