#!/usr/bin/env bash
# The side-by-side kit's wrapper for a flood while the log folder's upkeep
# compresses an old day: puts UPKEEP_DAY (a day file, e.g. the
# 1 GiB day of history_window_bench) into DIR/logs as the day ten days ago,
# then runs spool-wrap.sh with LogCompressDays=1, so that the server starts
# compressing it at once, while the kit sends.
#
#   UPKEEP_DAY=/tmp/hwb-day/log-2024-03-05.log upkeep-wrap.sh PORT DIR
set -eu
port=$1 dir=$2
day=${UPKEEP_DAY:?set UPKEEP_DAY to a day file to compress}
mkdir -p "$dir/logs"
# A hard link where it can be (the compression only reads it, and removes the
# link, not the file), else a copy; either before the kit starts counting.
target="$dir/logs/log-$(date -d '10 days ago' +%F).log"
ln "$day" "$target" 2>/dev/null || cp "$day" "$target"
EXTRA_INI="LogCompressDays=1${EXTRA_INI:+
$EXTRA_INI}" exec "$(dirname "$(readlink -f "$0")")/spool-wrap.sh" "$port" "$dir"
