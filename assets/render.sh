#!/usr/bin/env bash
# Renders the PNG assets from their SVG sources in src/. Needs rsvg-convert (librsvg2-bin).
# The PNGs are committed, so a build needs nothing but this folder.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 64 -h 64 src/shield_on.svg -o icon_on.png
rsvg-convert -w 64 -h 64 src/shield_off.svg -o icon_off.png
rsvg-convert -w 256 -h 256 src/logo.svg -o logo.png
