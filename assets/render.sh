#!/usr/bin/env bash
# Renders the PNG assets and the Windows icon from their SVG sources in src/. Needs rsvg-convert
# (librsvg2-bin).
# The PNGs are committed, so a build needs nothing but this folder.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 64 -h 64 src/shield_on.svg -o icon_on.png
rsvg-convert -w 64 -h 64 src/shield_off.svg -o icon_off.png
rsvg-convert -w 256 -h 256 src/logo.svg -o logo.png
# The program's icon in Windows (Explorer, the taskbar, the installer): one .ico of several sizes,
# the largest kept as PNG inside it. Needs ImageMagick's convert as well.
tmp=$(mktemp -d)
for size in 16 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" src/shield_on.svg -o "$tmp/$size.png"
done
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" halvora.ico
rm -rf "$tmp"
