#!/usr/bin/env bash
# Saves a PNG of every page and dialog of Halvora VPN as a user sees it: built, then run under
# Xvfb on the real X11 platform (so fonts and colour emoji render as on a desktop), against the
# project's fake service on 127.0.0.1, the simulated Windows tools and the simulated LAN.
# Usage: scripts/screenshots.sh [out-dir]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${1:-$ROOT/build/screenshots}
mkdir -p "$OUT"
if [ ! -x build/halvora-screenshots ]; then
    scripts/build.sh
fi
BIN="$ROOT/build/tools/bin"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# The simulated LAN's open ports, so the scanner finds its services.
export HALVORA_SIM_LAN="$ROOT/tools/demo/lan.json"
"$BIN/halvora-demo-lan" > "$OUT/lan.log" 2>&1 &
pids+=($!)
sleep 1

unset QT_QPA_PLATFORM
export QT_LOGGING_RULES='qt.qpa.*=false'
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$ROOT/build/halvora-screenshots" "$OUT"
echo "Screenshots in $OUT"
