#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan, on
# the code under test too) in ./build-fuzz and runs each for the given number
# of seconds (default 60). VELTRAD_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTRAD_FUZZ=ON -DVELTRAD_SANITIZE=address,undefined -DVELTRAD_BUILD_BENCH=OFF \
  -DVELTRAD_WERROR="${VELTRAD_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz --target log_line_fuzz
mkdir -p build-fuzz/corpus/log_line
./build-fuzz/tests/fuzz/log_line_fuzz -max_total_time="$seconds" -max_len=9000 -print_final_stats=1 \
  build-fuzz/corpus/log_line
