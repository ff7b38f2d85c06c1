#!/bin/sh
# The package's systemd units as systemd reads them: `systemd-analyze verify`
# on the system service and on the user unit, and the service's exposure by
# `systemd-analyze security`, which must stay at most MAX (on its scale of
# 0 to 100; 16 is shown as 1.6). The units name the installed program; here
# they run the built one, so that nothing needs to be installed. Exits 77
# (skipped) where systemd-analyze is missing.
#   check_units.sh SYSTEM_UNIT USER_UNIT BUILT_VELTRAD MAX
set -eu
system_unit=$1 user_unit=$2 built=$3 max=$4
installed=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$system_unit")
[ -n "$installed" ] || { echo "no ExecStart in $system_unit"; exit 1; }

command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing: not checked"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/system" "$dir/user" "$dir/run"
sed "s|$installed|$built|g" "$system_unit" >"$dir/system/veltrad.service"
sed "s|$installed|$built|g" "$user_unit" >"$dir/user/veltrad.service"

# --man=no: the manual page is installed with the package, not here. verify
# prints its findings and may still exit 0: any output is a finding.
out=$(systemd-analyze verify --man=no "$dir/system/veltrad.service" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
out=$(XDG_RUNTIME_DIR="$dir/run" systemd-analyze verify --user --man=no "$dir/user/veltrad.service" 2>&1) ||
  { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }

systemd-analyze security --offline=yes --threshold="$max" "$dir/system/veltrad.service" >"$dir/security.txt" 2>&1 ||
  { cat "$dir/security.txt"; echo "the service's exposure is above $max"; exit 1; }
grep 'Overall exposure level' "$dir/security.txt"
