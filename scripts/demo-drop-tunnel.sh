#!/usr/bin/env bash
# Simulates a dropped tunnel in a running demo: stops the tunnel service through the simulated sc
# (STOP_PENDING, then STOPPED), and the client's watchdog notices within 30 s and reconnects.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO=$(cat "${TMPDIR:-/tmp}/halvora-demo-dir-$(id -u)" 2>/dev/null || true)
if [ -z "$DEMO" ] || [ ! -d "$DEMO/sim-windows" ]; then
    echo "No running demo found (start it with scripts/run-demo.sh and connect first)." >&2
    exit 1
fi
export HALVORA_SIM_DIR="$DEMO/sim-windows"
if ! out=$("$ROOT/build/tools/bin/sc" stop 'WireGuardTunnel$HalvoraVPN'); then
    printf '%s\n' "$out" | sed '/^$/d' >&2
    echo "The demo tunnel is not running (connect first)." >&2
    exit 1
fi
echo "Tunnel service stopping; the client reconnects within 30 s."
