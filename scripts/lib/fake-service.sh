# shellcheck shell=bash
# Sourced by the scripts that run the app against the project's fake service (run-demo.sh,
# benchmark.sh).
#
#   start_fake_service BIN_DIR STATE_DIR
#
# Starts BIN_DIR/halvora-fake-service on loopback with its state (CA certificate ca.pem, log
# service.log) in STATE_DIR, adds its pid to the caller's pids array (which the caller's clean-up
# ends), waits until it listens and sets FAKE_SERVICE_BASE to its https://127.0.0.1:PORT address.
# On failure prints the service's log and returns 1.
start_fake_service() {
    local bin=$1 dir=$2
    mkdir -p "$dir"
    "$bin/halvora-fake-service" --state-dir "$dir" > "$dir/service.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do
        grep -q '^Listening on ' "$dir/service.log" 2> /dev/null && break
        sleep 0.1
    done
    FAKE_SERVICE_BASE=$(sed -n 's/^Listening on //p' "$dir/service.log")
    case "$FAKE_SERVICE_BASE" in
    https://127.*) return 0 ;;
    esac
    echo "The fake service did not start:" >&2
    cat "$dir/service.log" >&2
    return 1
}
