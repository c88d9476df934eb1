#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan + UBSan) into build-fuzz/ and runs each for the
# given number of seconds (default 25) from its seed corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds] [target...]
# New inputs a run finds stay in build-fuzz/corpus/<target>/; a crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail. Longer runs: scripts/fuzz.sh 3600 fuzz_arp
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
shift || true
scripts/install-deps.sh clang-14 libclang-rt-14-dev
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DHALVORA_FUZZ=ON -DHALVORA_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
export QT_QPA_PLATFORM=offscreen
# Qt keeps some allocations for the life of the process; leaks are not what these targets hunt.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$BUILD_DIR/artifacts"
status=0
for t in "${targets[@]}"; do
    work="$BUILD_DIR/corpus/$t"
    mkdir -p "$work"
    echo "== $t (${seconds} s)"
    if ! "$BUILD_DIR/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/$t-" \
        "$work" "fuzz/corpus/$t" 2>"$BUILD_DIR/$t.log"; then
        tail -n 60 "$BUILD_DIR/$t.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$BUILD_DIR/$t.log" | tail -n 2 || true
    fi
done
exit $status
