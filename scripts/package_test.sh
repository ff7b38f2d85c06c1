#!/usr/bin/env bash
# The package as a user meets it: builds the .deb, installs it with apt, and
# as an ordinary user made for the test checks that --version and --help bind
# nothing and touch no file, that the installed server receives `logger`
# lines on UDP 514 (the receiver's capability from postinst) into that user's
# ~/.local/state/veltrad/logs, whole and in order, and keeps its settings in
# ~/.config/veltrad/. Then the package and the user are removed. Needs root;
# sends to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."

user=veltrad-ci
lines=1000
fail() { echo "package test: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "needs root (it installs a package and adds a user)"
# True while some socket is bound to UDP port $1 (read from the kernel's
# table, so that looking takes nothing).
udp_bound() {
  local hex
  hex=$(printf ':%04X ' "$1")
  grep -q -- "$hex" <(awk 'NR > 1 { print $2 " " }' /proc/net/udp /proc/net/udp6)
}
udp_bound 514 && fail "UDP port 514 is taken on this machine (a syslog daemon?); the test needs it free"

deb=$(bash scripts/package.sh | tail -n 1)
echo "package test: $deb"

server_pid=
runtime=
cleanup() {
  set +e
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid"; fi
  # The receiver that server started, the only other program run as the user.
  for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid"; done
  id "$user" >/dev/null 2>&1 && userdel --remove "$user" 2>/dev/null
  [ -n "$runtime" ] && rm -rf "$runtime"
  if dpkg-query -W -f='${Status}' veltrad 2>/dev/null | grep -q 'ok installed'; then
    apt-get remove -y -q -o DPkg::Lock::Timeout=300 veltrad >/dev/null
  fi
}
trap cleanup EXIT

# What an earlier, interrupted run may have left: its user, and the programs
# it started as that user (no one else runs as it).
if id "$user" >/dev/null 2>&1; then
  for pid in $(ps -o pid= -u "$user"); do kill -KILL "$pid" 2>/dev/null || true; done
  sleep 0.5
  userdel --remove "$user" 2>/dev/null || fail "cannot remove the user $user an earlier run left"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "./$deb" >/dev/null
for f in /usr/bin/veltrad /usr/bin/pondrel /usr/libexec/veltrad/veltrad_rp; do
  [ -x "$f" ] || fail "$f is not installed"
done
getcap /usr/libexec/veltrad/veltrad_rp | grep -q cap_net_bind_service || fail "postinst did not give veltrad_rp its capability"
[ -z "$(getcap /usr/bin/veltrad /usr/bin/pondrel)" ] || fail "a program other than veltrad_rp got a capability"

useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
runtime=$(mktemp -d)
chown "$user:" "$runtime"
chmod 700 "$runtime"

# Runs a program as the test's user, in its home, with a session of its own.
as_user() {
  (cd "$home" && exec setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen "$@")
}

# --version and --help: status 0, the text, no socket bound, no file made.
for program in veltrad pondrel; do
  for option in --version --help; do
    out=$(strace -f -qq -e trace=bind -e signal=none -o "$runtime/strace.txt" setpriv --reuid="$user" --regid="$user" \
      --init-groups -- env -i HOME="$home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" \
      QT_QPA_PLATFORM=offscreen "$program" "$option") || fail "$program $option: exit status $?"
    case "$option" in
      --version) [[ "$out" == "$program "* ]] || fail "$program --version printed: $out" ;;
      --help) [[ "$out" == *"Usage:"* ]] || fail "$program --help printed: $out" ;;
    esac
    grep -q 'bind(' "$runtime/strace.txt" && fail "$program $option bound a socket: $(cat "$runtime/strace.txt")"
    rm -f "$runtime/strace.txt"
  done
done
[ -e "$home/.config/veltrad" ] && fail "--version or --help wrote settings"
[ -z "$(ls -A "$runtime")" ] || fail "--version or --help made files in the runtime folder: $(ls -A "$runtime")"
set +e
as_user veltrad --no-such-option 2>/dev/null
status=$?
set -e
[ "$status" = 2 ] || fail "an unknown option gave exit status $status, not 2"

# The server as that user: its receiver binds 514 by its own capability.
# (A subshell that becomes the server, so that $! is the server's own id.)
(cd "$home" && exec setpriv --reuid="$user" --regid="$user" --init-groups -- env -i HOME="$home" USER="$user" \
  LOGNAME="$user" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
  veltrad </dev/null >/dev/null 2>"$runtime/stderr.txt") &
server_pid=$!
for _ in $(seq 100); do udp_bound 514 && break; sleep 0.1; done
udp_bound 514 || fail "the receiver did not bind UDP 514: $(cat "$runtime/stderr.txt")"
# The server's own child: other veltrad_rp processes on the machine (another
# user's, or ended ones not reaped yet) are not this test's.
receiver_user=$(ps -o user:32=,comm= --ppid "$server_pid" | awk '$2 == "veltrad_rp" { print $1; exit }')
[ "$receiver_user" = "$user" ] || fail "the receiver runs as '$receiver_user', not $user: $(ps -o pid,ppid,user,stat,comm -C veltrad_rp)"

# In batches, so that even a slow start of the receiver loses nothing from
# the socket's buffer.
for batch in $(seq 0 $((lines / 100 - 1))); do
  seq -f "veltrad-ci line %g end" $((batch * 100 + 1)) $((batch * 100 + 100)) |
    logger --udp --server 127.0.0.1 --port 514 --tag veltrad-ci
  sleep 0.05
done

kill -TERM "$server_pid"
set +e
wait "$server_pid"
status=$?
set -e
server_pid=
[ "$status" = 0 ] || fail "veltrad ended with status $status after SIGTERM: $(cat "$runtime/stderr.txt")"
# The receiver answers the server's close before it is quite gone.
for _ in $(seq 50); do ps -o pid= -u "$user" >/dev/null || break; sleep 0.1; done
ps -o pid= -u "$user" >/dev/null && fail "a process of $user is left: $(ps -o pid,comm -u "$user")"

logs="$home/.local/state/veltrad/logs"
[ -d "$logs" ] || fail "no log folder $logs"
[ "$(stat -c %a "$logs")" = 700 ] || fail "$logs has mode $(stat -c %a "$logs"), not 700"
got=$(cat "$logs"/log-*.log | grep -c 'veltrad-ci line ' || true)
[ "$got" = "$lines" ] || fail "$got of $lines lines are in $logs"
# Whole and in order: each line's number follows the last, its text ends
# as sent, and the line ends in CR LF.
cat "$logs"/log-*.log | grep 'veltrad-ci line ' |
  awk -v want="$lines" '
    { n++ }
    !/veltrad-ci line [0-9]+ end\r$/ { print "not whole: " $0; bad = 1; exit }
    { match($0, /line [0-9]+ end/); number = substr($0, RSTART + 5, RLENGTH - 9) + 0 }
    number != n { print "out of order: line " number " where " n " was due"; bad = 1; exit }
    END { exit bad || n != want }' || fail "the lines in $logs are not whole and in order"
for ini in veltrad.ini veltrad_rp.ini; do
  [ -f "$home/.config/veltrad/$ini" ] || fail "no $home/.config/veltrad/$ini"
done
[ ! -e /usr/bin/veltrad.ini ] || fail "an ini was written beside the installed program"

apt-get remove -y -q -o DPkg::Lock::Timeout=300 veltrad >/dev/null
[ ! -e /usr/bin/veltrad ] && [ ! -e /usr/libexec/veltrad ] || fail "the package left files behind"
echo "package test: passed ($lines lines received as $user on UDP 514)"
