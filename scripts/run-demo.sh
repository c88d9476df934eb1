#!/usr/bin/env bash
# Installs what is missing, builds, and runs Halvora VPN on its built-in demo: the project's fake
# service on 127.0.0.1 and the simulated Windows tools (wireguard.exe, sc, netsh) and LAN tools
# (ping, arp) first on PATH, with all state in a per-user demo directory. Without a display the
# app runs under Xvfb and a screenshot of the screen is kept up to date. Ctrl+C (or Quit in the
# tray menu) ends the demo and everything it started.
#
# Sign in with demo@halvora.test / demo-password-1, or twofa@halvora.test / demo-password-2 and
# the authenticator code 123456. To simulate a dropped tunnel while connected, run
# scripts/demo-drop-tunnel.sh in another terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib/fake-service.sh
scripts/install-deps.sh
scripts/build.sh
BIN="$ROOT/build/tools/bin"
APP="$ROOT/build/halvora-vpn"

DEMO=${HALVORA_DEMO_DIR:-${TMPDIR:-/tmp}/halvora-demo-$(id -u)}
# Every demo starts signed out with a fresh service: the fake service keeps its state in memory.
rm -rf "$DEMO/appdata" "$DEMO/sim-windows" "$DEMO/service"
mkdir -p "$DEMO/appdata" "$DEMO/config" "$DEMO/data" "$DEMO/sim-windows" "$DEMO/service"
echo "$DEMO" > "${TMPDIR:-/tmp}/halvora-demo-dir-$(id -u)"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_fake_service "$BIN" "$DEMO/service"
BASE=$FAKE_SERVICE_BASE

export HALVORA_WEB_BASE="$BASE"
export HALVORA_CA_CERTS="$DEMO/service/ca.pem"
export HALVORA_SIM_DIR="$DEMO/sim-windows"
export HALVORA_SIM_LAN="$ROOT/tools/demo/lan.json"
export HALVORA_SCANNER_HOSTS="$ROOT/tools/demo/hosts"
export HALVORA_SCANNER_LOCAL_IP=127.0.0.1 # the scanner sweeps the simulated 127.0.0.0/24 only
export APPDATA="$DEMO/appdata" XDG_CONFIG_HOME="$DEMO/config" XDG_DATA_HOME="$DEMO/data"
export PATH="$BIN:$PATH"

"$BIN/halvora-demo-lan" > "$DEMO/lan.log" 2>&1 &
pids+=($!)

cat <<TXT
Halvora VPN demo
  fake service:      $BASE  (log: $DEMO/service/service.log)
  sign in:           demo@halvora.test / demo-password-1
                     twofa@halvora.test / demo-password-2, code 123456
  simulated tunnel:  $HALVORA_SIM_DIR   (drop it: scripts/demo-drop-tunnel.sh)
  application log:   $APPDATA/HalvoraVPN/app.log
TXT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$APP" "$@" &
    app=$!
    pids=("$app" "${pids[@]}")
    wait "$app"
    exit $?
fi

# No display: a virtual one, with a screenshot of it refreshed every 3 s.
SHOT="$DEMO/screen.png"
echo "No display found: running under Xvfb. Screenshot (refreshed every 3 s): $SHOT"
echo "Press Ctrl+C to stop."
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" "${@:3}" &
    app=$!
    trap "kill -TERM $app 2>/dev/null; wait $app; exit 0" INT TERM
    while kill -0 $app 2>/dev/null; do
        import -window root "$2.tmp.png" 2>/dev/null && mv "$2.tmp.png" "$2"
        sleep 3
    done
    wait $app
' demo "$APP" "$SHOT" "$@" &
pids=($! "${pids[@]}")
wait "${pids[0]}"
