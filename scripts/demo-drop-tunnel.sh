#!/usr/bin/env bash
# Simulates a dropped tunnel in a running demo: the simulated service manager then reports the
# tunnel service as STOPPED, and the client's watchdog notices within 30 s and reconnects.
set -euo pipefail
DEMO=$(cat "${TMPDIR:-/tmp}/halvora-demo-dir-$(id -u)" 2>/dev/null || true)
state="$DEMO/sim-windows/services/WireGuardTunnel\$HalvoraVPN.state"
if [ -z "$DEMO" ] || [ ! -f "$state" ]; then
    echo "No running demo tunnel found (connect first in the demo started by scripts/run-demo.sh)." >&2
    exit 1
fi
echo STOPPED > "$state"
echo "Tunnel marked STOPPED; the client reconnects within 30 s."
