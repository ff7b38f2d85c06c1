#!/usr/bin/env bash
# Installs what is missing, builds the programs in ./build and starts veltrad,
# which starts veltrad_rp and receives on UDP port 514. Without a desktop
# (neither DISPLAY nor WAYLAND_DISPLAY) it runs on Qt's offscreen platform.
# Ctrl+C ends it, as a log-off would: the receiver first, then the last flush.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target veltrad veltrad_rp pondrel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
echo "veltrad: settings in build/bin/veltrad.ini, log files in its LogSaveFolder (at first build/bin)"
exec build/bin/veltrad
