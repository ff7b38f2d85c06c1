#!/usr/bin/env bash
# Installs what is missing, builds everything in ./build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# A short run of the real fuzzers (clang and libFuzzer) on top of the smoke tests above.
bash scripts/fuzz.sh 15
