#!/usr/bin/env bash
# The package as a user meets it: builds the .deb, installs it with apt, and
# as an ordinary user made for the test checks that --version and --help bind
# nothing and touch no file, that the installed server receives `logger`
# lines on UDP 514 (the receiver's capability from postinst) into that user's
# ~/.local/state/veltrad/logs, whole and in order, and keeps its settings in
# ~/.config/veltrad/. Then the system service as systemd would run it (the
# unit's user, group, capabilities and file system mirrored with setpriv and
# a mount namespace, as there is no systemd here): the unit installed and
# not enabled, the user and folders postinst made, lines from `logger` on
# UDP 514 in /var/log/veltrad within a second, the status file, SIGHUP
# moving it to another port, SIGTERM losing nothing. Then the package and the
# user are removed, and a removal and a purge leave the service's logs and
# its user. Needs root; sends to 127.0.0.1 only.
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
service_pid=
made_run=
# What the service's part leaves on the machine once the package is gone: its
# user and folders (a removal keeps them on purpose).
remove_service_leftovers() {
  for pid in $(ps -o pid= -u veltrad 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  id veltrad >/dev/null 2>&1 && userdel veltrad 2>/dev/null
  rm -rf /var/log/veltrad /var/lib/veltrad /run/veltrad
}
cleanup() {
  set +e
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then kill -KILL "$service_pid"; fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid"; fi
  # The receiver that server started, the only other program run as the user.
  for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid"; done
  id "$user" >/dev/null 2>&1 && userdel --remove "$user" 2>/dev/null
  [ -n "$runtime" ] && rm -rf "$runtime"
  if dpkg-query -W -f='${Status}' veltrad 2>/dev/null | grep -q 'ok installed'; then
    apt-get remove -y -q -o DPkg::Lock::Timeout=300 veltrad >/dev/null
  fi
  dpkg-query -W -f='${Status}' veltrad 2>/dev/null | grep -q 'ok installed' || remove_service_leftovers
  [ -n "$made_run" ] && rm -rf /run/veltrad
}
trap cleanup EXIT

# What an earlier, interrupted run may have left: its user, and the programs
# it started as that user (no one else runs as it).
if id "$user" >/dev/null 2>&1; then
  for pid in $(ps -o pid= -u "$user"); do kill -KILL "$pid" 2>/dev/null || true; done
  sleep 0.5
  userdel --remove "$user" 2>/dev/null || fail "cannot remove the user $user an earlier run left"
fi
# And what an interrupted run left of the service, with the package gone.
if ! dpkg-query -W -f='${Status}' veltrad 2>/dev/null | grep -q 'ok installed'; then remove_service_leftovers; fi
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


# ---- The system service ----
system_unit=/lib/systemd/system/veltrad.service
[ -f "$system_unit" ] || fail "no $system_unit"
[ -f /usr/lib/systemd/user/veltrad.service ] || fail "no user unit /usr/lib/systemd/user/veltrad.service"
# Installed, never enabled or started by the package.
[ -z "$(find /etc/systemd -name veltrad.service 2>/dev/null)" ] || fail "the package enabled its unit: $(find /etc/systemd -name veltrad.service)"
dpkg-query -W -f='${Conffiles}\n' veltrad | grep -q '^ /etc/veltrad/veltrad.ini ' || fail "/etc/veltrad/veltrad.ini is no conffile"
IFS=: read -r _ _ svc_uid svc_gid _ svc_home svc_shell < <(getent passwd veltrad) || fail "postinst made no user veltrad"
[ "$svc_uid" -lt 1000 ] || fail "veltrad is no system user (uid $svc_uid)"
[ "$svc_home" = /var/lib/veltrad ] || fail "veltrad's home is $svc_home"
[[ "$svc_shell" == */nologin || "$svc_shell" == */false ]] || fail "veltrad may log in ($svc_shell)"
for folder in /var/log/veltrad /var/lib/veltrad; do
  [ "$(stat -c '%U:%G %a' "$folder")" = "veltrad:adm 750" ] || fail "$folder is $(stat -c '%U:%G %a' "$folder"), not veltrad:adm 750"
done
unit_value() { sed -n "s/^$1=//p" "$system_unit"; }
[ "$(unit_value User)" = veltrad ] && [ "$(unit_value Group)" = adm ] || fail "the unit runs as $(unit_value User):$(unit_value Group)"
[ "$(unit_value AmbientCapabilities)" = CAP_NET_BIND_SERVICE ] || fail "the unit's capabilities changed: mirror them here"

# systemd's RuntimeDirectory=veltrad (0750), made here as systemd would.
if [ ! -d /run/veltrad ]; then made_run=1; fi
install -d -m 0750 -o veltrad -g adm /run/veltrad
cp /etc/veltrad/veltrad.ini "$runtime/veltrad.ini.shipped"
svc_err="$runtime/service-stderr.txt"
: >"$svc_err"
# The unit's sandbox as far as it can be had without systemd: a mount
# namespace whose file system is read-only but for the service's three
# folders (ProtectSystem=strict, ReadWritePaths), with a /tmp of its own
# (PrivateTmp), empty homes (ProtectHome) and a /proc of processes only
# (ProcSubset=pid, ProtectProc=invisible); then the unit's user, group,
# umask, capabilities and no_new_privs (setpriv), and systemd's variables.
# (A subshell that becomes the service, so that $! is the server's own id.)
(cd / && umask 0027 && exec unshare --mount --propagation private -- sh -c '
    mount -t proc -o subset=pid,hidepid=invisible proc /proc &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp &&
    for home in /home /root; do mount -t tmpfs -o mode=0755 tmpfs "$home" || exit 1; done &&
    for folder in /var/log/veltrad /var/lib/veltrad /run/veltrad; do mount --bind "$folder" "$folder" || exit 1; done &&
    mount -o remount,bind,ro / &&
    exec setpriv --reuid=veltrad --regid=adm --clear-groups --inh-caps=-all,+net_bind_service \
      --ambient-caps=-all,+net_bind_service --bounding-set=-all,+net_bind_service --no-new-privs -- \
      env -i PATH=/usr/bin:/bin HOME=/var/lib/veltrad USER=veltrad LOGNAME=veltrad \
      RUNTIME_DIRECTORY=/run/veltrad STATE_DIRECTORY=/var/lib/veltrad LOGS_DIRECTORY=/var/log/veltrad \
      /usr/bin/veltrad --service' </dev/null >/dev/null 2>>"$svc_err") &
service_pid=$!
for _ in $(seq 100); do udp_bound 514 && break; sleep 0.1; done
udp_bound 514 || fail "the service's receiver did not bind UDP 514: $(cat "$svc_err")"
receiver_pid=$(ps -o pid=,comm= --ppid "$service_pid" | awk '$2 == "veltrad_rp" { print $1; exit }')
[ -n "$receiver_pid" ] || fail "the service runs no receiver: $(ps -o pid,ppid,user,comm -u veltrad)"
[ "$(ps -o user= -p "$service_pid")" = veltrad ] && [ "$(ps -o user= -p "$receiver_pid")" = veltrad ] ||
  fail "the service runs as $(ps -o user= -p "$service_pid"), its receiver as $(ps -o user= -p "$receiver_pid")"
# The server uses no capability and passes none on but to the receiver's file.
caps() { awk -v want="$2" '$1 == want ":" { print $2 }' "/proc/$1/status"; }
for set in CapEff CapInh CapAmb; do
  [ "$(caps "$service_pid" "$set")" = 0000000000000000 ] || fail "the server's $set is $(caps "$service_pid" "$set")"
done
[ "$(caps "$receiver_pid" CapEff)" = 0000000000000400 ] || fail "the receiver's CapEff is $(caps "$receiver_pid" CapEff)"

svc_lines=0
send_to_service() { # port first count
  seq -f "veltrad-svc line %g end" "$2" $(($2 + $3 - 1)) | logger --udp --server 127.0.0.1 --port "$1" --tag veltrad-svc
  svc_lines=$(($2 + $3 - 1))
}
svc_logged() { cat /var/log/veltrad/log-*.log 2>/dev/null | grep -c 'veltrad-svc line ' || true; }
wait_logged() {
  for _ in $(seq 100); do [ "$(svc_logged)" = "$1" ] && return 0; sleep 0.1; done
  fail "$(svc_logged) of $1 lines reached /var/log/veltrad: $(cat "$svc_err")"
}
status_says() { grep -qx "$1" /run/veltrad/status 2>/dev/null; }
wait_status() {
  for _ in $(seq 100); do status_says "$1" && return 0; sleep 0.1; done
  fail "the status file does not say $1: $(cat /run/veltrad/status 2>&1)"
}
send_to_service 514 1 300
wait_logged 300  # LogFlushSeconds=1 in the shipped ini
wait_status "udp_port=514"
wait_status "received=300"
[ "$(stat -c '%U:%G %a' /run/veltrad/status)" = "veltrad:adm 640" ] || fail "the status file is $(stat -c '%U:%G %a' /run/veltrad/status)"
for file in /var/log/veltrad/log-*.log; do
  [ "$(stat -c '%U:%G %a' "$file")" = "veltrad:adm 640" ] || fail "$file is $(stat -c '%U:%G %a' "$file")"
done

# SIGHUP: a new port from the ini, at once; nothing received before is lost.
sed -i 's/^PortNumber=514$/PortNumber=5514/' /etc/veltrad/veltrad.ini
udp_bound 5514 && fail "UDP port 5514 is taken on this machine; the test moves the service there"
kill -HUP "$service_pid"
for _ in $(seq 100); do udp_bound 5514 && ! udp_bound 514 && break; sleep 0.1; done
udp_bound 5514 && ! udp_bound 514 || fail "SIGHUP did not move the receiver to 5514: $(cat "$svc_err")"
wait_status "udp_port=5514"
send_to_service 5514 301 300
wait_status "received=300"  # the new receiver's own count

# SIGTERM: the real close; every line is in the files, once and in order.
kill -TERM "$service_pid"
set +e
wait "$service_pid"
status=$?
set -e
service_pid=
[ "$status" = 0 ] || fail "the service ended with status $status after SIGTERM: $(cat "$svc_err")"
for _ in $(seq 50); do ps -o pid= -u veltrad >/dev/null || break; sleep 0.1; done
ps -o pid= -u veltrad >/dev/null && fail "a process of veltrad is left: $(ps -o pid,comm -u veltrad)"
[ "$(svc_logged)" = "$svc_lines" ] || fail "$(svc_logged) of $svc_lines lines are in /var/log/veltrad"
cat /var/log/veltrad/log-*.log | grep 'veltrad-svc line ' |
  awk '{ n++ } !/veltrad-svc line [0-9]+ end\r$/ { exit 1 }
       { match($0, /line [0-9]+ end/); if (substr($0, RSTART + 5, RLENGTH - 9) + 0 != n) exit 1 }' ||
  fail "the service's lines are not whole and in order"
[ ! -e /run/veltrad/status ] || fail "the status file outlived the service"
grep -q "read the settings again" "$svc_err" || fail "SIGHUP was not reported: $(cat "$svc_err")"
cp "$runtime/veltrad.ini.shipped" /etc/veltrad/veltrad.ini

apt-get remove -y -q -o DPkg::Lock::Timeout=300 veltrad >/dev/null
[ ! -e /usr/bin/veltrad ] && [ ! -e /usr/libexec/veltrad ] || fail "the package left files behind"
[ ! -e "$system_unit" ] || fail "the removal left $system_unit"
# The logs and the user stay, also at a purge, which takes the conffile.
id veltrad >/dev/null 2>&1 || fail "the removal took the user veltrad"
[ "$(svc_logged)" = "$svc_lines" ] || fail "the removal touched the service's logs"
dpkg --purge veltrad >/dev/null
[ ! -e /etc/veltrad/veltrad.ini ] || fail "the purge left /etc/veltrad/veltrad.ini"
id veltrad >/dev/null 2>&1 || fail "the purge took the user veltrad"
[ "$(svc_logged)" = "$svc_lines" ] || fail "the purge touched the service's logs"
echo "package test: passed ($lines lines received as $user on UDP 514; $svc_lines by the service on 514 and 5514)"
