#!/usr/bin/env bash
# Installs what is missing, builds everything in ./build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

# A short run of the real fuzzers (clang and libFuzzer); every build also runs
# their smoke tests below.
bash scripts/fuzz.sh 15 >build/fuzz.log 2>&1 || { tail -n 40 build/fuzz.log; exit 1; }
tail -n 3 build/fuzz.log

ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
