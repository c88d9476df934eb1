#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvora VPN. Without a display the app runs in a
# virtual one (Xvfb) and a screenshot of it is written every few seconds; see the message below.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
APP="$PWD/build/halvora-vpn"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$APP" "$@"
fi

# No display: run under Xvfb and keep a screenshot of the virtual screen up to date.
SHOT_DIR=${HALVORA_SCREENSHOT_DIR:-/tmp/halvora-demo}
mkdir -p "$SHOT_DIR"
echo "No display found: running Halvora VPN under Xvfb."
echo "A screenshot of the window is refreshed every 3 s at: $SHOT_DIR/screen.png"
echo "Press Ctrl+C to stop."
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$0" "${@:2}" &
    app=$!
    trap "kill -TERM $app 2>/dev/null; wait $app" INT TERM
    while kill -0 $app 2>/dev/null; do
        sleep 3
        import -window root "'"$SHOT_DIR"'/screen.png.tmp.png" 2>/dev/null &&
            mv "'"$SHOT_DIR"'/screen.png.tmp.png" "'"$SHOT_DIR"'/screen.png"
    done
    wait $app
' "$APP" "$@"
