#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan, on
# the code under test too) in ./build-fuzz and runs them one after the other,
# splitting the given number of seconds (default 60) between them.
# VELTRAD_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
lineSeconds=$(((seconds + 1) / 2))
ringSeconds=$((seconds - lineSeconds > 0 ? seconds - lineSeconds : 1))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTRAD_FUZZ=ON -DVELTRAD_SANITIZE=address,undefined -DVELTRAD_BUILD_BENCH=OFF \
  -DVELTRAD_WERROR="${VELTRAD_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz --target log_line_fuzz ring_fuzz

echo "== log_line_fuzz: $lineSeconds s"
mkdir -p build-fuzz/corpus/log_line
./build-fuzz/tests/fuzz/log_line_fuzz -max_total_time="$lineSeconds" -max_len=9000 -print_final_stats=1 \
  build-fuzz/corpus/log_line

# The ring's inputs are a 12-byte header and up to 24 operations. Value
# profiles lead the fuzzer to the range's edges; one seed starts it from a
# fresh header (all zeros) and a write, both drains, a peek and a take-over.
echo "== ring_fuzz: $ringSeconds s"
mkdir -p build-fuzz/corpus/ring
[ -e build-fuzz/corpus/ring/seed ] ||
  printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\20\1\0\2\0\3\200\4\0\5\7\2\0' >build-fuzz/corpus/ring/seed
./build-fuzz/tests/fuzz/ring_fuzz -max_total_time="$ringSeconds" -max_len=64 -use_value_profile=1 \
  -print_final_stats=1 build-fuzz/corpus/ring
