#!/usr/bin/env bash
# Builds the Windows platform layer (src/platform/win/win_native.cpp, plain Win32 without Qt)
# with the MinGW-w64 cross compiler and runs its checks (tests/windows/win_native_test.cpp)
# under Wine in a fresh, temporary prefix. Exits non-zero when a check fails.
#
# Needs: g++-mingw-w64-x86-64-posix and wine64 (installed here when missing; that needs root).
# Usage: scripts/test-windows-layer.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$SECONDS

# Installs the cross compiler and Wine when missing (apt-get update included when needed).
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine64

wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver_bin="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
[ -x "$wineserver_bin" ] || wineserver_bin=/usr/lib/wine/wineserver64

work="$(mktemp -d "${TMPDIR:-/tmp}/halvora-win.XXXXXX")"
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts; no display is needed for a console program.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    "$wineserver_bin" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== cross-compiling win_native and its checks"
exe="$work/win_native_test.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -municode -static \
    -I"$root/src" -o "$exe" \
    "$root/tests/windows/win_native_test.cpp" "$root/src/platform/win/win_native.cpp" \
    -lcrypt32 -ladvapi32 -lshell32 -lole32 -luuid
echo "   built in $((SECONDS - start)) s"

echo "== creating a Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
timeout 300 "$wine_bin" wineboot -i >/dev/null 2>&1 || true
timeout 120 "$wineserver_bin" -w || true
echo "   prefix ready after $((SECONDS - start)) s"

echo "== running the checks"
win_path="$(timeout 60 "$wine_bin" winepath -w "$exe" 2>/dev/null | tr -d '\r')"
status=0
timeout 120 "$wine_bin" "$exe" "$win_path" | tr -d '\r' || status=$?
echo "== finished in $((SECONDS - start)) s"
if [ "$status" -ne 0 ]; then
    echo "FAILED: the Windows layer checks exited with status $status" >&2
    exit "$status"
fi
echo "OK: the Windows layer checks passed"
