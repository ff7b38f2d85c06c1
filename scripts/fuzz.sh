#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan, on
# the code under test too) in ./build-fuzz and runs them.
#
# Usage: bash scripts/fuzz.sh [SECONDS]
#          every target, one after the other, sharing SECONDS (default 60)
#        bash scripts/fuzz.sh --target NAME [--seconds N | --runs N] [-- OPTION...]
#          one target for N seconds (default 60) or N executions; the options
#          after -- go to libFuzzer as they are (-only_ascii=1, -timeout=10, ...)
# Targets: log_line_fuzz, ring_fuzz, ini_fuzz, window_wire_fuzz, stream_framer_fuzz,
#          syslog_fields_fuzz.
#
# A target starts from the seeds in tests/fuzz/corpus/<name>/ (<name> is the
# target's less "_fuzz"), which it only reads, and from what earlier runs
# found, kept in build-fuzz/corpus/<name>/, where it puts what it finds. Each
# run's output goes to build-fuzz/logs/<target>.log; the script ends with one
# line a target: executions, their rate, coverage (cov: edges, ft: features)
# and the inputs added. A crash stops the script; libFuzzer leaves the input
# in ./crash-* (run the target on that file to see it again).
# VELTRAD_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(log_line_fuzz ring_fuzz ini_fuzz window_wire_fuzz stream_framer_fuzz syslog_fields_fuzz)

usage() {
  sed -n '5,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

targets=()
seconds=60
runs=
extra=()
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
  [ $# -eq 0 ] || usage
  targets=("${all_targets[@]}")
else
  while [ $# -gt 0 ]; do
    case "$1" in
      --target) targets=("${2:?}"); shift 2 ;;
      --seconds) seconds=${2:?}; shift 2 ;;
      --runs) runs=${2:?}; shift 2 ;;
      --) shift; extra=("$@"); break ;;
      *) usage ;;
    esac
  done
  [ ${#targets[@]} -eq 1 ] || usage
  [[ " ${all_targets[*]} " == *" ${targets[0]} "* ]] || { echo "unknown target ${targets[0]}" >&2; usage; }
fi
[[ $seconds =~ ^[0-9]+$ && ( -z $runs || $runs =~ ^[0-9]+$ ) ]] || usage

# What each target needs of libFuzzer. The ring's inputs are a 12-byte header
# and up to 24 operations, and value profiles lead the fuzzer to the range's
# edges; the frames' kinds are numbers compared whole, found the same way.
# A syslog stream must be long enough to pass the 8192-byte limit of a
# message, and counts near it are in the dictionary. The field parser's
# words (months, "1 ", "[", the escaped byte order mark) are in its own.
options_of() {
  case "$1" in
    log_line_fuzz) echo "-max_len=9000" ;;
    ring_fuzz) echo "-max_len=64 -use_value_profile=1" ;;
    ini_fuzz) echo "-max_len=2048 -dict=tests/fuzz/ini.dict" ;;
    window_wire_fuzz) echo "-max_len=1024 -use_value_profile=1" ;;
    stream_framer_fuzz) echo "-max_len=20000 -dict=tests/fuzz/stream_framer.dict" ;;
    syslog_fields_fuzz) echo "-max_len=9000 -dict=tests/fuzz/syslog_fields.dict" ;;
  esac
}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTRAD_FUZZ=ON -DVELTRAD_SANITIZE=address,undefined -DVELTRAD_BUILD_BENCH=OFF \
  -DVELTRAD_WERROR="${VELTRAD_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target "${targets[@]}"
mkdir -p build-fuzz/logs

# "<target>: <n> runs in <s> s, <r> exec/s, cov: <c> ft: <f>, <u> new inputs"
summary_of() {
  awk -v target="$1" '
    /\tDONE / { for (i = 1; i < NF; i++) { if ($i == "cov:") cov = $(i + 1); if ($i == "ft:") ft = $(i + 1) } }
    /^Done [0-9]+ runs in/ { time = $5 }
    /^stat::number_of_executed_units:/ { runs = $2 }
    /^stat::average_exec_per_sec:/ { rate = $2 }
    /^stat::new_units_added:/ { added = $2 }
    END { printf "%s: %s runs in %s s, %s exec/s, cov: %s ft: %s, %s new inputs\n", target, runs, time, rate, cov, ft, added }
  ' "build-fuzz/logs/$1.log"
}

# Runs one target with the limit given (-max_total_time=N or -runs=N).
run_target() {
  local target=$1 limit=$2 name=${1%_fuzz}
  local options
  read -r -a options <<<"$(options_of "$target")"
  mkdir -p "build-fuzz/corpus/$name"
  echo "== $target: $limit"
  ./build-fuzz/tests/fuzz/"$target" "${options[@]}" "$limit" -print_final_stats=1 "${extra[@]}" \
    "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" 2>&1 | tee "build-fuzz/logs/$target.log"
}

if [ -n "$runs" ]; then
  run_target "${targets[0]}" "-runs=$runs"
elif [ ${#targets[@]} -eq 1 ]; then
  run_target "${targets[0]}" "-max_total_time=$seconds"
else
  # An even share each, the odd seconds to the first ones, at least one.
  count=${#targets[@]}
  for i in "${!targets[@]}"; do
    share=$((seconds / count + (i < seconds % count ? 1 : 0)))
    run_target "${targets[$i]}" "-max_total_time=$((share > 0 ? share : 1))"
  done
fi

echo "== summary"
for target in "${targets[@]}"; do summary_of "$target"; done
