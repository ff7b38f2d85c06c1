#!/usr/bin/env bash
# The history's find and filter on a whole day file beside grep, ripgrep and
# lnav: the count of matching lines for a few plain texts and regular
# expressions, warm (best of three) and cold (the file's pages dropped from
# the cache first, with dd's nocache: no other file is touched).
#
#   bench/history_search.sh BUILD_DIR [FILE [MIB]] [--no-lnav]
#
# FILE (default /tmp/veltrad-history-day.log) is made with MIB MiB (default
# 1024) when it does not exist. Prints a Markdown table; lnav is slow on a
# gigabyte (a minute a run), so it runs once, warm, unless --no-lnav.
set -euo pipefail

build=${1:?usage: history_search.sh BUILD_DIR [FILE [MIB]] [--no-lnav]}
shift
lnav=1
args=()
for a in "$@"; do
  if [ "$a" = --no-lnav ]; then lnav=0; else args+=("$a"); fi
done
file=${args[0]:-/tmp/veltrad-history-day.log}
mib=${args[1]:-1024}
bench=$build/bench/history_search_bench
[ -f "$file" ] || "$bench" --make "$file" "$mib" >&2
command -v lnav > /dev/null || lnav=0

# Seconds of one run of "$@", its output kept in $out and the output's first
# word in $count.
run() {
  local start end
  start=$(date +%s.%N)
  out=$("$@" 2> /dev/null)
  end=$(date +%s.%N)
  count=$(echo "$out" | head -n 1 | awk '{print $1}')
  seconds=$(echo "$end - $start" | bc)
}
cold() { dd if="$file" iflag=nocache count=0 status=none; }

# One cell: "warm / cold (count)".
cell() {
  local best=""
  cat "$file" > /dev/null
  for _ in 1 2 3; do
    run "$@"
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; then best=$seconds; fi
  done
  local warm=$count
  cold
  run "$@"
  printf '%.3f / %.3f s (%s)' "$best" "$seconds" "$warm"
}

lnav_cell() {
  [ $lnav = 1 ] || { printf 'not run'; return; }
  cat "$file" > /dev/null
  run lnav -n -c ";SELECT count(*) AS n FROM all_logs WHERE $1" "$file"
  # lnav prints a header line first; the count is on the second.
  count=$(echo "$out" | sed -n 2p | tr -d ' ')
  printf '%.1f s (%s)' "$seconds" "$count"
}

echo "$(wc -c < "$file") bytes, $(wc -l < "$file") lines, $(nproc) cores"
echo
echo "| search | veltrad (history) | rg | grep | lnav |"
echo "|---|---|---|---|---|"
literal() {  # TEXT STORED
  echo "| \`${1//|/\\|}\` | $(cell "$bench" "$file" "$1" --repeat 1) | $(cell rg -c -i -F "$2" "$file") |" \
       "$(cell grep -c -i -F "$2" "$file") | $(lnav_cell "log_body LIKE '%$2%'") |"
}
regex() {  # PATTERN RAW_PATTERN
  echo "| \`${1//|/\\|}\` (regex) | $(cell "$bench" "$file" "$1" --regex --repeat 1) | $(cell rg -c -i "$2" "$file") |" \
       "$(cell grep -c -i -E "$2" "$file") | $(lnav_cell "log_body REGEXP '(?i)$2'") |"
}
literal sshd sshd
literal "Failed password" "Failed password"
literal München 'M<C3><BC>nchen'
regex 'host0[3-5]' 'host0[3-5]'
regex 'error|fail(ed|ure)' 'error|fail(ed|ure)'
regex '\bsshd\[[0-9]+\]' '\bsshd\[[0-9]+\]'
# On the shown text "München" is one character between M and n; grep, rg and
# lnav see the stored bytes, where it is two escapes.
regex 'M.nchen' 'M(.|<[0-9A-F]{2}><[0-9A-F]{2}>)nchen'
echo "| \`sev:<=err -host:host03 password\` (filter) | $(cell "$bench" "$file" 'sev:<=err -host:host03 password' --filter --repeat 1) | | | |"
