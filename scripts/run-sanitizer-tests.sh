#!/usr/bin/env bash
# Builds everything with a sanitizer and runs the whole test suite under it:
#   scripts/run-sanitizer-tests.sh [address|thread]
# address: AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer, into build-asan/.
# thread:  ThreadSanitizer, into build-tsan/, against a Qt built with ThreadSanitizer as well
#          (scripts/build-qt-tsan.sh; about 25 minutes on its first run, then reused).
# The app and the simulated tools the tests start are built the same way, so a finding in a
# child process fails its test too. Suppressions (third-party code only) are in
# scripts/sanitizer/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
case "$kind" in
address) default_dir=build-asan ;;
thread) default_dir=build-tsan ;;
*)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac
scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-$default_dir}
extra=()
if [ "$kind" = thread ]; then
    qt_prefix=$(scripts/build-qt-tsan.sh)
    # A build directory made against another Qt keeps finding that one: start it afresh.
    if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
        ! grep -q "^Qt6_DIR:PATH=$qt_prefix/" "$BUILD_DIR/CMakeCache.txt"; then
        rm -rf "$BUILD_DIR"
    fi
    # That Qt uses the installed Qt's moc, rcc and uic.
    extra=(-DCMAKE_PREFIX_PATH="$qt_prefix" -DQT_HOST_PATH=/usr
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
fi
# Debug: the sanitizer builds compile in about half the time of an optimised one, which is what
# counts on CI.
BUILD_TYPE=${BUILD_TYPE:-Debug} scripts/build.sh -DHALVORA_SANITIZE="$kind" "${extra[@]}"

supp="$PWD/scripts/sanitizer"
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
# die_after_fork=0: QProcess forks from a process with threads and only execs afterwards.
# ignore_noninstrumented_modules=1: glibc's and OpenSSL's own memory accesses are left out (they
# are not built with TSan); every access of the project's code and of Qt is still checked.
export TSAN_OPTIONS="die_after_fork=0:halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
