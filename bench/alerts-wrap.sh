#!/usr/bin/env bash
# Runs the project's server as a benchmark receiver with 20 alert rules on: alerts-wrap.sh PORT DIR
# What spool-wrap.sh does (the kit's veltrad-wrap.sh: the built programs from $VELTRAD_BUILD in
# DIR/app, the ini with the port and DIR/logs, veltrad exec'd offscreen), with 20 alert rules in
# the ini: severity, host, app, sender, facility, plain texts and two regular expressions, each
# with the notification action.
# The last matches 1 % of the kit's lines, whose payload is
#   <134>Mon dd hh:mm:ss benchhost blast[TAG]: seq=NNNNNNNNNN abcdef...
# with ten-digit sequence numbers: those that end in "00". The others match none of them.
set -eu
port=$1 dir=$2
# Each rule as "regex|filter" (regex 1: the filter's text terms are regular expressions).
rules=(
  '0|sev:emerg'
  '0|host:db* sev:<=crit'
  '0|app:sshd "authentication failure"'
  '0|sender:192.168.7.0/24'
  '0|kernel panic'
  '0|host:fw* -app:cron link down'
  '0|segfault app:nginx'
  '0|oom-killer'
  '0|msg:"out of memory"'
  '0|fac:auth sev:<=err'
  '0|disk failure'
  '0|host:router*'
  '0|app:postgres sev:<=err'
  '0|"I/O error"'
  '0|watchdog'
  '0|fac:kern sev:<=warning'
  '1|(panic|fatal) on cpu[0-9]+'
  '0|app:smartd'
  '0|sender:10.9.0.0/16'
  '1|seq=[0-9]{8}00'
)
notify=1 # kAlertNotify, server/alerts/alert_rules.h
extra=$(
  printf 'AlertCount=%d\n' "${#rules[@]}"
  n=0
  for rule in "${rules[@]}"; do
    n=$((n + 1))
    printf 'Alert%dName=rule %d\nAlert%dOn=1\nAlert%dFilter=%s\nAlert%dRegex=%s\nAlert%dActions=%d\n' \
      "$n" "$n" "$n" "$n" "${rule#*|}" "$n" "${rule%%|*}" "$n" "$notify"
  done
)
# The rest is spool-wrap.sh's, with the rules as its extra ini lines.
EXTRA_INI="$extra${EXTRA_INI:+
$EXTRA_INI}" exec "$(dirname "$(readlink -f "$0")")/spool-wrap.sh" "$port" "$dir"
