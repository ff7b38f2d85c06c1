#!/usr/bin/env bash
# Builds the programs in ./build and the Debian package from them, and prints
# the package's path (build/package/veltrad_<version>_<arch>.deb). Install it
# with `apt install ./build/package/veltrad_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh >&2
# Configured for /usr, where the package installs: the manual pages name the
# receiver's installed path.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >&2
cmake --build build --parallel "$(nproc)" >&2
rm -f build/package/*.deb
cpack --config build/CPackConfig.cmake -B build/package >&2
ls build/package/*.deb
