#!/usr/bin/env bash
# Installs what is missing, builds everything in ./build and runs every test,
# then the sanitizer jobs (scripts/sanitize.sh). Every build it makes treats
# compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
export VELTRAD_WERROR=ON

bash scripts/deps.sh
# Before the build, as they take seconds: every C++ file formatted, and no
# include that runs against the rooms' layers.
bash scripts/check_format.sh
bash scripts/check_layers.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRAD_WERROR=ON
cmake --build build --parallel "$(nproc)"

# A short run of the real fuzzers (clang and libFuzzer); every build also runs
# their smoke tests below.
bash scripts/fuzz.sh 15 >build/fuzz.log 2>&1 || { tail -n 40 build/fuzz.log; exit 1; }
tail -n 6 build/fuzz.log

# A private rsyslog, unpacked into build/peers/, for the tests that forward
# through it; they skip without these two variables.
peer=$(bash scripts/rsyslog_peer.sh)
export RSYSLOGD RSYSLOG_MODDIR
RSYSLOGD=$(sed -n 's/^RSYSLOGD=//p' <<<"$peer")
RSYSLOG_MODDIR=$(sed -n 's/^RSYSLOG_MODDIR=//p' <<<"$peer")

ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# The .deb as a user meets it: installed with apt, run as a new user on UDP
# 514, removed again.
bash scripts/package_test.sh

# AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer, each
# over the tests listed at the top of scripts/sanitize.sh.
bash scripts/sanitize.sh asan tsan
