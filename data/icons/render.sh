#!/usr/bin/env bash
# Renders the PNG icons from the SVGs in hicolor/scalable/apps/, into the
# folders of the icon theme's sizes beside it. The PNGs are committed, so the
# build never runs this; run it after changing an SVG (needs rsvg-convert,
# Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/hicolor"

sizes=(16 22 24 32 48 64 128 256)
for icon in veltrad pondrel; do
  for size in "${sizes[@]}"; do
    mkdir -p "${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" --output "${size}x${size}/apps/${icon}.png" "scalable/apps/${icon}.svg"
  done
done
