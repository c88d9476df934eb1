#!/usr/bin/env bash
# Measures Halvora VPN against its budgets in a release build of its own (build-bench/) and
# prints each figure beside its reference measured in the same run. Not part of CI.
#
#   scripts/benchmark.sh [--quick] [--runs N] [--only FIGURE]
#
# --quick shortens the idle-CPU window from 5 minutes to 30 s (the budget is scaled with it)
# and runs the sweeps 3 times; --runs sets how many runs make each median (default 5); --only
# measures one figure: startup, memory, log, sweep, scan-lan, quit or idle.
#
# What is measured, and how:
# - Start-up: from fork to the first expose of a window under Xvfb, for the client and for
#   bench/bare_widgets.cpp (a QMainWindow shown). bench_probe starts the program with the xcb
#   platform's own event logging on (QT_LOGGING_RULES=qt.qpa.events.debug=true) and stops the
#   clock when Qt prints the window's first XCB_EXPOSE: no test-only code in the product. Both
#   programs pay the same logging cost.
# - Memory: VmRSS from /proc 5 s after start, for the client and for bench/bare_network.cpp (the
#   bare window plus one HTTPS request through a QNetworkAccessManager against the loopback
#   fake service, so both have the TLS back-end loaded).
# - Idle CPU: utime+stime from /proc/<pid>/stat over the idle window, after the main window has
#   been closed with a WM_DELETE_WINDOW message (bench_close_window; Xvfb has no window manager)
#   so that it is hidden and the client sits in the tray as after a user's close. No system tray
#   runs under Xvfb; the tray object exists all the same.
# - Log refresh: bench_log_refresh times LogPage::refresh() with a full 2 MiB app.log offscreen.
# - Sweep: bench_sweep times scan_network() over a simulated 127.0.0.0/24 with 50 devices and
#   computes its reference in the same process (see bench/sweep.cpp).
# - Scan of a LAN: one sweep of the real scanner engine inside a LAN of network namespaces built
#   for the run (scripts/lib/netns-lan.sh): 24 devices, 12 of which drop TCP silently, the
#   system's own ping, arp and resolver, no route out; everything is removed afterwards. Each run
#   starts with an empty neighbour table. Judged against the 5 s that a scan may take. Needs root
#   (skipped otherwise) and installs iputils-ping and nftables when they are missing.
# - Stall: bench_connect_stall connects through the simulated wireguard.exe with a 3 s install
#   and a 1 s service start, and reports the largest gap between the ticks of a 1 ms timer on the
#   interface thread meanwhile: every tool run and wait happens on a worker.
# - Quit: SIGTERM (which runs the tray's Quit) to process exit, 3 s after start. The client is
#   signed in but not connected: a connect cannot be driven from outside, so there is no
#   heartbeat thread; the watchdog exists and is asleep, disarmed.
# "Signed in, disconnected": the loopback fake service runs, the demo account signs in through
# its API, and every client run gets a fresh APPDATA holding that session. The simulated Windows
# tools come first on PATH with an empty HALVORA_SIM_DIR (no tunnel), and the simulated LAN
# tools with an empty LAN. Nothing reaches beyond loopback, except the scan of a LAN, which
# stays inside the namespaces it made.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib/fake-service.sh
. scripts/lib/netns-lan.sh

QUICK=0
RUNS=5
ONLY=
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) QUICK=1 ;;
        --runs) RUNS=$2; shift ;;
        --only)
            ONLY=$2; shift
            case "$ONLY" in startup | memory | log | sweep | scan-lan | quit | idle) ;; *) ONLY=bad ;; esac
            ;;
        *) ONLY=bad ;;
    esac
    if [ "$ONLY" = bad ]; then
        echo "usage: $0 [--quick] [--runs N] [--only startup|memory|log|sweep|scan-lan|stall|quit|idle]" >&2
        exit 2
    fi
    shift
done
IDLE_S=300
SWEEP_RUNS=$RUNS
if [ "$QUICK" = 1 ]; then
    IDLE_S=30
    SWEEP_RUNS=3
fi

BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORA_BUILD_BENCH=ON \
    -DHALVORA_BUILD_TESTS=OFF "${launcher[@]}" > /dev/null
ninja -C "$BUILD" -j2 > /dev/null
BIN=$BUILD/tools/bin
B=$BUILD/bench
APP=$BUILD/halvora-vpn

