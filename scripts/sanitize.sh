#!/usr/bin/env bash
# The sanitizer jobs of the test command, each in a build folder of its own:
#   asan  AddressSanitizer and UndefinedBehaviorSanitizer, built with clang, in build-asan/
#   tsan  ThreadSanitizer, built with g++, in build-tsan/
# A job builds only the test programs listed below (and what they need, such
# as the programs a program test starts, all built with the same sanitizer)
# and runs their tests with CTest. A report from any process, a test or a
# program it started, fails the job, even when the test itself passed.
#
# Usage: bash scripts/sanitize.sh [asan] [tsan]     (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

# What each job runs: one entry per test program (its CMake target), either
# alone (all its tests) or as "target:regex" (only its tests whose names,
# Suite.Test as GoogleTest gives them, match the extended regex). Add new test
# programs here; an entry that selects no test stops the job.
asan_tests=(
  common_tests
  receiver_options_tests
  qt_messages_tests
  "platform_tests:IpAddress|IpNetwork|ParseIpAddress"
  window_messages_tests
  server_tests
  server_core_tests
  server_history_tests
  "receiver_tests:ReceiverCore|RingConnection|UdpListener|StreamListener|TlsListener|TlsConfiguration|TlsRefusal|Forward"
  "server_qt_tests:MemoUpdate|DisplayPipeline|NarrowDrain|StatisticsForm|RateFigures|HistoryForm|HistoryBackend|ShowInHistory"
  server_program_tests
  service_program_tests
  server_recovery_tests
  spool_program_tests
  server_status_tests
  server_takeover_tests
  receiver_program_tests
  forward_program_tests
  pondrel_program_tests
  command_line_program_tests
  ring_fuzz_smoke
  ini_fuzz_smoke
  window_wire_fuzz_smoke
  stream_framer_fuzz_smoke
  syslog_fields_fuzz_smoke
)
tsan_tests=(
  "common_tests:Ring|Spool"
  "platform_qt_tests:WorkerThread"
  # Forwarding's thread. Not its TLS tests (with OpenSSL, which is not
  # instrumented, at work on two threads the tool loses track of plain
  # mutexes) nor its name lookup (Qt's lookup threads, ended unseen at exit).
  "receiver_tests:ForwarderTest|ForwardMessage|ForwardOptions|ReceiverCoreTest.*Forward"
  "forward_program_tests:ForwardProgramTest|Queues/CollectorAwayTest|Transports/ForwardEveryWayTest.*/(udp|tcp)$"
  "server_qt_tests:MemoUpdate|DisplayPipeline|NarrowDrain"
  # The history's indexing thread, and refreshes that stop it; its search on
  # every core. (Not the History window's tests: the widgets' own threads in
  # the uninstrumented Qt read as races to the tool.)
  "server_history_tests:LineIndex|HistoryRange"
  "server_tests:HistorySearch"
  # The alerts' sound thread, playing into ALSA's file PCM.
  "server_tests:AlertSound"
)

jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(asan tsan)

# The sanitizer runtimes of g++ 12 and clang 14 cannot lay out their shadow
# memory when the kernel randomizes mmap with more than 28 bits, as newer
# kernels may (vm.mmap_rnd_bits); the tests then run without address space
# randomization, which their children inherit.
run_tests=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  run_tests=(setarch "$(uname -m)" -R)
fi

# Prints the CTest numbers of the tests that `entries` (lines "target:regex")
# select in build folder $1, comma-separated; fails when an entry selects none.
select_tests() {
  local dir=$1 entries=$2
  ctest --test-dir "$dir" -N -V | awk -v entries="$entries" '
    BEGIN {
      n = split(entries, lines, "\n")
      for (i = 1; i <= n; i++) {
        split(lines[i], part, ":")
        target[i] = part[1]
        regex[i] = (lines[i] ~ /:/) ? substr(lines[i], length(part[1]) + 2) : ""
      }
    }
    # "12: Test command: /path/to/program "--gtest_filter=..." ..."
    /^[0-9]+: Test command: / {
      number = $1; sub(/:$/, "", number)
      program = $4; gsub(/"/, "", program); sub(/.*\//, "", program)
      programOf[number] = program
    }
    # "  Test  #12: Suite.Name"
    /^ *Test +#[0-9]+: / {
      number = $2; sub(/^#/, "", number); sub(/:$/, "", number)
      name = $3
      for (i = 1; i <= n; i++) {
        if (programOf[number] == target[i] && (regex[i] == "" || name ~ regex[i])) {
          picked = picked (picked == "" ? "" : ",") number
          found[i]++
          break
        }
      }
    }
    END {
      for (i = 1; i <= n; i++) {
        if (!found[i]) { print "no test selected by " lines[i] > "/dev/stderr"; failed = 1 }
      }
      if (failed) exit 1
      print picked
    }'
}

# Runs one job: $1 the job's name, $2 the C++ compiler (and $3 the C one),
# $4 the -fsanitize list, $5 the environment variable that carries the
# sanitizer's options, $6 those options; the rest are its entries.
run_job() {
  local job=$1 cxx=$2 cc=$3 sanitize=$4 optionsVar=$5 options=$6
  shift 6
  local dir=build-$job
  local reports=$PWD/$dir/sanitizer-reports
  local start=$SECONDS
  local targets=() entry
  for entry in "$@"; do targets+=("${entry%%:*}"); done

  echo "== $job: building ${targets[*]} in $dir"
  # -O1, as the sanitizers advise, and line tables only: the build takes
  # about half the time of -O2 -g, and every report still names file and line.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DVELTRAD_SANITIZE="$sanitize" -DVELTRAD_BUILD_BENCH=OFF -DVELTRAD_WERROR="${VELTRAD_WERROR:-OFF}" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
  local built=$SECONDS

  local picked
  picked=$(select_tests "$dir" "$(printf '%s\n' "$@")")
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "== $job: running $(tr ',' '\n' <<<"$picked" | wc -l) tests"
  local status=0
  # log_path sends every report into $reports, whichever process made it:
  # a program under test may end with its own exit code and leave its test
  # none the wiser.
  "${run_tests[@]}" env "$optionsVar=log_path=$reports/$job:$options" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" -I "0,0,0,$picked" --output-on-failure -j"$(nproc)" --timeout 600 || status=$?

  local report
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    echo "== $job: sanitizer report $report"
    cat "$report"
    status=1
  done
  echo "== $job: build $((built - start)) s, tests $((SECONDS - built)) s"
  [ "$status" -eq 0 ] || { echo "== $job: FAILED"; return 1; }
}

for job in "${jobs[@]}"; do
  case "$job" in
    asan)
      # clang: g++ keeps UBSan in a runtime of its own that writes its
      # reports to stderr whatever log_path says, so a program under test
      # could hide them; clang's one runtime writes both to log_path.
      run_job asan clang++ clang address,undefined ASAN_OPTIONS \
        "check_initialization_order=1:strict_init_order=1:detect_leaks=1" "${asan_tests[@]}"
      ;;
    tsan)
      run_job tsan g++ gcc thread TSAN_OPTIONS \
        "suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1" "${tsan_tests[@]}"
      ;;
    *)
      echo "unknown job $job (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