WORK=$(mktemp -d "${TMPDIR:-/tmp}/halvora-bench.XXXXXX")
pids=()
LAN_NAME=
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2> /dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2> /dev/null || true; done
    [ -n "$LAN_NAME" ] && lan_down "$LAN_NAME"
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$WORK/display" 2> /dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$WORK/display")"
export QT_QPA_PLATFORM=xcb

# The loopback fake service and a signed-in session.
mkdir -p "$WORK/sim"
start_fake_service "$BIN" "$WORK/service"
BASE=$FAKE_SERVICE_BASE
export HALVORA_WEB_BASE=$BASE
export HALVORA_CA_CERTS=$WORK/service/ca.pem
export HALVORA_SIM_DIR=$WORK/sim
echo '{"devices": []}' > "$WORK/lan.json"
: > "$WORK/hosts"
export HALVORA_SIM_LAN=$WORK/lan.json HALVORA_SCANNER_HOSTS=$WORK/hosts
export HALVORA_SCANNER_LOCAL_IP=127.0.0.1
export PATH="$BIN:$PATH"
TOKEN=$(curl -fsS --cacert "$HALVORA_CA_CERTS" -H 'Content-Type: application/json' \
    -d '{"email": "demo@halvora.test", "password": "demo-password-1"}' \
    "$BASE/api/app/login" | sed -n 's/.*"token": *"\([^"]*\)".*/\1/p')
[ -n "$TOKEN" ] || { echo "Signing in to the fake service failed" >&2; exit 1; }

run_no=0
# Points APPDATA and the XDG directories at a fresh directory holding the signed-in session.
fresh_profile() {
    run_no=$((run_no + 1))
    local d=$WORK/profile$run_no
    mkdir -p "$d/appdata/HalvoraVPN" "$d/config" "$d/data"
    printf '{"token": "%s", "server_id": 2, "server_name": "Frankfurt Dedicated"}\n' "$TOKEN" \
        > "$d/appdata/HalvoraVPN/session.json"
    chmod 600 "$d/appdata/HalvoraVPN/session.json"
    export APPDATA=$d/appdata XDG_CONFIG_HOME=$d/config XDG_DATA_HOME=$d/data
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# Starts PROGRAM in the background; its pid is in $started.
start_bg() {
    "$@" > "$WORK/bg.log" 2>&1 &
    started=$!
    pids+=("$started")
}
stop_bg() {
    kill -TERM "$1" 2> /dev/null || true
    wait "$1" 2> /dev/null || true
}

rows=()
# row FIGURE VALUE REFERENCE UNIT BUDGET_RATIO  (ratio = value / reference)
row() {
    local ratio verdict
    ratio=$(awk -v a="$2" -v b="$3" 'BEGIN {printf "%.2f", a / b}')
    verdict=$(awk -v r="$ratio" -v l="$5" 'BEGIN {print (r <= l ? "ok" : "OVER")}')
    rows+=("$(printf '%-44s %10s %10s %-4s %6s  <= %-5s %s' "$1" "$2" "$3" "$4" "$ratio" "$5" "$verdict")")
}
# limit FIGURE VALUE UNIT LIMIT  (an absolute budget)
limit() {
    local verdict
    verdict=$(awk -v v="$2" -v l="$4" 'BEGIN {print (v <= l ? "ok" : "OVER")}')
    rows+=("$(printf '%-44s %10s %10s %-4s %6s  <= %-5s %s' "$1" "$2" "-" "$3" "-" "$4" "$verdict")")
}

echo "Halvora VPN benchmarks (release build in $BUILD, medians of $RUNS runs)" >&2
# True when FIGURE is to be measured in this run.
want() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }

if want startup; then
    echo "start-up..." >&2
    # Rounds alternate the order (bare then client, client then bare): on this kind of VM a start
    # that follows the client's run is 5-10 ms faster than one that follows the bare window's,
    # whichever program it is, so a fixed order would hand one of them that advantage every time.
    app_ms=() ref_ms=()
    for round in $(seq 1 "$RUNS"); do
        if [ $((round % 2)) = 1 ]; then
            ref_ms+=("$("$B/bench_probe" startup -- "$B/bench_bare_widgets")")
            fresh_profile
            app_ms+=("$("$B/bench_probe" startup -- "$APP")")
        else
            fresh_profile
            app_ms+=("$("$B/bench_probe" startup -- "$APP")")
            ref_ms+=("$("$B/bench_probe" startup -- "$B/bench_bare_widgets")")
        fi
    done
    row "start to main window shown (vs bare widgets)" "$(median "${app_ms[@]}")" "$(median "${ref_ms[@]}")" ms 1.3
fi

if want memory; then
    echo "memory..." >&2
    app_kib=() ref_kib=()
    for _ in $(seq 1 "$RUNS"); do
        start_bg "$B/bench_bare_network"; p=$started
        sleep 5; ref_kib+=("$(rss_kib "$p")"); stop_bg "$p"
        fresh_profile
        start_bg "$APP"; p=$started
        sleep 5; app_kib+=("$(rss_kib "$p")"); stop_bg "$p"
    done
    row "resident memory 5 s after start (vs bare net)" \
        "$(awk -v k="$(median "${app_kib[@]}")" 'BEGIN {printf "%.1f", k / 1024}')" \
        "$(awk -v k="$(median "${ref_kib[@]}")" 'BEGIN {printf "%.1f", k / 1024}')" MiB 1.5
fi

if want log; then
    echo "log refresh..." >&2
    read -r log_ms log_paint_ms _ < <(QT_QPA_PLATFORM=offscreen "$B/bench_log_refresh" 21)
    limit "Log page refresh, full 2 MiB log" "$log_ms" ms 20
    limit "  (refresh plus the view's repaint)" "$log_paint_ms" ms 20
fi

if want sweep; then
    echo "sweep..." >&2
    read -r sweep_ms sweep_ref _ < <("$B/bench_sweep" "$BIN" "$SWEEP_RUNS")
    row "sweep of a /24 with 50 devices (vs limit)" "$sweep_ms" "$sweep_ref" ms 1.3
fi

if want scan-lan; then
    echo "scan of a LAN in network namespaces..." >&2
    if [ "$(id -u)" != 0 ]; then
        echo "  skipped: network namespaces need root" >&2
    else
        scripts/install-deps.sh iputils-ping nftables >&2
        LAN_NAME=hvlan$$
        lan_up "$LAN_NAME" "$B"
        lan_ms=()
        for _ in $(seq 1 "$SWEEP_RUNS"); do
            ip -n "$LAN_SCANNER" neigh flush all
            # The system's tools, not the simulators; no seam but the local address.
            out=$(ip netns exec "$LAN_SCANNER" env -u HALVORA_SIM_LAN -u HALVORA_SCANNER_HOSTS \
                PATH="$LAN_PATH" \
                BENCH_OUTER_NETNS="$(readlink /proc/self/ns/net)" \
                HALVORA_SCANNER_LOCAL_IP="$LAN_LOCAL_IP" \
                "$B/bench_scan_lan" scan "$LAN_DEVICES" "$LAN_WITH_PORTS")
            lan_ms+=("${out%% *}")
            echo "  run: ${out%% *} ms" >&2
        done
        lan_down "$LAN_NAME"
        LAN_NAME=
        limit "scan of a LAN of 24 hosts, 12 drop TCP" \
            "$(awk -v m="$(median "${lan_ms[@]}")" 'BEGIN {printf "%.2f", m / 1000}')" s 5
    fi
fi

if want stall; then
    echo "connect through a slow WireGuard..." >&2
    read -r stall_ms _ < <(QT_QPA_PLATFORM=offscreen "$B/bench_connect_stall" 3000)
    limit "interface stall, connect with a 3 s install" "$stall_ms" ms 50
fi

if want quit; then
    echo "quit..." >&2
    quit_ms=()
    for _ in $(seq 1 "$RUNS"); do
        fresh_profile
        quit_ms+=("$("$B/bench_probe" quit 3 -- "$APP")")
    done
    limit "Quit (SIGTERM) to exit, watchdog asleep" "$(median "${quit_ms[@]}")" ms 1000
fi

if want idle; then
    echo "idle CPU over ${IDLE_S} s..." >&2
    fresh_profile
    start_bg "$APP"; p=$started
    sleep 5
    "$B/bench_close_window" "Halvora VPN"
    t0=$(cpu_ticks "$p")
    sleep "$IDLE_S"
    t1=$(cpu_ticks "$p")
    stop_bg "$p"
    hz=$(getconf CLK_TCK)
    idle_budget=$(awk -v s="$IDLE_S" 'BEGIN {printf "%.3f", 0.2 * s / 300}')
    limit "CPU over ${IDLE_S} s idle, window hidden" "$(awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN {printf "%.2f", d / hz}')" s "$idle_budget"
fi

printf '\n%-44s %10s %10s %-4s %6s  %-8s %s\n' figure value reference unit ratio budget verdict
printf '%s\n' "${rows[@]}"
